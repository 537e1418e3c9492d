// The activity inbox: questions awaiting the user and the account's latest tasks.

#include <cstddef>
#include <string_view>
#include <utility>

#include "quorvane_client/reads/remote_reads.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {

namespace {

constexpr std::size_t kInboxTaskLimit = 12;
constexpr std::size_t kTitleLimit = 160;
constexpr std::size_t kCreatedAtLimit = 40;

}  // namespace

// Zero pending questions passes; a negative count fails. Empty titles and timestamps pass. Task
// status and completed_at are not checked.
bool valid_inbox(const RemoteInbox& answer) {
  if (answer.pending_questions < 0) return false;
  // At most 12 tasks.
  if (answer.tasks.size() > kInboxTaskLimit) return false;
  for (const RemoteInboxTask& task : answer.tasks) {
    if (task.title.size() > kTitleLimit) return false;
    if (task.created_at.size() > kCreatedAtLimit) return false;
  }
  return true;
}

PairingResult<RemoteInbox> read_quorvane_v2_inbox(QuorvaneConnectionState& state) {
  auto session = TRY(open_session(state, "desktop:activity:read"));
  auto answer = TRY(
      session.client.get_json<InboxResponse>(paths::kActivityInbox, session.access.access_token));
  // One oversized task refuses the whole inbox.
  if (!valid_inbox(answer.inbox)) return std::unexpected(PairingError::InvalidData);
  return std::move(answer.inbox);
}

CommandResult read_quorvane_inbox(QuorvaneConnectionState& state, std::string_view caller) {
  // Same sentence for a wrong window and a disconnected state.
  if (caller != kMainWindow || !is_connected(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de consultar seus avisos");
  }
  return answer_or(read_quorvane_v2_inbox(state), "não foi possível atualizar a inbox agora");
}

}  // namespace zelvo::quorvane_client
