#pragma once

// A test fixture for v1 operations: the loopback service with the v1 API, reached under the
// origin "https://localhost" through the client's test-only connect-to mapping, a keychain in
// memory, and the pairing state pointed at them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "common/desktop_doubles.hpp"
#include "common/fake_canary.hpp"
#include "pairing_client/pairing_client.hpp"
#include "platform/memory_keychain.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::testing {

// What a command answered, as one comparable text.
inline std::string text(const quorvane_client::CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}
inline std::string sentence_of(std::string_view sentence) {
  return "sentence: " + std::string(sentence);
}

class V1ServiceTest : public ::testing::Test {
 protected:
  FakeService service;
  FakeCanary fake{service};
  platform::MemoryKeychain keychain;
  RecordingBrowser browser;
  pairing_client::PairingTransportState state{keychain, browser, fake.settings()};

  std::optional<std::string> stored_token() {
    return keychain.peek(secure_vault::kLegacyRefreshTokenItem);
  }

  // A pairing made earlier: the device key and a refresh token in the keychain, the service
  // knowing both, and the status "paired" with `scopes` (also what later grants hold).
  void seed_pairing(std::optional<std::vector<std::string>> scopes = std::nullopt) {
    if (scopes) fake.scopes = std::move(*scopes);
    auto key = secure_vault::device_public_key_base64url(keychain);
    ASSERT_TRUE(key);
    fake.set_device_key(*key);
    const std::string token = FakeCanary::token("vexa_rt_");
    keychain.put(secure_vault::kLegacyRefreshTokenItem, token);
    fake.set_live_refresh_token(token);
    pairing_client::PairingTransportStatus paired;
    paired.pairing = pairing_client::PairingPhase::Paired;
    paired.browser = quorvane_client::BrowserPhase::Opened;
    paired.scopes = fake.scopes;
    state.set_status(paired);
  }

  std::size_t renewals() const { return service.requests_to(FakeCanary::kRefresh).size(); }

  // Every request but the token refreshes, in arrival order.
  std::vector<RecordedRequest> operation_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests()) {
      if (r.target != FakeCanary::kRefresh) out.push_back(std::move(r));
    }
    return out;
  }
};

}  // namespace zelvo::testing
