// Command bodies of the connection: each checks its calling window first, then answers its
// record or one fixed sentence.

#include <string>
#include <utility>

#include "quorvane_client/connection/grant.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {

namespace {

// Every failure collapses into the command's one sentence; a success answers the status record as
// JSON.
CommandResult answer(const PairingResult<QuorvaneConnectionStatus>& result,
                     std::string_view failure) {
  if (!result) return sentence(failure);
  return result->body();
}

}  // namespace

CommandResult quorvane_connection_status(QuorvaneConnectionState& state, std::string_view caller) {
  // Reading the status needs no connection, only the main window.
  if (caller != kMainWindow) return sentence("janela não autorizada a consultar a conexão");
  return state.status().body();
}

CommandResult forget_quorvane_connection(QuorvaneConnectionState& state, std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a remover a conexão");
  return answer(state.forget_local_connection(),
                "não foi possível limpar a credencial local desta conexão");
}

CommandResult begin_quorvane_login(QuorvaneConnectionState& state, std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a iniciar a conexão");
  return answer(state.begin_login(),
                "não foi possível abrir a conexão segura com sua conta Zelvo Bot");
}

CommandResult complete_quorvane_browser_approval(QuorvaneConnectionState& state,
                                                 std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a concluir a conexão");
  return answer(state.complete_browser_approval(),
                "não foi possível confirmar a conexão segura agora");
}

CommandResult refresh_quorvane_connection(QuorvaneConnectionState& state, std::string_view caller) {
  if (caller != kMainWindow) return sentence("janela não autorizada a atualizar a conexão");
  // Only connected or failed states are renewed; disconnected or authorizing states just get the
  // current status back, so a refresh during sign-in never spends the stored token.
  const QuorvaneConnectionStatus current = state.status();
  if (current.connection != ConnectionPhase::Connected &&
      current.connection != ConnectionPhase::Failed) {
    return current.body();
  }
  // A successful renewal publishes connected with the renewed scopes, which also brings a failed
  // connection back.
  auto access = state.renew_access_serialized();
  if (access) {
    QuorvaneConnectionStatus connected{ConnectionPhase::Connected, BrowserPhase::Opened,
                                       access->scopes};
    state.set_status(connected);
    return connected.body();
  }
  if (access.error() == PairingError::ConnectionRevoked) {
    // Through the one helper that also drops the pending authorization: a login stored since the
    // renewal failed the connection must not outlive this "failed".
    fail_connection(state);
    return state.status().body();
  }
  // Other errors, such as network or vault ones, leave the status as it is and answer a sentence.
  // A vault store failure inside the renewal has already failed the connection itself.
  return sentence("não foi possível atualizar sua conexão agora");
}

}  // namespace zelvo::quorvane_client
