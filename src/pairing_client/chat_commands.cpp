// Command bodies of the v1 chat: window gate, pairing gate, the command's own text checks (none
// of which sends anything), then one send.

#include <utility>

#include "base/utf8.hpp"
#include "client_common/chat_records.hpp"
#include "pairing_client/chat.hpp"
#include "pairing_client/command_support.hpp"
#include "pairing_client/explicit_media.hpp"

namespace zelvo::pairing_client {

namespace {

// Two errors get their own wording; every other error shares one sentence.
std::string_view media_failure_sentence(PairingError error) {
  switch (error) {
    case PairingError::UploadUnavailable:
      return "O envio de arquivos e áudio está temporariamente indisponível. Seu rascunho foi "
             "preservado nesta janela.";
    case PairingError::CapabilityMissing:
      return "O envio de arquivos e áudio ainda não está disponível nesta conexão. Tente "
             "novamente mais tarde.";
    default:
      return "não foi possível concluir o envio explícito agora; seu rascunho foi preservado "
             "nesta janela.";
  }
}

// Wraps the reply in the completion record and encodes it as the command's JSON result.
CommandResult completion(std::string&& reply) {
  return VexaDesktopChatCompletion{std::move(reply)}.body();
}

}  // namespace

// Checks run in order: the caller window, then pairing, then the text; a message refused by any of
// them is never sent.
CommandResult send_text_message(PairingTransportState& state, std::string_view caller,
                                std::string_view content) {
  if (caller != kMainWindow) return sentence("janela não autorizada a enviar mensagem");
  if (!is_paired(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de enviar uma mensagem");
  }
  // The limit counts the text as typed, before trimming.
  if (!utf8::is_valid(content) || utf8::trim(content).empty() ||
      !client_common::within_chat_text_limit(content)) {
    return sentence("a mensagem de texto não é válida");
  }
  // Content reaches here as valid UTF-8, not blank once trimmed, and within 32000 scalar values;
  // it is passed on as typed, untrimmed.
  auto reply = send_text_message_for_explicit_canary(state, content);
  // Every send failure maps to the same sentence, so the error code never reaches the front end.
  if (!reply) {
    return sentence(
        "não foi possível concluir o chat textual agora; nada foi enviado por outro canal");
  }
  return completion(std::move(*reply));
}

CommandResult send_message_with_media(PairingTransportState& state, std::string_view caller,
                                      std::string_view content,
                                      std::vector<VexaDesktopMediaInput> attachments) {
  if (caller != kMainWindow) return sentence("janela não autorizada a enviar mídia");
  if (!is_paired(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de enviar arquivos ou áudio");
  }
  // Unlike the text command, blank or empty content is accepted here, provided one to three
  // attachments come with it; the text must still be valid UTF-8 within the limit.
  if (!client_common::within_chat_text_limit(content) || attachments.empty() ||
      attachments.size() > kMaxAttachments) {
    return sentence("a mensagem ou os anexos não são válidos");
  }
  auto reply = send_message_with_explicit_media(state, content, std::move(attachments));
  // The error code picks the sentence, so an unavailable upload reads differently from a missing
  // capability.
  if (!reply) return sentence(media_failure_sentence(reply.error()));
  return completion(std::move(*reply));
}

}  // namespace zelvo::pairing_client
