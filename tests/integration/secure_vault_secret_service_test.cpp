// The vault against a real Secret Service (gnome-keyring on a private session bus, started by
// tests/integration/with-secret-service).

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.hpp"
#include "platform/secret_service_keychain.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::secure_vault {
namespace {

class VaultOnSecretService : public testing::Test {
 protected:
  void SetUp() override {
    // Without the wrapper these tests would write to the developer's own keyring.
    if (std::getenv("SECRET_SERVICE_TEST_PASSWORD") == nullptr) {
      GTEST_FAIL() << "run through tests/integration/with-secret-service";
    }
    // Each test starts from an empty vault; the device seed is never deleted by the vault itself.
    keychain.remove(kLegacyDeviceSeedItem);
    keychain.remove(kLegacyRefreshTokenItem);
    keychain.remove(kV2ConnectionItem);
  }
  platform::SecretServiceKeychain keychain;
};

TEST_F(VaultOnSecretService, DeviceKeysPersistAndSign) {
  const std::string challenge = base64::encode_url(std::vector<std::uint8_t>(32, 0));
  auto v1 = device_public_key_base64url(keychain);
  ASSERT_TRUE(v1);
  // The first call creates the seed, so the item exists by now.
  EXPECT_EQ(keychain.read_bytes(kLegacyDeviceSeedItem)->size(), 32u);  // raw bytes, any value
  // The same key comes back on a second call, so it is derived from the stored seed rather than
  // made anew.
  EXPECT_EQ(device_public_key_base64url(keychain), v1);
  // 86 unpadded base64url characters encode 64 bytes: 64 × 8 / 6 = 85.3, rounded up.
  EXPECT_EQ(sign_challenge_base64url(keychain, challenge)->size(), 86u);

  auto v2 = v2_device_public_key_base64url(keychain);
  ASSERT_TRUE(v2);
  EXPECT_EQ(keychain.read_text(kV2ConnectionItem)->size(), 54u);
  EXPECT_EQ(v2_device_public_key_base64url(keychain), v2);
  EXPECT_EQ(sign_v2_challenge_base64url(keychain, challenge)->size(), 86u);
}

// The vault's results are expected-of-optional, so the checks below test each layer in turn.
TEST_F(VaultOnSecretService, TokensStoreReplaceAndForget) {
  const std::string v2_token = "vexa2_rt_" + std::string(43, 'a');
  const std::string v2_rotated = "vexa2_rt_" + std::string(43, 'b');
  // The v2 device key is made first, so the connection item exists before tokens are stored in it.
  ASSERT_TRUE(v2_device_public_key_base64url(keychain));
  ASSERT_TRUE(store_v2_refresh_token(keychain, v2_token));
  // Storing a second token replaces the first: the load below must return the rotated one.
  ASSERT_TRUE(store_v2_refresh_token(keychain, v2_rotated));
  auto loaded = load_v2_credentials(keychain);
  ASSERT_TRUE(loaded && loaded->has_value() && (*loaded)->refresh_token);
  EXPECT_EQ(*(*loaded)->refresh_token, v2_rotated);

  const std::string v1_token = "vexa_rt_" + std::string(43, 'c');
  ASSERT_TRUE(store_refresh_token_for_future_pairing(keychain, v1_token));
  EXPECT_EQ(**read_refresh_token_for_future_pairing(keychain), v1_token);

  // Two rounds show that forgetting also succeeds when there is nothing left to forget.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(forget_v2_connection(keychain));
    EXPECT_TRUE(forget_refresh_token_for_revoked_pairing(keychain));
  }
  // After forgetting, a load succeeds with an empty optional, not an error.
  EXPECT_FALSE(load_v2_credentials(keychain)->has_value());
  EXPECT_FALSE(read_refresh_token_for_future_pairing(keychain)->has_value());
  EXPECT_EQ(has_valid_v2_refresh_token(keychain), false);
}

// A malformed item yields an error, and the vault leaves the item as it was, which the size checks
// at the end confirm.
TEST_F(VaultOnSecretService, MalformedItemsAreReportedAndKept) {
  const std::uint8_t not_utf8[] = {'v', 'e', 'x', 'a', 0xFF, 0x00};
  ASSERT_TRUE(keychain.write(kV2ConnectionItem, not_utf8));
  EXPECT_EQ(load_v2_credentials(keychain).error(), VaultError::Storage);
  // 31 bytes is one short of the 32 the seed needs.
  ASSERT_TRUE(keychain.write(kLegacyDeviceSeedItem, std::vector<std::uint8_t>(31, 0)));
  EXPECT_EQ(device_public_key_base64url(keychain).error(), VaultError::InvalidKey);
  EXPECT_EQ(keychain.read_bytes(kLegacyDeviceSeedItem)->size(), 31u);
  EXPECT_EQ(keychain.read_bytes(kV2ConnectionItem)->size(), sizeof not_utf8);
}

}  // namespace
}  // namespace zelvo::secure_vault
