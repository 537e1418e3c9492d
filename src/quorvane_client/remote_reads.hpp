/*
 * Declares the records that the v2 read answers are decoded into, and two kinds of entry points.
 * The typed calls return PairingResult for the archive and the inbox. The command calls return
 * CommandResult and also take a caller name. Every entry point takes the shared
 * QuorvaneConnectionState by reference, because the access renewal goes through it.
 */
#pragma once

// The v2 read commands: remote chat history, the continuity timeline and its archive, and the
// activity inbox. Nothing is kept between calls; each call renews access and asks afresh.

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

// Unlike created_at, completed_at is optional, so a task may carry no completion time.
struct RemoteInboxTask {
  std::int64_t id = 0;
  std::string title;
  std::string status;
  std::string created_at;
  std::optional<std::string> completed_at;
};

// pending_questions is a count kept apart from the task list, so it does not have to match
// tasks.size().
struct RemoteInbox {
  std::int64_t pending_questions = 0;
  std::vector<RemoteInboxTask> tasks;
};

// The archive names its entry by handoff_id, the same kind of value a RemoteTimelineEntry carries.
PairingResult<RemoteContinuityArchiveResult> archive_quorvane_v2_continuity(
    QuorvaneConnectionState& state, std::int64_t handoff_id);
PairingResult<RemoteInbox> read_quorvane_v2_inbox(QuorvaneConnectionState& state);

CommandResult read_quorvane_history(QuorvaneConnectionState& state, std::string_view caller);
CommandResult read_quorvane_continuity(QuorvaneConnectionState& state, std::string_view caller);
CommandResult archive_quorvane_continuity(QuorvaneConnectionState& state, std::string_view caller,
                                          std::int64_t handoff_id);
CommandResult read_quorvane_inbox(QuorvaneConnectionState& state, std::string_view caller);

}  // namespace zelvo::quorvane_client
