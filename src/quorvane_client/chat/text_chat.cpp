// The text chat command: a message typed in the main window, sent once, its streamed reply read
// or recovered.

#include <string>
#include <utility>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {

namespace {

// The grant scope every chat send requires; open_session answers CapabilityMissing when the
// renewed grant lacks it, and failure_sentence turns that into the "not available yet" sentence.
constexpr std::string_view kChatScope = "desktop:chat:write";

// The front end recognises the interrupted and the expired sentences by their wording.
std::string_view failure_sentence(PairingError error) {
  // Errors with no case of their own, such as InvalidData from an empty or oversized message, fall
  // to the default sentence, which tells the user the draft is kept.
  switch (error) {
    case PairingError::ConnectionRevoked:
      return "a conexão desta conta expirou ou foi revogada. Entre novamente para continuar";
    case PairingError::DeliveryInterrupted:
      return "a conexão foi interrompida antes da confirmação final. O Zelvo Bot não reenviou a "
             "solicitação para evitar duplicar uma ação externa; consulte o histórico antes de "
             "tentar novamente";
    case PairingError::CapabilityMissing:
      return "o chat ainda não está disponível para sua conta Zelvo Bot";
    default:
      return "não foi possível concluir o chat conectado agora; seu rascunho foi preservado "
             "nesta janela";
  }
}

}  // namespace

// The text is checked and trimmed before open_session, so a refused message costs no token renewal
// and no network call.
PairingResult<std::string> send_quorvane_v2_text_message(
    QuorvaneConnectionState& state, std::string_view text,
    std::optional<std::int64_t> continuity_handoff_id, bool start_new_task) {
  if (!utf8::is_valid(text)) return std::unexpected(PairingError::InvalidData);
  // Trimming decides emptiness: "  hi " is sent as "hi", and a message of only spaces trims to
  // empty and is refused as InvalidData.
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty() || !within_chat_text_limit(trimmed)) {
    return std::unexpected(PairingError::InvalidData);
  }
  V2Session session = TRY(open_session(state, kChatScope));

  ChatRequest request;
  request.content = std::string(trimmed);
  // A fresh id for each call; the same value goes into the body and to exchange_streamed_chat,
  // which receives it alongside the request.
  request.client_message_id = random_uuid_like();
  request.continuity_handoff_id = continuity_handoff_id;
  // Only a true value is written; otherwise the field keeps its default.
  if (start_new_task) request.start_new_task = true;
  const std::string body = json::encode_text(request);
  return exchange_streamed_chat(session.client, session.access.access_token, body,
                                request.client_message_id);
}

CommandResult send_quorvane_message(QuorvaneConnectionState& state, std::string_view caller,
                                    std::string_view content,
                                    std::optional<std::int64_t> continuity_handoff_id,
                                    std::optional<bool> start_new_task) {
  // The window gate comes before the connection check, so another window learns nothing about the
  // connection.
  if (caller != kMainWindow) return sentence("janela não autorizada a enviar mensagem");
  if (!is_connected(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de enviar uma mensagem");
  }
  const bool new_task = start_new_task.value_or(false);
  // Starting a new task together with a selected handoff is refused here, before any session is
  // opened or any token is renewed.
  if (new_task && continuity_handoff_id) {
    return sentence("novo trabalho não aceita uma retomada selecionada");
  }
  auto reply = send_quorvane_v2_text_message(state, content, continuity_handoff_id, new_task);
  if (!reply) return sentence(failure_sentence(reply.error()));
  // Only the reply text reaches the front end, wrapped in the completion record's body.
  return VexaDesktopChatCompletion{std::move(*reply)}.body();
}

}  // namespace zelvo::quorvane_client
