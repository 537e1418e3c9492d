/*
 * Exercises the vault's keychain-backed credentials against an in-memory keychain that counts
 * calls and can be made to fail reads, writes or removals. The tests cover the status object and
 * the v2 record, which joins a prefix, a signing seed and an optional refresh token with colons.
 * They also cover the legacy v1 refresh token and raw device seed, and challenge signing with both
 * keys. The same rules recur throughout: malformed input is refused before the keychain is
 * touched, reads never repair or delete what is stored, and a failing keychain reports Storage
 * rather than looking like a missing item.
 */
#include "secure_vault/secure_vault.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "base/json_writer.hpp"
#include "platform/memory_keychain.hpp"

namespace zelvo::secure_vault {
namespace {

using platform::MemoryKeychain;
using Operation = MemoryKeychain::Operation;

// 32 bytes of 7 encode to 43 unpadded base64url characters, the seed length the v2 record expects.
const std::string kSeedText = base64::encode_url(std::vector<std::uint8_t>(32, 7));
// A v2 token is the 9-character prefix plus 43 characters, 52 in all.
const std::string kV2Token = "vexa2_rt_" + std::string(43, 'T');
// Differs from kV2Token so that a rewrite is visible, and ends in '-' to exercise the url
// alphabet.
const std::string kV2TokenB = "vexa2_rt_" + std::string(42, 'U') + "-";
// The v1 prefix is one character shorter, so a v1 token is 51 characters.
const std::string kV1Token = "vexa_rt_" + std::string(43, 'r');
const std::string kChallenge = base64::encode_url(std::vector<std::uint8_t>(32, 0xA5));

// Records a failure and returns an empty vector when the text does not decode.
std::vector<std::uint8_t> decoded(std::string_view text) {
  auto bytes = base64::decode_url(text);
  EXPECT_TRUE(bytes);
  return bytes ? std::vector<std::uint8_t>(bytes->data(), bytes->data() + bytes->size())
               : std::vector<std::uint8_t>{};
}

// Checks that `signature` is a valid signature of `challenge` by `public_key` (both base64url).
void expect_verifies(std::string_view public_key, std::string_view challenge,
                     std::string_view signature) {
  // 86 unpadded base64url characters carry exactly 64 signature bytes, and 43 carry the 32 key
  // bytes.
  ASSERT_EQ(signature.size(), 86u);
  const auto key = decoded(public_key);
  const auto message = decoded(challenge);
  const auto sig = decoded(signature);
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(crypto::verify(std::span<const std::uint8_t, 32>(key.data(), 32), message,
                             std::span<const std::uint8_t, 64>(sig.data(), 64)));
}

// A default state reports unavailable and notConnected. initialize changes only the status field,
// and the body serializes the two fields under status and pairing.
TEST(VaultStatus, UnavailableUntilInitializedThenReady) {
  SecureVaultState state;
  EXPECT_EQ(state.status(), (SecureVaultStatus{"unavailable", "notConnected"}));
  EXPECT_EQ(json::to_text(state.status().body()),
            R"({"status":"unavailable","pairing":"notConnected"})");
  initialize(state);
  EXPECT_EQ(json::to_text(state.status().body()), R"({"status":"ready","pairing":"notConnected"})");
}

// A poisoned status lock reads as unavailable, and initialize on a poisoned lock leaves the stored
// status as unavailable instead of ready.
TEST(VaultStatus, PoisonedLockReadsUnavailableAndBlocksInitialization) {
  SecureVaultState ready;
  initialize(ready);
  ready.vault_status.poison_for_testing();
  EXPECT_EQ(ready.status().status, "unavailable");

  SecureVaultState fresh;
  fresh.vault_status.poison_for_testing();
  initialize(fresh);
  EXPECT_EQ(fresh.status().status, "unavailable");
  EXPECT_EQ(fresh.vault_status.lock()->status, "unavailable");
}

TEST(V2Record, LoadTable) {
  struct Case {
    const char* name;
    std::string record;
    VaultResult<bool> expected;  // true: with token, false: without token
  };
  const std::string prefix = "vexa-v2:1:";
  // The errors show a fixed order of checks. Prefix, version and separator problems give Storage.
  // The seed is checked next and gives InvalidKey before the token is looked at, as the
  // padded-seed case with a junk token shows. The token comes last and gives InvalidRefreshToken,
  // except that non-UTF-8 bytes give Storage. The seed must decode canonically to 32 bytes, so 31
  // bytes, 44 characters or non-zero unused bits all fail.
  const Case cases[] = {
      {"with token", prefix + kSeedText + ":" + kV2Token, true},
      {"without token", prefix + kSeedText + ":", false},
      {"prefix only", prefix, std::unexpected(VaultError::Storage)},
      {"shorter than prefix", "vexa-v2:", std::unexpected(VaultError::Storage)},
      {"version 2", "vexa-v2:2:" + kSeedText + ":", std::unexpected(VaultError::Storage)},
      {"no separator", prefix + kSeedText, std::unexpected(VaultError::Storage)},
      {"empty seed", prefix + ":" + kV2Token, std::unexpected(VaultError::InvalidKey)},
      {"44-character seed", prefix + kSeedText + "A:" + kV2Token,
       std::unexpected(VaultError::InvalidKey)},
      {"seed with padding, bad token", prefix + kSeedText.substr(0, 42) + "=:junk",
       std::unexpected(VaultError::InvalidKey)},
      {"seed of 31 bytes", prefix + base64::encode_url(std::vector<std::uint8_t>(31, 1)) + ":",
       std::unexpected(VaultError::InvalidKey)},
      {"seed with non-zero unused bits",
       prefix + kSeedText.substr(0, 42) + "B:", std::unexpected(VaultError::InvalidKey)},
      {"v1 prefix in 52 characters", prefix + kSeedText + ":vexa_rt_" + std::string(44, 'T'),
       std::unexpected(VaultError::InvalidRefreshToken)},
      {"token one short", prefix + kSeedText + ":" + kV2Token.substr(1),
       std::unexpected(VaultError::InvalidRefreshToken)},
      {"token with trailing newline", prefix + kSeedText + ":" + kV2Token + "\n",
       std::unexpected(VaultError::InvalidRefreshToken)},
      {"second separator", prefix + kSeedText + "::" + kV2Token.substr(1),
       std::unexpected(VaultError::InvalidRefreshToken)},
      {"not UTF-8", prefix + kSeedText + ":\xFF", std::unexpected(VaultError::Storage)},
  };
  // Each case starts from a fresh keychain. On success it checks token presence and that the seed
  // round-trips to kSeedText. On failure, has_valid_v2_refresh_token and store_v2_refresh_token
  // must report the same error as the load.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryKeychain keychain;
    keychain.put(kV2ConnectionItem, c.record);
    auto loaded = load_v2_credentials(keychain);
    ASSERT_EQ(loaded.has_value(), c.expected.has_value());
    if (loaded) {
      ASSERT_TRUE(loaded->has_value());
      EXPECT_EQ((*loaded)->refresh_token.has_value(), *c.expected);
      if ((*loaded)->refresh_token) {
        EXPECT_EQ(*(*loaded)->refresh_token, kV2Token);
      }
      EXPECT_EQ(base64::encode_url((*loaded)->signing_key.seed()), kSeedText);
      EXPECT_EQ(has_valid_v2_refresh_token(keychain), *c.expected);
    } else {
      EXPECT_EQ(loaded.error(), c.expected.error());
      EXPECT_EQ(has_valid_v2_refresh_token(keychain), c.expected);
      EXPECT_EQ(store_v2_refresh_token(keychain, kV2TokenB).error(), c.expected.error());
    }
    EXPECT_EQ(keychain.peek(kV2ConnectionItem), c.record);  // never repaired or deleted
  }
}

// An absent item is success with no credentials, but a read failure is Storage even though a valid
// record is present.
TEST(V2Record, MissingAndFailingKeychain) {
  MemoryKeychain keychain;
  auto loaded = load_v2_credentials(keychain);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(has_valid_v2_refresh_token(keychain), false);

  keychain.put(kV2ConnectionItem, "vexa-v2:1:" + kSeedText + ":" + kV2Token);
  keychain.fail(Operation::Read);
  EXPECT_EQ(load_v2_credentials(keychain).error(), VaultError::Storage);
  EXPECT_EQ(has_valid_v2_refresh_token(keychain).error(), VaultError::Storage);
}

// Only the token field is rewritten, so storing the first token again gives a record byte-for-byte
// equal to the original.
TEST(V2Record, StoreRefreshTokenKeepsTheSeed) {
  MemoryKeychain keychain;
  const std::string stored = "vexa-v2:1:" + kSeedText + ":" + kV2Token;
  keychain.put(kV2ConnectionItem, stored);
  ASSERT_TRUE(store_v2_refresh_token(keychain, kV2TokenB));
  EXPECT_EQ(keychain.peek(kV2ConnectionItem), "vexa-v2:1:" + kSeedText + ":" + kV2TokenB);
  ASSERT_TRUE(store_v2_refresh_token(keychain, kV2Token));
  EXPECT_EQ(keychain.peek(kV2ConnectionItem), stored);
}

TEST(V2Record, StoreRefreshTokenRefusals) {
  MemoryKeychain keychain;
  // No record: nothing to update, and nothing is created.
  EXPECT_EQ(store_v2_refresh_token(keychain, kV2Token).error(), VaultError::Storage);
  // Storing a token needs an existing record: with none, the result is Storage and no record is
  // created.
  EXPECT_FALSE(keychain.peek(kV2ConnectionItem));

  keychain.put(kV2ConnectionItem, "vexa-v2:1:" + kSeedText + ":");
  const int calls = keychain.calls();
  // Every malformed token is refused as InvalidRefreshToken before any keychain call, including
  // the empty one and a valid v1 token.
  for (const std::string& bad :
       {std::string(), kV1Token, kV2Token + "A", kV2Token.substr(0, 51),
        "vexa2_rt_" + std::string(42, 'a') + "=", "vexa2_rt_" + std::string(42, 'a') + "+"}) {
    EXPECT_EQ(store_v2_refresh_token(keychain, bad).error(), VaultError::InvalidRefreshToken);
  }
  EXPECT_EQ(keychain.calls(), calls);  // the keychain is not touched

  // A write failure reports Storage and leaves the previous record, with its empty token, in
  // place.
  keychain.fail(Operation::Write);
  EXPECT_EQ(store_v2_refresh_token(keychain, kV2Token).error(), VaultError::Storage);
  EXPECT_EQ(keychain.peek(kV2ConnectionItem), "vexa-v2:1:" + kSeedText + ":");
}

// The record is 10 prefix characters, 43 seed characters and a colon, 54 in all. Adding a
// 52-character token makes 106.
TEST(V2Record, StoreCredentialsFormatsTheRecord) {
  MemoryKeychain keychain;
  const auto seed = decoded(kSeedText);
  const auto key =
      crypto::SigningKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
  ASSERT_TRUE(store_v2_credentials(keychain, key, std::nullopt));
  EXPECT_EQ(keychain.peek(kV2ConnectionItem)->size(), 54u);
  ASSERT_TRUE(store_v2_credentials(keychain, key, kV2Token));
  EXPECT_EQ(keychain.peek(kV2ConnectionItem), "vexa-v2:1:" + kSeedText + ":" + kV2Token);
  EXPECT_EQ(keychain.peek(kV2ConnectionItem)->size(), 106u);
  keychain.fail(Operation::Write);
  EXPECT_EQ(store_v2_credentials(keychain, key, std::nullopt).error(), VaultError::Storage);
}

// Removing an item that is already gone still succeeds, so both forgets can be repeated. A remove
// failure reports Storage from either one.
TEST(Forget, RepeatableAndFailing) {
  MemoryKeychain keychain;
  keychain.put(kV2ConnectionItem, "anything");
  keychain.put(kLegacyRefreshTokenItem, kV1Token);
  keychain.put(kLegacyDeviceSeedItem, std::string(32, 's'));
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(forget_v2_connection(keychain));
    EXPECT_TRUE(forget_refresh_token_for_revoked_pairing(keychain));
  }
  EXPECT_FALSE(keychain.peek(kV2ConnectionItem));
  EXPECT_FALSE(keychain.peek(kLegacyRefreshTokenItem));
  EXPECT_TRUE(keychain.peek(kLegacyDeviceSeedItem));  // the v1 device seed is never deleted

  keychain.put(kV2ConnectionItem, "anything");
  keychain.fail(Operation::Remove);
  EXPECT_EQ(forget_v2_connection(keychain).error(), VaultError::Storage);
  EXPECT_EQ(forget_refresh_token_for_revoked_pairing(keychain).error(), VaultError::Storage);
}

// A stored legacy token must be exactly 51 bytes with the v1 prefix and a base64url body. Every
// invalid stored value, non-UTF-8 bytes included, reads as InvalidRefreshToken and is left stored.
TEST(LegacyRefreshToken, ReadTable) {
  struct Case {
    const char* name;
    std::string stored;
    bool valid;
  };
  const Case cases[] = {
      {"valid", kV1Token, true},
      {"52 bytes", kV1Token + "r", false},
      {"50 bytes", kV1Token.substr(1), false},
      {"v2 prefix", "vexa2_rt_" + std::string(42, 'r'), false},
      {"51 bytes not UTF-8", "vexa_rt_" + std::string(42, 'r') + "\xFF", false},
      {"padding", "vexa_rt_" + std::string(42, 'r') + "=", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryKeychain keychain;
    keychain.put(kLegacyRefreshTokenItem, c.stored);
    auto read = read_refresh_token_for_future_pairing(keychain);
    if (c.valid) {
      ASSERT_TRUE(read && read->has_value());
      EXPECT_EQ(**read, c.stored);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), VaultError::InvalidRefreshToken);
    }
    EXPECT_EQ(keychain.peek(kLegacyRefreshTokenItem), c.stored);  // kept in place
  }
}

// A missing item reads as success with no token.
TEST(LegacyRefreshToken, StoreReadMissingAndFailures) {
  MemoryKeychain keychain;
  auto missing = read_refresh_token_for_future_pairing(keychain);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  for (const std::string& bad : {kV1Token + "r", kV2Token.substr(0, 51), std::string()}) {
    EXPECT_EQ(store_refresh_token_for_future_pairing(keychain, bad).error(),
              VaultError::InvalidRefreshToken);
  }
  // Invalid tokens are rejected without any keychain call, so the count holds only the earlier
  // read.
  EXPECT_EQ(keychain.calls(), 1);  // only the read above

  ASSERT_TRUE(store_refresh_token_for_future_pairing(keychain, kV1Token));
  EXPECT_EQ(keychain.peek(kLegacyRefreshTokenItem), kV1Token);
  EXPECT_EQ(**read_refresh_token_for_future_pairing(keychain), kV1Token);

  // Read and write failures both map to Storage.
  keychain.fail(Operation::Read);
  EXPECT_EQ(read_refresh_token_for_future_pairing(keychain).error(), VaultError::Storage);
  keychain.fail(Operation::Write);
  EXPECT_EQ(store_refresh_token_for_future_pairing(keychain, kV1Token).error(),
            VaultError::Storage);
}

// Loading the key for signing needs an existing seed and reports Storage without creating one.
// Asking for the public key creates a 32-byte raw seed once, and later calls reuse it unchanged.
TEST(LegacyDeviceKey, CreatedOnceAndStable) {
  MemoryKeychain keychain;
  // Signing never creates a key.
  EXPECT_EQ(sign_challenge_base64url(keychain, kChallenge).error(), VaultError::Storage);
  EXPECT_EQ(load_legacy_device_signing_key(keychain).error(), VaultError::Storage);
  EXPECT_FALSE(keychain.peek(kLegacyDeviceSeedItem));

  auto first = device_public_key_base64url(keychain);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 43u);
  const auto seed = keychain.peek(kLegacyDeviceSeedItem);
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->size(), 32u);
  EXPECT_EQ(device_public_key_base64url(keychain), first);
  EXPECT_EQ(keychain.peek(kLegacyDeviceSeedItem), seed);

  // The signature verifies against the returned public key, and signing the same challenge twice
  // gives the same signature.
  auto signature = sign_challenge_base64url(keychain, kChallenge);
  ASSERT_TRUE(signature);
  expect_verifies(*first, kChallenge, signature->view());
  EXPECT_EQ(sign_challenge_base64url(keychain, kChallenge)->view(), signature->view());
}

// The seed item holds raw bytes rather than encoded text, and the public key is derived from those
// bytes directly, then compared as base64url.
TEST(LegacyDeviceKey, KnownSeedGivesRfc8032Key) {
  // RFC 8032, section 7.1, test 1.
  const std::vector<std::uint8_t> seed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60,
                                          0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
                                          0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19,
                                          0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  MemoryKeychain keychain;
  keychain.put(kLegacyDeviceSeedItem, std::string(seed.begin(), seed.end()));
  EXPECT_EQ(device_public_key_base64url(keychain),
            base64::encode_url(std::vector<std::uint8_t>{
                0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a}));
}

// A present seed of the wrong length, even an empty one, is InvalidKey rather than missing, and it
// is not replaced.
TEST(LegacyDeviceKey, BadSeedLengthIsLeftInPlace) {
  for (std::size_t size : {0u, 31u, 33u}) {
    MemoryKeychain keychain;
    const std::string seed(size, 'k');
    keychain.put(kLegacyDeviceSeedItem, seed);
    EXPECT_EQ(device_public_key_base64url(keychain).error(), VaultError::InvalidKey) << size;
    EXPECT_EQ(sign_challenge_base64url(keychain, kChallenge).error(), VaultError::InvalidKey);
    EXPECT_EQ(keychain.peek(kLegacyDeviceSeedItem), seed);
  }
}

// After a failing write no seed is kept. A failing read is not taken as absence, so no seed is
// created then either.
TEST(LegacyDeviceKey, KeychainFailures) {
  MemoryKeychain keychain;
  keychain.fail(Operation::Write);
  EXPECT_EQ(device_public_key_base64url(keychain).error(), VaultError::Storage);
  EXPECT_FALSE(keychain.peek(kLegacyDeviceSeedItem));
  keychain.fail(Operation::Write, false);
  keychain.fail(Operation::Read);
  EXPECT_EQ(device_public_key_base64url(keychain).error(), VaultError::Storage);
  EXPECT_FALSE(keychain.peek(kLegacyDeviceSeedItem));  // a read failure is not "missing"
}

// A challenge must be the canonical 43-character encoding of exactly 32 bytes. Anything else is
// refused by both signers before any keychain call.
TEST(Challenges, RefusedBeforeAnyKeychainAccess) {
  const std::string refused[] = {
      "",
      kChallenge.substr(0, 42) + "B",  // non-zero unused bits
      kChallenge + "A",                // 44 characters
      kChallenge + "=",                // padding
      kChallenge.substr(0, 42) + "+",  // outside the alphabet
      base64::encode_url(std::vector<std::uint8_t>(31, 1)),
      base64::encode_url(std::vector<std::uint8_t>(33, 1)),
  };
  for (const auto& challenge : refused) {
    MemoryKeychain keychain;
    EXPECT_EQ(sign_challenge_base64url(keychain, challenge).error(), VaultError::InvalidChallenge);
    EXPECT_EQ(sign_v2_challenge_base64url(keychain, challenge).error(),
              VaultError::InvalidChallenge);
    EXPECT_EQ(keychain.calls(), 0) << challenge;
  }
}

// Signing with no v2 record gives Storage and creates nothing. Asking for the public key creates a
// record holding a seed and an empty token.
TEST(V2DeviceKey, CreatedWithoutTokenAndUsedForSigning) {
  MemoryKeychain keychain;
  EXPECT_EQ(sign_v2_challenge_base64url(keychain, kChallenge).error(), VaultError::Storage);
  EXPECT_FALSE(keychain.peek(kV2ConnectionItem));

  auto public_key = v2_device_public_key_base64url(keychain);
  ASSERT_TRUE(public_key);
  EXPECT_EQ(public_key->size(), 43u);
  const auto record = keychain.peek(kV2ConnectionItem);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), 54u);
  EXPECT_TRUE(record->starts_with("vexa-v2:1:"));
  EXPECT_TRUE(record->ends_with(":"));
  EXPECT_EQ(has_valid_v2_refresh_token(keychain), false);
  EXPECT_EQ(v2_device_public_key_base64url(keychain), public_key);

  auto signature = sign_v2_challenge_base64url(keychain, kChallenge);
  ASSERT_TRUE(signature);
  expect_verifies(*public_key, kChallenge, signature->view());

  // A token added later keeps the identity.
  ASSERT_TRUE(store_v2_refresh_token(keychain, kV2Token));
  EXPECT_EQ(v2_device_public_key_base64url(keychain), public_key);
  expect_verifies(*public_key, kChallenge,
                  sign_v2_challenge_base64url(keychain, kChallenge)->view());

  // Forgetting the connection makes the next login create a new identity.
  ASSERT_TRUE(forget_v2_connection(keychain));
  // The removed record is replaced by a newly created seed, so the public key differs.
  auto renewed = v2_device_public_key_base64url(keychain);
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *public_key);
}

// A record whose token is invalid makes both the key and the signing calls fail with
// InvalidRefreshToken, and the record is left unchanged. A write failure during creation leaves no
// record at all.
TEST(V2DeviceKey, ErrorsPassThroughAndNothingIsRepaired) {
  MemoryKeychain keychain;
  keychain.put(kV2ConnectionItem, "vexa-v2:1:" + kSeedText + ":bad");
  EXPECT_EQ(v2_device_public_key_base64url(keychain).error(), VaultError::InvalidRefreshToken);
  EXPECT_EQ(sign_v2_challenge_base64url(keychain, kChallenge).error(),
            VaultError::InvalidRefreshToken);
  EXPECT_EQ(keychain.peek(kV2ConnectionItem), "vexa-v2:1:" + kSeedText + ":bad");

  MemoryKeychain failing;
  failing.fail(Operation::Write);
  EXPECT_EQ(v2_device_public_key_base64url(failing).error(), VaultError::Storage);
  EXPECT_FALSE(failing.peek(kV2ConnectionItem));
}

}  // namespace
}  // namespace zelvo::secure_vault
