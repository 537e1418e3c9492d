// The remote chat history: the service's own record of the conversation, shown as sent.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_client/reads/remote_reads.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {

namespace {

// More than 100 messages refuses the whole answer.
constexpr std::size_t kHistoryMessageLimit = 100;  // the request asks for 50
// Per message, in bytes.
constexpr std::size_t kHistoryContentLimit = 131'072;
constexpr std::size_t kCreatedAtLimit = 40;

PairingResult<std::vector<RemoteHistoryMessage>> read_quorvane_v2_history(
    QuorvaneConnectionState& state) {
  auto session = TRY(open_session(state, "desktop:history:read"));
  auto answer = TRY(
      session.client.get_json<HistoryResponse>(paths::kChatHistory, session.access.access_token));
  if (!valid_history(answer)) return std::unexpected(PairingError::InvalidData);
  // Messages are returned in the service's order, unchanged.
  return std::move(answer.messages);
}

}  // namespace

// Roles must be exactly "assistant" or "user". Message ids are not checked, and an empty list
// passes.
bool valid_history(const HistoryResponse& answer) {
  if (answer.messages.size() > kHistoryMessageLimit) return false;
  for (const RemoteHistoryMessage& message : answer.messages) {
    if (message.role != "assistant" && message.role != "user") return false;
    if (message.content.size() > kHistoryContentLimit) return false;
    if (message.created_at.size() > kCreatedAtLimit) return false;
  }
  return true;
}

CommandResult read_quorvane_history(QuorvaneConnectionState& state, std::string_view caller) {
  // Unlike the other reads, a wrong window gets its own sentence, checked before the connection.
  if (caller != kMainWindow) return sentence("janela não autorizada a ler o histórico");
  if (!is_connected(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de consultar o histórico");
  }
  return answer_or(read_quorvane_v2_history(state),
                   "não foi possível atualizar o histórico remoto agora");
}

}  // namespace zelvo::quorvane_client
