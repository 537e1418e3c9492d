#include <cstdio>
#include <cstdlib>

#include "base/base64.hpp"
#include "base/try.hpp"
#include "secure_vault/secure_vault.hpp"
#include "secure_vault/vault_internal.hpp"

namespace zelvo::secure_vault {
namespace {

using platform::KeychainError;

constexpr std::size_t kChallengeSize = 32;

std::string public_key_text(const crypto::SigningKey& key) {
  return base64::encode_url(key.public_key());
}

// Checked before any key is loaded, so a bad challenge never touches the keychain.
VaultResult<SecretBytes> decode_challenge(std::string_view challenge) {
  auto bytes = base64::decode_url(challenge);
  if (!bytes || bytes->size() != kChallengeSize) {
    return std::unexpected(VaultError::InvalidChallenge);
  }
  return std::move(*bytes);
}

SecretString sign(const crypto::SigningKey& key, const SecretBytes& challenge) {
  auto signature = key.sign(challenge.span());
  if (!signature) {
    // A valid key cannot fail to sign; going on would hand out no proof at all.
    std::fputs("signature operation failed\n", stderr);
    std::abort();
  }
  return base64::encode_url_secret(signature->span());
}

}  // namespace

VaultResult<crypto::SigningKey> load_legacy_device_signing_key(platform::Keychain& keychain) {
  auto seed = keychain.read_bytes(kLegacyDeviceSeedItem);
  if (!seed) return std::unexpected(VaultError::Storage);
  return detail::signing_key_from_seed(*seed);
}

VaultResult<std::string> device_public_key_base64url(platform::Keychain& keychain) {
  auto seed = keychain.read_bytes(kLegacyDeviceSeedItem);
  if (seed) {
    // Builds the key once to check the stored seed; nothing is written over a bad one.
    TRY(detail::signing_key_from_seed(*seed));
  } else if (seed.error() == KeychainError::Missing) {
    const SecretBytes fresh = crypto::random_secret(crypto::kSeedSize);
    if (!keychain.write(kLegacyDeviceSeedItem, fresh.span())) {
      return std::unexpected(VaultError::Storage);
    }
  } else {
    return std::unexpected(VaultError::Storage);
  }
  // Read back, so the key returned is the one the keychain holds.
  return public_key_text(TRY(load_legacy_device_signing_key(keychain)));
}

VaultResult<SecretString> sign_challenge_base64url(platform::Keychain& keychain,
                                                   std::string_view challenge) {
  const SecretBytes message = TRY(decode_challenge(challenge));
  const crypto::SigningKey key = TRY(load_legacy_device_signing_key(keychain));
  return sign(key, message);
}

VaultResult<std::string> v2_device_public_key_base64url(platform::Keychain& keychain) {
  const auto stored = TRY(load_v2_credentials(keychain));
  if (stored) return public_key_text(stored->signing_key);

  const SecretBytes fresh = crypto::random_secret(crypto::kSeedSize);
  const crypto::SigningKey key = TRY(detail::signing_key_from_seed(fresh));
  TRY(store_v2_credentials(keychain, key, std::nullopt));
  return public_key_text(key);
}

VaultResult<SecretString> sign_v2_challenge_base64url(platform::Keychain& keychain,
                                                      std::string_view challenge) {
  const SecretBytes message = TRY(decode_challenge(challenge));
  const auto stored = TRY(load_v2_credentials(keychain));
  if (!stored) return std::unexpected(VaultError::Storage);
  return sign(stored->signing_key, message);
}

}  // namespace zelvo::secure_vault
