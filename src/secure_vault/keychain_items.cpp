/*
 * Reads and writes the keychain items for the v2 connection record and the v1 refresh token,
 * checking each text's form when it is stored and when it is read back. The v2 record is a single
 * text: the record prefix, the base64url device seed, a colon, then a refresh token or nothing.
 * load_v2_credentials parses it and store_v2_credentials rewrites it whole. store_v2_refresh_token
 * reloads the record so it can keep the key while replacing the token. Removals count an already
 * missing item as done.
 */
#include <utility>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "base/try.hpp"
#include "secure_vault/secure_vault.hpp"
#include "secure_vault/vault_internal.hpp"

namespace zelvo::secure_vault {
namespace {

using platform::KeychainError;

// Each size is its prefix plus 43 base64url characters: 8 + 43 = 51 for the legacy token and 9 +
// 43 = 52 for the v2 token.
constexpr std::size_t kLegacyRefreshTokenSize = 51;
constexpr std::size_t kV2RefreshTokenSize = 52;

bool is_v2_refresh_token(std::string_view text) {
  return base64::is_prefixed_url_text(text, kV2RefreshTokenPrefix);
}

bool is_legacy_refresh_token(std::string_view text) {
  return base64::is_prefixed_url_text(text, kLegacyRefreshTokenPrefix);
}

// These tie the prefixes in secure_vault.hpp to the sizes used here. Changing a prefix therefore
// fails the build instead of quietly making the reserve in store_v2_credentials wrong.
static_assert(kV2RecordPrefix.size() == 10);
static_assert(kV2RefreshTokenPrefix.size() + 43 == kV2RefreshTokenSize);
static_assert(kLegacyRefreshTokenPrefix.size() + 43 == kLegacyRefreshTokenSize);

// A delete that finds nothing has still reached its goal.
VaultResult<void> remove_item(platform::Keychain& keychain, const platform::KeychainItem& item) {
  auto removed = keychain.remove(item);
  // Only Missing is forgiven; any other keychain error becomes Storage.
  if (!removed && removed.error() != KeychainError::Missing) {
    return std::unexpected(VaultError::Storage);
  }
  return {};
}

}  // namespace

namespace detail {

VaultResult<crypto::SigningKey> signing_key_from_seed(const SecretBytes& seed) {
  // A seed of any length other than kSeedSize is InvalidKey. The length is checked before the
  // fixed-extent span is built over seed.data().
  if (seed.size() != crypto::kSeedSize) return std::unexpected(VaultError::InvalidKey);
  return crypto::SigningKey::from_seed(
      std::span<const std::uint8_t, crypto::kSeedSize>(seed.data(), crypto::kSeedSize));
}

}  // namespace detail

VaultResult<std::optional<V2Credentials>> load_v2_credentials(platform::Keychain& keychain) {
  // The record text is a SecretString, so it is wiped on every return path.
  auto record = keychain.read_text(kV2ConnectionItem);
  if (!record) {
    if (record.error() == KeychainError::Missing) return std::optional<V2Credentials>();
    return std::unexpected(VaultError::Storage);
  }
  const std::string_view text = record->view();
  // A missing prefix here, or a missing colon below, is Storage rather than InvalidKey, because
  // the item exists but does not follow this layout.
  if (!text.starts_with(kV2RecordPrefix)) return std::unexpected(VaultError::Storage);
  const std::string_view rest = text.substr(kV2RecordPrefix.size());
  // find stops at the first colon. The base64url alphabet has no colon, so a well-formed seed
  // never contains one.
  const std::size_t separator = rest.find(':');
  if (separator == std::string_view::npos) return std::unexpected(VaultError::Storage);

  auto seed = base64::decode_url(rest.substr(0, separator));
  // A seed that fails to decode is InvalidKey; so is one of the wrong length, which
  // signing_key_from_seed rejects.
  if (!seed) return std::unexpected(VaultError::InvalidKey);
  crypto::SigningKey key = TRY(detail::signing_key_from_seed(*seed));

  const std::string_view token = rest.substr(separator + 1);
  std::optional<SecretString> refresh_token;
  // An empty token part is how store_v2_credentials writes a record without a token. Anything
  // non-empty must have the v2 token form.
  if (!token.empty()) {
    if (!is_v2_refresh_token(token)) return std::unexpected(VaultError::InvalidRefreshToken);
    refresh_token.emplace(token);
  }
  return std::optional<V2Credentials>(V2Credentials{std::move(key), std::move(refresh_token)});
}

VaultResult<void> store_v2_credentials(platform::Keychain& keychain,
                                       const crypto::SigningKey& signing_key,
                                       std::optional<std::string_view> refresh_token) {
  const SecretString seed = base64::encode_url_secret(signing_key.seed());
  SecretString record;
  // The reserve covers the longest record, one with a full v2 token, so the appends below fit in
  // the first allocation.
  record.reserve(kV2RecordPrefix.size() + seed.size() + 1 + kV2RefreshTokenSize);
  record.append(kV2RecordPrefix);
  record.append(seed.view());
  record.push_back(':');
  // The token is not checked here; with nullopt, the part after the colon stays empty.
  if (refresh_token) record.append(*refresh_token);
  if (!keychain.write_text(kV2ConnectionItem, record.view())) {
    return std::unexpected(VaultError::Storage);
  }
  return {};
}

VaultResult<void> store_v2_refresh_token(platform::Keychain& keychain, std::string_view token) {
  if (!is_v2_refresh_token(token)) return std::unexpected(VaultError::InvalidRefreshToken);
  // A token cannot be stored without a device key to pair it with, so an absent record is Storage.
  const auto stored = TRY(load_v2_credentials(keychain));
  if (!stored) return std::unexpected(VaultError::Storage);
  return store_v2_credentials(keychain, stored->signing_key, token);
}

VaultResult<bool> has_valid_v2_refresh_token(platform::Keychain& keychain) {
  const auto stored = TRY(load_v2_credentials(keychain));
  // Returns true only when the record exists and holds a token. A malformed token makes
  // load_v2_credentials fail, so that case is an error, not false.
  return stored && stored->refresh_token.has_value();
}

VaultResult<void> forget_v2_connection(platform::Keychain& keychain) {
  return remove_item(keychain, kV2ConnectionItem);
}

VaultResult<std::optional<SecretString>> read_refresh_token_for_future_pairing(
    platform::Keychain& keychain) {
  // The item is read as bytes; text_view and the form check below decide whether those bytes are
  // an acceptable token.
  auto bytes = keychain.read_bytes(kLegacyRefreshTokenItem);
  if (!bytes) {
    if (bytes.error() == KeychainError::Missing) return std::optional<SecretString>();
    return std::unexpected(VaultError::Storage);
  }
  // The form admits only ASCII, so it also settles that the bytes are UTF-8.
  const std::string_view text = text_view(bytes->span());
  if (!is_legacy_refresh_token(text)) return std::unexpected(VaultError::InvalidRefreshToken);
  return std::optional<SecretString>(SecretString(text));
}

VaultResult<void> store_refresh_token_for_future_pairing(platform::Keychain& keychain,
                                                         std::string_view token) {
  if (!is_legacy_refresh_token(token)) return std::unexpected(VaultError::InvalidRefreshToken);
  // Only a token of the legacy form reaches the keychain, so a later read can expect that form.
  if (!keychain.write_text(kLegacyRefreshTokenItem, token)) {
    return std::unexpected(VaultError::Storage);
  }
  return {};
}

VaultResult<void> forget_refresh_token_for_revoked_pairing(platform::Keychain& keychain) {
  return remove_item(keychain, kLegacyRefreshTokenItem);
}

}  // namespace zelvo::secure_vault
