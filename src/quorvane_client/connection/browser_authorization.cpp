/*
 * Runs the browser half of the desktop sign-in. begin_login makes a code verifier and a state, and
 * sends a start request carrying the verifier's SHA-256 challenge and the device public key. It
 * then checks the approval page in the answer, stores the pending authorization and opens that
 * page in the browser. complete_browser_approval is the polling completion: under completion_lock
 * it copies the pending authorization, signs the server challenge with the device key and asks the
 * service to finish, and a 202 leaves everything in place for the next poll. On a valid grant it
 * takes the pending slot, stores the refresh token through connect_with_grant and keeps the
 * authorization in polled_completion_, so a later deep link reporting the same sign-in is
 * recognised.
 */
#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "config/build_settings.hpp"
#include "platform/crypto.hpp"
#include "quorvane_client/connection/grant.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {

namespace {

// Body of the authorization start. code_challenge carries the base64url SHA-256 of the verifier;
// the verifier itself is only sent by a completion.
struct StartRequest {
  std::string protocol = "vexa-desktop-v2";
  std::string device_name = "Vexa Desktop";
  std::string platform = "macos";
  std::string client_version = std::string(config::kVersion);
  bool supports_approval_polling = true;
  std::string code_challenge;
  SecretString state;
  std::string device_public_key;
};

// validate_start checks request_id, server_challenge and expires_at; approval_path is the path and
// query that get joined to the client's own host.
struct StartResponse {
  std::string request_id;
  std::string approval_path;
  std::string server_challenge;
  std::string expires_at;
};

// Body of the polled completion. Unlike the deep-link completion it has no authorization code,
// only the verifier and the signature over server_challenge.
struct ApprovedCompleteRequest {
  std::string request_id;
  SecretString state;
  SecretString code_verifier;
  SecretString challenge_signature;
};

// The only scopes valid_grant accepts; a grant naming any other scope is refused as a whole.
constexpr std::array<std::string_view, 16> kDesktopScopes = {
    "desktop:bootstrap",       "desktop:history:read",  "desktop:chat:write",
    "desktop:continuity:read", "desktop:media:write",   "desktop:activity:read",
    "desktop:agent:full",      "desktop:calendar:read", "desktop:web:search",
    "desktop:calendar:write",  "desktop:mcp:execute",   "desktop:channels:send",
    "desktop:effects:execute", "desktop:crm:read",      "desktop:automations:manage",
    "desktop:crm:write",
};

}  // namespace
}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::StartRequest> {
  using T = zelvo::quorvane_client::StartRequest;
  static constexpr auto fields =
      std::make_tuple(field("protocol", &T::protocol), field("deviceName", &T::device_name),
                      field("platform", &T::platform), field("clientVersion", &T::client_version),
                      field("supportsApprovalPolling", &T::supports_approval_polling),
                      field("codeChallenge", &T::code_challenge), field("state", &T::state),
                      field("devicePublicKey", &T::device_public_key));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::StartResponse> {
  using T = zelvo::quorvane_client::StartResponse;
  static constexpr auto fields = std::make_tuple(
      field("requestId", &T::request_id), field("approvalPath", &T::approval_path),
      field("serverChallenge", &T::server_challenge), field("expiresAt", &T::expires_at));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::ApprovedCompleteRequest> {
  using T = zelvo::quorvane_client::ApprovedCompleteRequest;
  static constexpr auto fields =
      std::make_tuple(field("requestId", &T::request_id), field("state", &T::state),
                      field("codeVerifier", &T::code_verifier),
                      field("challengeSignature", &T::challenge_signature));
};

namespace zelvo::quorvane_client {

namespace {

// A pair counts only when both its key and its value match.
bool has_pair(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key,
              std::string_view value) {
  return std::ranges::any_of(pairs,
                             [&](const auto& p) { return p.first == key && p.second == value; });
}

// The start answer must name this authorization and the service's own approval page.
PairingResult<void> validate_start(const QuorvaneClient& client, const StartResponse& answer,
                                   std::string_view state) {
  // expires_at only has to be non-empty; it is never parsed.
  if (!valid_prefixed(answer.request_id, "vexa2_da_") ||
      !valid_base64url43(answer.server_challenge) || answer.expires_at.empty()) {
    return std::unexpected(PairingError::InvalidData);
  }
  // The page is rebuilt on the client's own host with https; only its path and query come from the
  // answer, and the path must be exactly "/autorizar-vexa".
  auto approval = platform::Url::parse("https://" + client.base().host() + answer.approval_path);
  if (!approval || approval->path() != "/autorizar-vexa") {
    return std::unexpected(PairingError::InvalidData);
  }
  const auto pairs = platform::form_pairs(approval->query().value_or(""));
  const bool names_this_request =
      has_pair(pairs, "request", answer.request_id) && has_pair(pairs, "state", state);
  // Example: "request=vexa2_da_x&state=S" passes with two pairs, and adding "delivery=poll" makes
  // three and still passes. Any other third pair, or a fourth, is refused.
  const bool shape_ok =
      pairs.size() == 2 || (pairs.size() == 3 && has_pair(pairs, "delivery", "poll"));
  if (!names_this_request || !shape_ok) return std::unexpected(PairingError::InvalidData);
  return {};
}

// Used both for the code verifier and for the state: 32 random bytes, base64url encoded into a
// secret string.
SecretString random_base64url_secret() {
  return base64::encode_url_secret(crypto::random_secret(32).span());
}

}  // namespace

// valid_grant is shared with the deep-link completion and the token refresh. An empty scope list
// passes the scope test, because all_of holds on an empty range.
bool valid_grant(const GrantResponse& grant) {
  return grant.token_type == "Bearer" && valid_prefixed(grant.access_token.view(), "vexa2_at_") &&
         valid_prefixed(grant.refresh_token.view(), "vexa2_rt_") &&
         std::ranges::all_of(grant.scopes, [](const std::string& scope) {
           return std::ranges::find(kDesktopScopes, scope) != kDesktopScopes.end();
         });
}

PairingResult<QuorvaneConnectionStatus> connect_with_grant(QuorvaneConnectionState& state,
                                                           GrantResponse&& grant) {
  // The refresh token is stored before the status changes, so a vault error returns with the
  // status untouched.
  TRY(from_vault(
      secure_vault::store_v2_refresh_token(state.keychain(), grant.refresh_token.view())));
  // The scopes are moved out of the grant into the published status.
  state.set_status({ConnectionPhase::Connected, BrowserPhase::Opened, std::move(grant.scopes)});
  return state.status();
}

PairingResult<QuorvaneConnectionStatus> QuorvaneConnectionState::begin_login() {
  // Both slots are locked together, so the busy test and the in-flight claim happen as one step.
  bool busy = false;
  {
    auto pending = pending_authorization.lock();
    auto in_flight = login_in_flight.lock();
    if (pending.poisoned() || in_flight.poisoned()) {
      return std::unexpected(PairingError::PreconditionFailed);
    }
    // Busy when an authorization is pending or another begin_login is running; the current status
    // is then returned without opening a browser, which is why every failure drops the pending
    // slot.
    busy = pending->has_value() || *in_flight;
    if (!busy) *in_flight = true;
  }
  if (busy) return status();

  // Run as a lambda so every early TRY return still reaches the flag reset and the failure
  // handling below.
  auto started = [&]() -> PairingResult<QuorvaneConnectionStatus> {
    SecretString code_verifier = random_base64url_secret();
    SecretString state = random_base64url_secret();
    const auto digest = crypto::sha256(byte_view(code_verifier.view()));
    std::string public_key =
        TRY(from_vault(secure_vault::v2_device_public_key_base64url(keychain_)));
    auto client = TRY(QuorvaneClient::create(service_));
    StartRequest request;
    request.code_challenge = base64::encode_url(digest);
    // The request gets a copy of the state; the original moves into the pending slot.
    request.state = SecretString(state.view());
    request.device_public_key = std::move(public_key);
    auto answer = TRY(client.post_json<StartResponse>(paths::kAuthorizationStart, request));
    // The answer is checked against the state this call made, so an approval page naming any other
    // state is refused.
    TRY(validate_start(client, answer, state.view()));
    std::string approval = TRY(client.approval_url(answer.approval_path));
    const bool stored = pending_authorization.with([&](std::optional<PendingAuthorization>& slot) {
      slot = PendingAuthorization{std::move(answer.request_id), std::move(state),
                                  std::move(code_verifier), std::move(answer.server_challenge)};
    });
    // The pending authorization is stored before the browser opens, so it already exists when the
    // user approves.
    if (!stored) return std::unexpected(PairingError::PreconditionFailed);
    if (!browser_.open(approval)) return std::unexpected(PairingError::BrowserOpenFailed);
    set_status({ConnectionPhase::Authorizing, BrowserPhase::Opened, {}});
    return status();
  }();

  // Cleared on every outcome, success or failure, so a later login is not held as busy.
  login_in_flight.with([](bool& flag) { flag = false; });
  // A failure at any step reads "failed" and also drops a pending authorization that was stored
  // before the browser failed to open.
  if (!started) fail_connection(*this);
  return started;
}

PairingResult<QuorvaneConnectionStatus> QuorvaneConnectionState::complete_browser_approval() {
  // completion_lock puts this poll in line with the deep-link completion, so the two never
  // exchange the same authorization at once.
  std::lock_guard exchange(completion_lock);
  // The pending authorization is copied, not taken, so after a 202 or an error it stays for the
  // next poll or for the link.
  auto copied = pending_authorization.with(
      [](std::optional<PendingAuthorization>& slot) -> std::optional<PendingAuthorization> {
        if (!slot) return std::nullopt;
        return PendingAuthorization{slot->request_id, SecretString(slot->state.view()),
                                    SecretString(slot->code_verifier.view()),
                                    slot->server_challenge};
      });
  // The outer optional is empty when the slot could not be read, and the inner one is empty when
  // no login is pending; both refuse.
  if (!copied || !*copied) return std::unexpected(PairingError::PreconditionFailed);
  PendingAuthorization sent = std::move(**copied);

  SecretString signature =
      TRY(from_vault(secure_vault::sign_v2_challenge_base64url(keychain_, sent.server_challenge)));
  auto client = TRY(QuorvaneClient::create(service_));
  ApprovedCompleteRequest request{sent.request_id, SecretString(sent.state.view()),
                                  SecretString(sent.code_verifier.view()), std::move(signature)};
  // 202: not approved yet; neither its body nor that of a status outside 200..299 is read.
  auto response = TRY(client.exchange_json(
      paths::kAuthorizationCompleteApproved, nullptr, json::encode_text(request),
      [](int status) { return status != 202 && accepted_status(status); }));
  // Not approved yet: the current status, normally authorizing, is returned unchanged.
  if (response.status == 202) return status();
  auto body = TRY(accepted_body(std::move(response), kJsonAnswerCap));
  GrantResponse grant = TRY(decode_answer<GrantResponse>(body));
  // An invalid grant fails the connection, which also drops the pending authorization.
  if (!valid_grant(grant)) {
    fail_connection(*this);
    return std::unexpected(PairingError::InvalidData);
  }

  // The slot is taken only after a valid grant. It must still hold the authorization that was
  // sent, because forget_local_connection or mark_deep_link_failure may have cleared it meanwhile
  // without completion_lock.
  auto taken = pending_authorization.with(
      [](std::optional<PendingAuthorization>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken || !*taken || (*taken)->request_id != sent.request_id ||
      (*taken)->state.view() != sent.state.view()) {
    return std::unexpected(PairingError::PreconditionFailed);
  }
  auto connected = TRY(connect_with_grant(*this, std::move(grant)));
  // Kept only after the connection is stored, so a later link for this same sign-in is answered
  // with the status instead of failing.
  polled_completion_ = std::move(sent);
  return connected;
}

}  // namespace zelvo::quorvane_client
