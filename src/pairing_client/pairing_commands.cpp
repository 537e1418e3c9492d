// Command bodies of the pairing itself: each checks its calling window first (nothing else runs
// for another window), then answers the status as JSON or one fixed sentence.

#include "pairing_client/command_support.hpp"

namespace zelvo::pairing_client {

namespace {

// Turns a state operation's result into the command's answer. Any PairingError becomes the one
// fixed sentence the caller passes, so the window never sees the error kind. A success becomes the
// status's JSON body.
CommandResult answer(const PairingResult<PairingTransportStatus>& result,
                     std::string_view failure) {
  if (!result) return sentence(failure);
  return result->body();
}

}  // namespace

// Only reads the stored status, so the window check is the one way this command can fail.
CommandResult pairing_transport_status(PairingTransportState& state, std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a consultar o vínculo");
  return state.status().body();
}

CommandResult open_canary_approval(PairingTransportState& state, std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a abrir a aprovação");
  // One sentence covers two failures: no pairing is pending (PreconditionFailed), or the browser
  // refused to open the URL.
  return answer(state.open_approval(), "não foi possível abrir a aprovação no navegador");
}

CommandResult forget_local_pairing(PairingTransportState& state, std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a esquecer o vínculo");
  return answer(state.forget_local_pairing(), "não foi possível limpar o vínculo local do cofre");
}

CommandResult begin_canary_pairing(PairingTransportState& state, std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a iniciar o vínculo");
  return answer(state.begin_canary_pairing(), "não foi possível iniciar o vínculo do canário");
}

CommandResult redeem_canary_pairing(PairingTransportState& state, std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a concluir o vínculo");
  // This sentence also answers a second call after any redemption attempt. The first call removes
  // the pending pairing even when it then fails, so later calls get PreconditionFailed.
  return answer(state.redeem_canary_pairing(),
                "a aprovação ainda não foi concluída ou o pedido expirou");
}

CommandResult refresh_connection_capabilities(PairingTransportState& state,
                                              std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a atualizar capacidades");
  return answer(state.refresh_granted_capabilities(),
                "não foi possível atualizar sua conexão agora");
}

}  // namespace zelvo::pairing_client
