#pragma once

// The v2 read commands: remote chat history, the continuity timeline and its archive, and the
// activity inbox. Nothing is kept between calls; each call renews access and asks afresh.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "quorvane_client/quorvane_client.hpp"

namespace zelvo::quorvane_client {

struct RemoteHistoryMessage {
  std::int64_t id = 0;
  std::string role;
  std::string content;
  std::string created_at;
};

struct RemoteTimelineEntry {
  std::int64_t handoff_id = 0;
  std::string title;
  std::string origin_channel;
  std::string approval_state;
  std::string updated_at;
  std::string expires_at;
};

struct RemoteContinuityArchiveResult {
  std::string status;
};

struct RemoteInboxTask {
  std::int64_t id = 0;
  std::string title;
  std::string status;
  std::string created_at;
  std::optional<std::string> completed_at;
};

// Also the inbox body of the service's answer, which has the same members.
struct RemoteInbox {
  std::int64_t pending_questions = 0;
  std::vector<RemoteInboxTask> tasks;
};

// The answers as the service wraps them, and the archive request.
struct HistoryResponse {
  std::vector<RemoteHistoryMessage> messages;
};
struct ContinuityBody {
  std::vector<RemoteTimelineEntry> entries;
};
struct ContinuityResponse {
  ContinuityBody continuity;
};
struct ContinuityArchiveRequest {
  std::int64_t handoff_id = 0;
};
struct InboxResponse {
  RemoteInbox inbox;
};

// The archive answer is tiny; anything longer is refused unread.
inline constexpr std::size_t kArchiveAnswerCap = 1024;

// Each answer's rules (lengths in bytes, words compared byte for byte). An answer that breaks
// one is refused whole.
bool valid_history(const HistoryResponse& answer);
bool valid_timeline(const ContinuityBody& answer);
bool valid_archive_result(const RemoteContinuityArchiveResult& answer);
bool valid_inbox(const RemoteInbox& answer);
// Archiving takes ids up to the largest signed 32-bit value, though the timeline lists any
// positive id.
bool archivable_handoff_id(std::int64_t handoff_id);

PairingResult<RemoteContinuityArchiveResult> archive_quorvane_v2_continuity(
    QuorvaneConnectionState& state, std::int64_t handoff_id);
PairingResult<RemoteInbox> read_quorvane_v2_inbox(QuorvaneConnectionState& state);

CommandResult read_quorvane_history(QuorvaneConnectionState& state, std::string_view caller);
CommandResult read_quorvane_continuity(QuorvaneConnectionState& state, std::string_view caller);
CommandResult archive_quorvane_continuity(QuorvaneConnectionState& state, std::string_view caller,
                                          std::int64_t handoff_id);
CommandResult read_quorvane_inbox(QuorvaneConnectionState& state, std::string_view caller);

}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::RemoteHistoryMessage> {
  using T = zelvo::quorvane_client::RemoteHistoryMessage;
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("role", &T::role), field("content", &T::content),
                      field("createdAt", &T::created_at));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::RemoteTimelineEntry> {
  using T = zelvo::quorvane_client::RemoteTimelineEntry;
  static constexpr auto fields = std::make_tuple(
      field("handoffId", &T::handoff_id), field("title", &T::title),
      field("originChannel", &T::origin_channel), field("approvalState", &T::approval_state),
      field("updatedAt", &T::updated_at), field("expiresAt", &T::expires_at));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::RemoteContinuityArchiveResult> {
  using T = zelvo::quorvane_client::RemoteContinuityArchiveResult;
  static constexpr auto fields = std::make_tuple(field("status", &T::status));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::RemoteInboxTask> {
  using T = zelvo::quorvane_client::RemoteInboxTask;
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("title", &T::title), field("status", &T::status),
                      field("createdAt", &T::created_at), field("completedAt", &T::completed_at));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::RemoteInbox> {
  using T = zelvo::quorvane_client::RemoteInbox;
  static constexpr auto fields =
      std::make_tuple(field("pendingQuestions", &T::pending_questions), field("tasks", &T::tasks));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::HistoryResponse> {
  using T = zelvo::quorvane_client::HistoryResponse;
  static constexpr auto fields = std::make_tuple(field("messages", &T::messages));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ContinuityBody> {
  using T = zelvo::quorvane_client::ContinuityBody;
  static constexpr auto fields = std::make_tuple(field("entries", &T::entries));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ContinuityResponse> {
  using T = zelvo::quorvane_client::ContinuityResponse;
  static constexpr auto fields = std::make_tuple(field("continuity", &T::continuity));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ContinuityArchiveRequest> {
  using T = zelvo::quorvane_client::ContinuityArchiveRequest;
  static constexpr auto fields = std::make_tuple(field("handoffId", &T::handoff_id));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::InboxResponse> {
  using T = zelvo::quorvane_client::InboxResponse;
  static constexpr auto fields = std::make_tuple(field("inbox", &T::inbox));
};
