#pragma once

// The credential vault: the only code that touches persistent secrets. Synchronous free functions
// over the system keychain; nothing is cached between calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "base/json_record.hpp"
#include "base/secret.hpp"
#include "platform/crypto.hpp"
#include "platform/keychain.hpp"

namespace zelvo::secure_vault {

enum class VaultError : std::uint8_t {
  Storage = 1,
  InvalidKey = 2,
  InvalidRefreshToken = 3,
  InvalidChallenge = 4,
};

template <class T>
using VaultResult = std::expected<T, VaultError>;

// The three items the program keeps; it never lists or searches others.
inline constexpr platform::KeychainItem kLegacyDeviceSeedItem{"com.quorvane.vexa.desktop.v1",
                                                              "device-ed25519-private-v1"};
inline constexpr platform::KeychainItem kLegacyRefreshTokenItem{"com.quorvane.vexa.desktop.v1",
                                                                "refresh-token-v1"};
inline constexpr platform::KeychainItem kV2ConnectionItem{"com.quorvane.vexa.desktop.v2",
                                                          "secure-connection-v2"};

inline constexpr std::string_view kV2RecordPrefix = "vexa-v2:1:";
inline constexpr std::string_view kV2RefreshTokenPrefix = "vexa2_rt_";
inline constexpr std::string_view kLegacyRefreshTokenPrefix = "vexa_rt_";

// The parsed v2 record; both members wipe themselves when released.
struct V2Credentials {
  crypto::SigningKey signing_key;
  std::optional<SecretString> refresh_token;
};

// Vault status as the front end reads it.
struct SecureVaultStatus {
  std::string status = "unavailable";  // "unavailable" or "ready"
  std::string pairing = "notConnected";

  json::Json body() const;
  friend bool operator==(const SecureVaultStatus&, const SecureVaultStatus&) = default;
};

// Long-lived state object owned by the application.
class SecureVaultState {
 public:
  // A copy of the status; "unavailable" when the lock is poisoned.
  SecureVaultStatus status();

  Guarded<SecureVaultStatus> vault_status;
};

// Marks the vault ready, unless its lock is poisoned. Touches no keychain item.
void initialize(SecureVaultState& state);

// v2 connection record.
VaultResult<std::optional<V2Credentials>> load_v2_credentials(platform::Keychain& keychain);
VaultResult<void> store_v2_credentials(platform::Keychain& keychain,
                                       const crypto::SigningKey& signing_key,
                                       std::optional<std::string_view> refresh_token);
// Replaces the token of the stored record, keeping its device key.
VaultResult<void> store_v2_refresh_token(platform::Keychain& keychain, std::string_view token);
VaultResult<bool> has_valid_v2_refresh_token(platform::Keychain& keychain);
// Succeeds when the record is already gone.
VaultResult<void> forget_v2_connection(platform::Keychain& keychain);

// v1 refresh token.
VaultResult<std::optional<SecretString>> read_refresh_token_for_future_pairing(
    platform::Keychain& keychain);
VaultResult<void> store_refresh_token_for_future_pairing(platform::Keychain& keychain,
                                                         std::string_view token);
// Succeeds when the item is already gone.
VaultResult<void> forget_refresh_token_for_revoked_pairing(platform::Keychain& keychain);

// Device keys. Exporting a public key creates the key on first use; signing never does.
VaultResult<std::string> device_public_key_base64url(platform::Keychain& keychain);
VaultResult<crypto::SigningKey> load_legacy_device_signing_key(platform::Keychain& keychain);
VaultResult<std::string> v2_device_public_key_base64url(platform::Keychain& keychain);

// Signs the 32 bytes a base64url challenge decodes to; the result is 86 base64url characters.
VaultResult<SecretString> sign_challenge_base64url(platform::Keychain& keychain,
                                                   std::string_view challenge);
VaultResult<SecretString> sign_v2_challenge_base64url(platform::Keychain& keychain,
                                                      std::string_view challenge);

}  // namespace zelvo::secure_vault

template <>
struct zelvo::json::Record<zelvo::secure_vault::SecureVaultStatus> {
  using Status = zelvo::secure_vault::SecureVaultStatus;
  static constexpr auto fields =
      std::make_tuple(field("status", &Status::status), field("pairing", &Status::pairing));
};
