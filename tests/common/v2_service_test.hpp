#pragma once

// A test fixture for v2 operations: the loopback service with its authorization endpoints, a
// keychain in memory, and the connection state pointed at them. Waits between attempts are
// recorded instead of slept.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/desktop_doubles.hpp"
#include "common/fake_quorvane.hpp"
#include "platform/memory_keychain.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::testing {

class V2ServiceTest : public ::testing::Test {
 protected:
  FakeService service;
  FakeQuorvane fake{service};
  platform::MemoryKeychain keychain;
  RecordingBrowser browser;
  RecordingDesktop desktop;
  quorvane_client::QuorvaneConnectionState state{keychain, browser, settings()};

  // The settings the state was built with: the fake's, with recorded waits.
  quorvane_client::ServiceSettings settings() {
    quorvane_client::ServiceSettings s = fake.settings();
    s.sleep = [this](std::chrono::milliseconds duration) {
      std::lock_guard hold(sleeps_mutex_);
      sleeps_.push_back(duration);
    };
    return s;
  }

  // A second state over the same keychain whose settings `edit` changed (a short chat time
  // limit, say), restored from the keychain like the first.
  quorvane_client::QuorvaneConnectionState& state_with(
      const std::function<void(quorvane_client::ServiceSettings&)>& edit) {
    quorvane_client::ServiceSettings s = settings();
    edit(s);
    edited_state_.emplace(keychain, browser, std::move(s));
    edited_state_->restore_local_state();
    return *edited_state_;
  }

  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard hold(sleeps_mutex_);
    return sleeps_;
  }

  std::optional<std::string> stored_token() {
    auto credentials = secure_vault::load_v2_credentials(keychain);
    if (!credentials || !*credentials || !(*credentials)->refresh_token) return std::nullopt;
    return std::string((*credentials)->refresh_token->view());
  }

  // A connection made earlier: the record is in the keychain, the service knows the key, and
  // the status reads connected. Later renewals grant `scopes` when given, else fake.scopes.
  void seed_connection(std::optional<std::vector<std::string>> scopes = std::nullopt) {
    if (scopes) fake.scopes = std::move(*scopes);
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x42);
    const auto key = crypto::SigningKey::from_seed(seed);
    const std::string token = FakeQuorvane::token("vexa2_rt_");
    ASSERT_TRUE(secure_vault::store_v2_credentials(keychain, key, token));
    fake.set_device_key(base64::encode_url(key.public_key()));
    fake.set_live_refresh_token(token);
    state.restore_local_state();
    ASSERT_EQ(state.status().connection, quorvane_client::ConnectionPhase::Connected);
  }

  // Token refreshes the service received.
  std::size_t renewals() const { return service.requests_to(FakeQuorvane::kRefresh).size(); }

  // Every request but the token refreshes, in arrival order.
  std::vector<RecordedRequest> operation_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests()) {
      if (r.target != FakeQuorvane::kRefresh) out.push_back(std::move(r));
    }
    return out;
  }

  void answer_refresh_with(Reply reply) {
    fake.intercept = [reply](const RecordedRequest& request) -> std::optional<Reply> {
      if (request.target == FakeQuorvane::kRefresh) return reply;
      return std::nullopt;
    };
  }

 private:
  std::optional<quorvane_client::QuorvaneConnectionState> edited_state_;
  std::mutex sleeps_mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace zelvo::testing
