/*
 * Trades the stored refresh token for a short-lived access token and a rotated refresh token. The
 * token's SHA-256, base64url encoded, is signed with the device key, and both go to the refresh
 * path. A 404 is read as a revoked connection, and the rotated token must be stored before the
 * access is returned. refresh_lock runs renewals strictly one after another, because each presents
 * the token the previous one stored.
 */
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

struct RefreshRequest {
  SecretString refresh_token;
  SecretString refresh_signature;
  std::string client_version = std::string(config::kVersion);
};

}  // namespace
}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::RefreshRequest> {
  using T = zelvo::quorvane_client::RefreshRequest;
  static constexpr auto fields = std::make_tuple(field("refreshToken", &T::refresh_token),
                                                 field("refreshSignature", &T::refresh_signature),
                                                 field("clientVersion", &T::client_version));
};

namespace zelvo::quorvane_client {

PairingResult<EphemeralAccess> QuorvaneConnectionState::renew_access_serialized() {
  // Held across the keychain and the network, so each renewal presents the token the previous
  // one stored.
  std::lock_guard serialized(refresh_lock);
  auto client = TRY(QuorvaneClient::create(service_));

  RefreshRequest request;
  {
    // Scoped so the loaded credentials are gone once the token has been moved out of them.
    auto credentials = TRY(from_vault(secure_vault::load_v2_credentials(keychain_)));
    // No credentials, or credentials without a refresh token, give VaultFailure and leave the
    // status unchanged.
    if (!credentials || !credentials->refresh_token) {
      return std::unexpected(PairingError::VaultFailure);
    }
    request.refresh_token = std::move(*credentials->refresh_token);
  }
  const std::string_view token = request.refresh_token.view();
  // The device key signs the digest of the token, never the token itself.
  const std::string digest = base64::encode_url(crypto::sha256(byte_view(token)));
  request.refresh_signature =
      TRY(from_vault(secure_vault::sign_v2_challenge_base64url(keychain_, digest)));

  std::string body = json::encode_text(request);
  request = {};  // the token copy goes as soon as it has been handed over
  auto response = TRY(client.exchange_json(paths::kTokenRefresh, nullptr, std::move(body)));
  // Only a 404 revokes. Other refused statuses fail in accepted_body and leave the connection as
  // it was.
  if (response.status == 404) {
    fail_connection(*this);
    return std::unexpected(PairingError::ConnectionRevoked);
  }
  auto answer = TRY(accepted_body(std::move(response), kJsonAnswerCap));
  GrantResponse grant = TRY(decode_answer<GrantResponse>(answer));
  // An invalid grant returns InvalidData before anything is stored, so the keychain keeps its
  // token and the status is unchanged.
  if (!valid_grant(grant)) return std::unexpected(PairingError::InvalidData);

  if (!secure_vault::store_v2_refresh_token(keychain_, grant.refresh_token.view())) {
    // The rotated token is lost, so the stored one is spent: the connection is gone.
    (void)secure_vault::forget_v2_connection(keychain_);
    fail_connection(*this);
    return std::unexpected(PairingError::VaultFailure);
  }
  // Only the access token and the scopes leave this method; the rotated refresh token stays in the
  // keychain.
  return EphemeralAccess{std::move(grant.access_token), std::move(grant.scopes)};
}

}  // namespace zelvo::quorvane_client
