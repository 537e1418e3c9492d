/*
 * Command bodies that check the calling window like the pairing commands but do no work. An
 * authorized call gets a fixed failure sentence, and the state, message text and media inputs are
 * left untouched.
 */
#include "pairing_client/command_support.hpp"

namespace zelvo::pairing_client {

CommandResult read_unified_history(PairingTransportState&, std::string_view caller) {
  if (caller != kMainWindow) {
    return sentence("janela não autorizada a consultar o histórico unificado");
  }
  return sentence("não foi possível atualizar o histórico unificado agora");
}

CommandResult send_text_message(PairingTransportState&, std::string_view caller, std::string_view) {
  if (caller != kMainWindow) return sentence("janela não autorizada a enviar mensagem");
  // The sentence states that nothing went out by another channel, which holds because this body
  // sends nothing at all.
  return sentence(
      "não foi possível concluir o chat textual agora; nada foi enviado por outro canal");
}

CommandResult send_message_with_media(PairingTransportState&, std::string_view caller,
                                      std::string_view, std::vector<VexaDesktopMediaInput>) {
  if (caller != kMainWindow) return sentence("janela não autorizada a enviar mídia");
  return sentence(
      "não foi possível concluir o envio explícito agora; seu rascunho foi preservado nesta "
      "janela.");
}

}  // namespace zelvo::pairing_client
