// The pairing itself: start (a fresh verifier's commitment and the device key), redemption (the
// verifier and the signed server challenge) and the capability refresh.

#include <utility>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "pairing_client/pairing_flow.hpp"
#include "platform/crypto.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::pairing_client {

namespace {

// The only path an approval URL may have; approval_url refuses any other path the service names.
constexpr std::string_view kApprovalPage = "/parear-dispositivo";

// Body of the redemption POST. The verifier is the one whose SHA-256 commitment went out with the
// start request, and the signature is over the server challenge from that start.
struct PairingRedeemRequest {
  std::string request_id;
  SecretString verifier;
  SecretString challenge_signature;
};

// The code alphabet is uppercase letters and the digits 2 to 9, so '0' and '1' are refused:
// "AB0C-2345" fails.
bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9');
}

// Writes two lowercase hex digits per byte, high nibble first: 0xA7 gives "a7", so a 32-byte
// SHA-256 digest becomes 64 characters.
std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

// 32 random bytes as base64url; the raw bytes are wiped as soon as they are encoded.
SecretString fresh_verifier() {
  return base64::encode_url_secret(crypto::random_secret(32).span());
}

}  // namespace
}  // namespace zelvo::pairing_client

// Maps the redeem request onto its JSON field names for json::encode_text in post_json.
template <>
struct zelvo::json::Record<zelvo::pairing_client::PairingRedeemRequest> {
  using T = zelvo::pairing_client::PairingRedeemRequest;
  static constexpr auto fields =
      std::make_tuple(field("requestId", &T::request_id), field("verifier", &T::verifier),
                      field("challengeSignature", &T::challenge_signature));
};

namespace zelvo::pairing_client {

bool is_opaque_id(std::string_view text) {
  return base64::is_prefixed_url_text(text, "vexa_pr_");
}

bool is_confirmation_code(std::string_view code) {
  // The code must be exactly nine characters with the dash at index 4. "ABCD-2345" passes, but
  // "ABCD2345" (eight characters) and "ABC-D2345" (dash misplaced) fail.
  if (code.size() != 9 || code[4] != '-') return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // Index 4 is skipped because the dash there was checked above.
    if (i != 4 && !is_code_character(code[i])) return false;
  }
  return true;
}

bool validate_start_response(const PairingStartResponse& answer) {
  // The empty prefix means the challenge only has to be base64url text. The approval path is left
  // to approval_url, which needs the client's origin.
  return is_opaque_id(answer.request_id) && is_confirmation_code(answer.confirmation_code) &&
         base64::is_prefixed_url_text(answer.server_challenge, "") &&
         is_timestamp_text(answer.expires_at);
}

PairingResult<std::string> approval_url(const V1Client& client, std::string_view approval_path) {
  const platform::Url& origin = client.origin();
  // A relative path becomes absolute against the checked origin. A URL naming another host or
  // scheme fails the same_origin or https test.
  auto url = origin.resolve(approval_path);
  if (!url || !url->same_origin(origin) || url->scheme() != "https" ||
      url->path() != kApprovalPage || url->fragment()) {
    return std::unexpected(PairingError::InvalidData);
  }
  // The query must hold exactly one pair, named "request", whose value is itself a valid request
  // ID. A missing pair, an extra parameter or a malformed ID gives InvalidData.
  const auto pairs = platform::form_pairs(url->query().value_or(""));
  if (pairs.size() != 1 || pairs[0].first != "request" || !is_opaque_id(pairs[0].second)) {
    return std::unexpected(PairingError::InvalidData);
  }
  // This text is stored in the pending pairing and later handed to the browser by open_approval.
  return url->to_string();
}

PairingResult<StartedPairing> start_pairing(const V1Client& client,
                                            const PairingStartRequest& request) {
  // TRY returns a failed exchange or decode at once, so only a decoded answer reaches the checks
  // below.
  auto answer =
      TRY(client.post_json<PairingStartResponse>(paths::kPairingStart, request, kJsonAnswerCap));
  if (!validate_start_response(answer)) return std::unexpected(PairingError::InvalidData);
  std::string url = TRY(approval_url(client, answer.approval_path));
  return StartedPairing{std::move(answer), std::move(url)};
}

PairingResult<TokenGrantResponse> redeem_pairing(platform::Keychain& keychain,
                                                 const V1Client& client,
                                                 const PendingPairing& pending) {
  // Signs the challenge from the start answer with the keychain's device key. A signing failure is
  // VaultFailure, and nothing is sent.
  auto signature = secure_vault::sign_challenge_base64url(keychain, pending.server_challenge);
  if (!signature) return std::unexpected(PairingError::VaultFailure);
  // The verifier is copied into a new SecretString because pending is const and stays with the
  // caller.
  const PairingRedeemRequest request{pending.request_id, SecretString(pending.verifier.view()),
                                     std::move(*signature)};
  auto grant =
      TRY(client.post_json<TokenGrantResponse>(paths::kPairingRedeem, request, kJsonAnswerCap));
  // A grant that decoded but breaks a token, expiry or scope rule is InvalidData, and nothing from
  // it is stored.
  if (!validate_token_grant(grant)) return std::unexpected(PairingError::InvalidData);
  return grant;
}

PairingResult<PairingTransportStatus> PairingTransportState::begin_canary_pairing() {
  // The pending slot and the start flag are read under separate short locks, and neither lock is
  // held during the network work.
  bool pending = false;
  {
    auto slot = pending_pairing.lock();
    if (slot.poisoned()) return std::unexpected(PairingError::PreconditionFailed);
    pending = slot->has_value();
  }
  bool owns_start = false;
  {
    auto flag = start_in_progress.lock();
    if (flag.poisoned()) return std::unexpected(PairingError::PreconditionFailed);
    // The flag is tested and set under one lock, so of two simultaneous callers only one becomes
    // the owner. The other returns the current status.
    if (!pending && !*flag) owns_start = *flag = true;
  }
  // A code is shown or a start runs: the user gets that status back, nothing is sent.
  if (!owns_start) return status();

  PairingTransportStatus starting;
  starting.pairing = PairingPhase::Starting;
  // Set before any request so that status readers see Starting while the start is out.
  set_status(std::move(starting));

  // Every failure inside the lambda, whether through TRY or an explicit return, comes out at one
  // place. There the flag is cleared and the status set to Failed.
  auto started = [&]() -> PairingResult<PendingPairing> {
    auto client = TRY(V1Client::create(V1ClientKind::Pairing, service_));
    SecretString verifier = fresh_verifier();
    PairingStartRequest request;
    // The commitment hashes the verifier's base64url text, not its 32 raw bytes, and comes out as
    // 64 hex characters. Only this commitment goes out now; the verifier itself waits in the
    // pending pairing for redemption.
    request.verifier_commitment = lower_hex(crypto::sha256(byte_view(verifier.view())));
    auto public_key = secure_vault::device_public_key_base64url(keychain_);
    if (!public_key) return std::unexpected(PairingError::VaultFailure);
    request.device_public_key = std::move(*public_key);
    auto [answer, url] = TRY(start_pairing(client, request));
    return PendingPairing{std::move(answer.request_id),        std::move(verifier),
                          std::move(answer.server_challenge),  std::move(url),
                          std::move(answer.confirmation_code), std::move(answer.expires_at)};
  }();
  // Clearing the flag here lets a later call start again. Without it, every later call would get
  // the status back and never send.
  if (!started) {
    finish_start();
    set_status(PairingTransportStatus::failed());
    return std::unexpected(started.error());
  }

  PairingTransportStatus awaiting;
  awaiting.pairing = PairingPhase::AwaitingApproval;
  awaiting.confirmation_code = started->confirmation_code;
  awaiting.expires_at = started->expires_at;
  {
    auto slot = pending_pairing.lock();
    // With a poisoned slot, the started pairing is dropped along with its verifier, and the status
    // becomes Failed.
    if (slot.poisoned()) {
      finish_start();
      set_status(PairingTransportStatus::failed());
      return std::unexpected(PairingError::PreconditionFailed);
    }
    *slot = std::move(*started);
  }
  // The pending pairing is stored before the flag is cleared.
  finish_start();
  // The awaiting status carries the confirmation code and expiry, so the window can show them.
  set_status(awaiting);
  return awaiting;
}

PairingResult<PairingTransportStatus> PairingTransportState::redeem_canary_pairing() {
  // Taken out before anything is sent and never put back: a pairing is redeemed at most once.
  auto taken = pending_pairing.with(
      [](std::optional<PendingPairing>& slot) { return std::exchange(slot, std::nullopt); });
  // An empty outer value (poisoned lock) or an empty slot (nothing pending, or already taken) is
  // PreconditionFailed, and nothing is sent.
  if (!taken || !*taken) return std::unexpected(PairingError::PreconditionFailed);
  const PendingPairing pending = std::move(**taken);

  PairingTransportStatus redeeming;
  redeeming.pairing = PairingPhase::Redeeming;
  redeeming.browser = BrowserPhase::Opened;
  set_status(std::move(redeeming));

  auto scopes = [&]() -> PairingResult<std::vector<std::string>> {
    auto client = TRY(V1Client::create(V1ClientKind::Pairing, service_));
    auto grant = TRY(redeem_pairing(keychain_, client, pending));
    // The refresh token is stored before Paired is set. A vault failure leaves the status Failed
    // with the pending pairing already gone, so only a new start can recover.
    TRY(store_redeemed_token(grant.refresh_token.view()));
    return std::move(grant.scopes);
  }();
  if (!scopes) {
    set_status(PairingTransportStatus::failed());
    return std::unexpected(scopes.error());
  }
  PairingTransportStatus paired;
  paired.pairing = PairingPhase::Paired;
  paired.browser = BrowserPhase::Opened;
  paired.scopes = std::move(*scopes);
  set_status(std::move(paired));
  return status();
}

PairingResult<void> PairingTransportState::store_redeemed_token(std::string_view token) {
  // This is the same mutex renew_access holds when it reads the generation and stores a rotated
  // token. Storing here and bumping the generation cannot interleave with that store.
  std::lock_guard hold(token_store_mutex_);
  if (!secure_vault::store_refresh_token_for_future_pairing(keychain_, token)) {
    return std::unexpected(PairingError::VaultFailure);
  }
  // A renewal of the earlier pairing still out must not put its token over this one.
  ++token_generation_;
  return {};
}

PairingResult<PairingTransportStatus> PairingTransportState::refresh_granted_capabilities() {
  // The status is kept as read so replace_status_if_unchanged can tell whether another operation
  // changed it during the renewal.
  const PairingTransportStatus read = status();
  if (read.pairing != PairingPhase::Paired) {
    return std::unexpected(PairingError::PreconditionFailed);
  }
  // A TextChat client is used because its allow-list holds the token refresh path. A Pairing
  // client would fail in endpoint.
  auto client = TRY(V1Client::create(V1ClientKind::TextChat, service_));
  EphemeralAccess access = TRY(renew_access(client));
  PairingTransportStatus paired;
  paired.pairing = PairingPhase::Paired;
  paired.browser = BrowserPhase::Opened;
  paired.scopes = std::move(access.scopes);
  // If the status changed meanwhile, the fresh scopes are dropped and the current status is
  // returned. The refresh token has still been rotated.
  return replace_status_if_unchanged(read, std::move(paired));
}

}  // namespace zelvo::pairing_client
