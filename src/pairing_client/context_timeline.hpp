#pragma once

// The unified context timeline: up to three recent pieces of work begun on other channels, as
// metadata only. Every record refuses members it does not declare.

#include <string>
#include <vector>

#include "base/json_record.hpp"
#include "pairing_client/pairing_client.hpp"
#include "pairing_client/v1_client.hpp"

namespace zelvo::pairing_client {

struct ContextTimelineEntry {
  std::string title;
  std::string origin_channel;
  std::string approval_state;
  std::string updated_at;
  std::string expires_at;
};

struct ContextTimeline {
  std::string mode;
  std::vector<ContextTimelineEntry> entries;
};

struct ContextTimelineResponse {
  std::string protocol;
  ContextTimeline continuity;
};

bool validate_context_timeline_response(const ContextTimelineResponse& answer);

// GET of the timeline with the access token; the answer within 16384 bytes and checked.
PairingResult<ContextTimelineResponse> read_timeline(const V1Client& client,
                                                     const EphemeralAccess& access);

// A fresh client, one renewal, the scope "desktop:context:read", then the timeline.
PairingResult<ContextTimelineResponse> read_context_timeline_for_explicit_canary(
    PairingTransportState& state);

}  // namespace zelvo::pairing_client

template <>
struct zelvo::json::Record<zelvo::pairing_client::ContextTimelineEntry> {
  using T = zelvo::pairing_client::ContextTimelineEntry;
  static constexpr auto fields =
      std::make_tuple(field("title", &T::title), field("originChannel", &T::origin_channel),
                      field("approvalState", &T::approval_state),
                      field("updatedAt", &T::updated_at), field("expiresAt", &T::expires_at));
  static constexpr Unknown unknown = Unknown::Refuse;
};

template <>
struct zelvo::json::Record<zelvo::pairing_client::ContextTimeline> {
  using T = zelvo::pairing_client::ContextTimeline;
  static constexpr auto fields =
      std::make_tuple(field("mode", &T::mode), field("entries", &T::entries));
  static constexpr Unknown unknown = Unknown::Refuse;
};

template <>
struct zelvo::json::Record<zelvo::pairing_client::ContextTimelineResponse> {
  using T = zelvo::pairing_client::ContextTimelineResponse;
  static constexpr auto fields =
      std::make_tuple(field("protocol", &T::protocol), field("continuity", &T::continuity));
  static constexpr Unknown unknown = Unknown::Refuse;
};
