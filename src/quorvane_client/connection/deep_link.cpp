/*
 * Completes sign-in from the browser's return link. parse_quorvane_deep_link accepts only the
 * fixed scheme, host and path, with exactly one request, state and code. complete_deep_link takes
 * the pending authorization, checks that the link names it, signs the server challenge and
 * exchanges the code and verifier for a grant. It runs under completion_lock, shared with the
 * polled completion, and polled_completion_ lets a link that arrives after the poll already
 * connected count as success. process_quorvane_deep_link decides the outcome under the lock and
 * shows the window and a notice after releasing it.
 */
#include <mutex>
#include <utility>

#include "quorvane_client/connection/grant.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {

namespace {

// Unlike the polled body, it carries the one-time code from the link, and its state is the link's
// plain string.
struct CompleteRequest {
  std::string request_id;
  std::string authorization_code;
  std::string state;
  SecretString code_verifier;
  SecretString challenge_signature;
};

}  // namespace
}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::CompleteRequest> {
  using T = zelvo::quorvane_client::CompleteRequest;
  static constexpr auto fields = std::make_tuple(
      field("requestId", &T::request_id), field("authorizationCode", &T::authorization_code),
      field("state", &T::state), field("codeVerifier", &T::code_verifier),
      field("challengeSignature", &T::challenge_signature));
};

namespace zelvo::quorvane_client {

PairingResult<DeepLinkCallback> parse_quorvane_deep_link(std::string_view link) {
  const auto refused = std::unexpected(PairingError::InvalidData);
  auto url = platform::Url::parse(link);
  // Any fragment refuses the link, even an empty one, as does any other scheme, host or path.
  if (!url || url->scheme() != "vexa-quorvane" || url->host() != "auth" ||
      url->path() != "/callback" || url->fragment()) {
    return refused;
  }
  std::optional<std::string> request, state, code;
  for (auto& [key, value] : platform::form_pairs(url->query().value_or(""))) {
    // Unknown keys and repeated keys both refuse: "request=a&request=b" fails on the second pair.
    std::optional<std::string>* slot = key == "request" ? &request
                                       : key == "state" ? &state
                                       : key == "code"  ? &code
                                                        : nullptr;
    if (!slot || slot->has_value()) return refused;
    *slot = std::move(value);
  }
  // Each value must have its form: a request starting "vexa2_da_", a state passing
  // valid_base64url43, and a code starting "vexa2_dc_".
  if (!request || !state || !code || !valid_prefixed(*request, "vexa2_da_") ||
      !valid_base64url43(*state) || !valid_prefixed(*code, "vexa2_dc_")) {
    return refused;
  }
  return DeepLinkCallback{std::move(*request), std::move(*state), std::move(*code)};
}

PairingResult<QuorvaneConnectionStatus> QuorvaneConnectionState::handle_deep_link(
    std::string_view link) {
  std::lock_guard exchange(completion_lock);
  return complete_deep_link(link);
}

// A match consumes the marker, so the same link delivered twice succeeds only once. It also
// requires the status to still read connected, so after a forget or a failure the link no longer
// counts.
bool QuorvaneConnectionState::link_of_polled_completion(const DeepLinkCallback& link) {
  const bool same = polled_completion_ && polled_completion_->request_id == link.request &&
                    polled_completion_->state.view() == link.state &&
                    status().connection == ConnectionPhase::Connected;
  if (same) polled_completion_.reset();
  return same;
}

PairingResult<QuorvaneConnectionStatus> QuorvaneConnectionState::complete_deep_link(
    std::string_view link) {
  DeepLinkCallback callback = TRY(parse_quorvane_deep_link(link));
  // Taken before anything is sent, so exactly one completion can use it.
  auto taken = pending_authorization.with(
      [](std::optional<PendingAuthorization>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken || !*taken) {
    // The poll got there first with this very authorization: the sign-in the link reports is
    // done, and the service would refuse a second exchange.
    if (link_of_polled_completion(callback)) return status();
    return std::unexpected(PairingError::PreconditionFailed);
  }
  // A pending authorization was present, so the older polled one is no longer the sign-in in play.
  polled_completion_.reset();
  PendingAuthorization pending = std::move(**taken);
  // A mismatched link has already consumed the pending authorization, and the connection is
  // failed, so the user must start a new sign-in.
  if (callback.request != pending.request_id || pending.state.view() != callback.state) {
    fail_connection(*this);
    return std::unexpected(PairingError::InvalidData);
  }

  SecretString signature = TRY(
      from_vault(secure_vault::sign_v2_challenge_base64url(keychain_, pending.server_challenge)));
  auto client = TRY(QuorvaneClient::create(service_));
  CompleteRequest request{std::move(callback.request), std::move(callback.code),
                          std::move(callback.state), std::move(pending.code_verifier),
                          std::move(signature)};
  // A network or decode error returns here without changing the status; process_quorvane_deep_link
  // then marks the failure when the status still reads authorizing.
  GrantResponse grant =
      TRY(client.post_json<GrantResponse>(paths::kAuthorizationComplete, request));
  if (!valid_grant(grant)) {
    fail_connection(*this);
    return std::unexpected(PairingError::InvalidData);
  }
  return connect_with_grant(*this, std::move(grant));
}

void process_quorvane_deep_link(DesktopHandle& app, QuorvaneConnectionState& state,
                                std::string_view link) {
  enum class Outcome { Connected, Failed, Silent };
  // Decided under the completion lock, so no poll runs between the link's own attempt and its
  // failure branch; told after it, so a poll never waits on the desktop.
  const Outcome outcome = [&] {
    std::lock_guard exchange(state.completion_lock);
    // Success includes a link matched to an authorization the poll already completed.
    if (state.complete_deep_link(link)) return Outcome::Connected;
    // A failure after another completion already connected, or of a stray link, stays silent.
    if (state.status().connection != ConnectionPhase::Authorizing) return Outcome::Silent;
    state.mark_deep_link_failure();
    return Outcome::Failed;
  }();
  // Silent outcomes show neither the window nor a notice.
  if (outcome == Outcome::Silent) return;
  app.show_window();
  if (outcome == Outcome::Connected) {
    app.notifier().show("Zelvo Bot conectado",
                        "Este computador está conectado à sua conta Zelvo Bot.");
  } else {
    app.notifier().show(
        "Conexão não concluída",
        "O retorno seguro não pôde ser confirmado. Inicie uma nova conexão no Zelvo Bot.");
  }
}

}  // namespace zelvo::quorvane_client
