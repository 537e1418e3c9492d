#pragma once

// What every v2 command body shares: its window and connection gates, its sentences, the
// session it opens (a fresh client and one renewal) before it talks to the service, and the
// word test of its answers' records.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/try.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {

inline constexpr std::string_view kMainWindow = "main";

inline CommandResult sentence(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The connection gate: the status reads exactly "connected" (a poisoned lock reads "failed").
inline bool is_connected(QuorvaneConnectionState& state) {
  return state.status().connection == ConnectionPhase::Connected;
}

// One operation's access to the service. The access token wipes itself when the session ends.
struct V2Session {
  QuorvaneClient client;
  EphemeralAccess access;
};

// A fresh client, then one renewal; a ConnectionRevoked has already set the status to failed.
PairingResult<V2Session> open_session(QuorvaneConnectionState& state);
// The same, then the grant must hold `scope` (CapabilityMissing otherwise). The renewal has
// rotated the stored refresh token either way.
PairingResult<V2Session> open_session(QuorvaneConnectionState& state, std::string_view scope);

// Whether an answer's word is one of the allowed ones, compared byte for byte.
inline bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view word : allowed) {
    if (value == word) return true;
  }
  return false;
}

// A record answer as JSON, or the one sentence for every failure.
template <class T>
CommandResult answer_or(const PairingResult<T>& result, std::string_view failure) {
  if (!result) return sentence(failure);
  return json::encode(*result);
}

}  // namespace zelvo::quorvane_client
