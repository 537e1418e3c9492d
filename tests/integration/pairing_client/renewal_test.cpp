// The signed v1 renewal against a real HTTPS service on loopback: what reaches the service, what
// the keychain holds after each outcome, serialized renewals and a forget during a renewal.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_canary.hpp"
#include "common/v1_service_test.hpp"
#include "pairing_client/v1_client.hpp"
#include "platform/memory_keychain.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::pairing_client {
namespace {

using namespace std::chrono_literals;
using platform::MemoryKeychain;
using testing::FakeCanary;
using testing::RecordedRequest;
using testing::Reply;
using Json = nlohmann::ordered_json;

class Renewal : public testing::V1ServiceTest {
 protected:
  void SetUp() override { seed_pairing(); }

  PairingResult<EphemeralAccess> renew() {
    auto client = V1Client::create(V1ClientKind::TextChat, state.service());
    if (!client) return std::unexpected(client.error());
    return state.renew_access(*client);
  }

  void answer_refresh_with(Reply reply) {
    fake.intercept = [reply](const RecordedRequest& request) -> std::optional<Reply> {
      if (request.target == FakeCanary::kRefresh) return reply;
      return std::nullopt;
    };
  }
};

TEST_F(Renewal, RotatesTheStoredTokenAndHandsOutTheAccess) {
  const std::string presented = *stored_token();
  auto access = renew();
  ASSERT_TRUE(access);
  EXPECT_EQ(access->scopes, fake.scopes);
  EXPECT_TRUE(access->access_token.view().starts_with("vexa_at_"));
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
  EXPECT_NE(stored_token(), presented);

  const auto request = service.requests_to(FakeCanary::kRefresh).at(0);
  const Json body = Json::parse(request.body);
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body.begin().key(), "refreshToken");
  EXPECT_EQ(body["refreshToken"], presented);
  EXPECT_EQ(body["refreshSignature"].get<std::string>().size(), 86u);
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_EQ(fake.refused(), 0);
}

TEST_F(Renewal, WithoutAStoredTokenNothingIsSent) {
  ASSERT_TRUE(keychain.remove(secure_vault::kLegacyRefreshTokenItem));
  EXPECT_EQ(renew().error(), PairingError::VaultFailure);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Renewal, TheClientMustAdmitTheRefreshPath) {
  auto pairing = V1Client::create(V1ClientKind::Pairing, state.service());
  ASSERT_TRUE(pairing);
  EXPECT_EQ(state.renew_access(*pairing).error(), PairingError::PreconditionFailed);
  EXPECT_TRUE(service.requests().empty());
  auto timeline = V1Client::create(V1ClientKind::ContextRead, state.service());
  ASSERT_TRUE(timeline);
  EXPECT_TRUE(state.renew_access(*timeline));
}

// Outcomes that leave the stored token as it was.
TEST_F(Renewal, RefusedOrUnreadableAnswersKeepTheToken) {
  const std::string stored = *stored_token();
  Json grant = fake.grant_json();
  std::string oversized = grant.dump();
  oversized.resize(65537, ' ');
  Reply cut = Reply::json(200, grant.dump());
  cut.cut_after = 10;
  Reply stalled = Reply::json(200, grant.dump());
  stalled.delay_before_status = 60s;  // answered only when the service stops
  Json extra_scope = grant;
  extra_scope["scopes"].push_back("desktop:agent:full");
  Json no_expiry = grant;
  no_expiry.erase("refreshTokenExpiresAt");
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"401", Reply::json(401, "{}")},
      {"404", Reply::json(404, "{}")},
      {"500", Reply::json(500, "{}")},
      {"302", Reply::redirect(302, "https://localhost/elsewhere")},
      {"over the cap", Reply::json(200, oversized)},
      {"cut mid-body", cut},
      {"stalled", stalled},
      {"not a grant", Reply::json(200, R"({"tokenType":"Bearer"})")},
      {"v2 scope", Reply::json(200, extra_scope.dump())},
      {"no refresh expiry", Reply::json(200, no_expiry.dump())},
      {"trailing text", Reply::json(200, grant.dump() + "x")},
  };
  auto settings = fake.settings();
  settings.timeout = 3s;  // one a loaded machine meets for the answers that do come
  PairingTransportState quick{keychain, browser, settings};
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    answer_refresh_with(reply);
    auto client = V1Client::create(V1ClientKind::TextChat, quick.service());
    ASSERT_TRUE(client);
    const auto access = quick.renew_access(*client);
    ASSERT_FALSE(access);
    const bool data = name == "over the cap" || name == "not a grant" || name == "v2 scope" ||
                      name == "no refresh expiry" || name == "trailing text";
    EXPECT_EQ(access.error(), data ? PairingError::InvalidData : PairingError::RequestFailed);
    EXPECT_EQ(stored_token(), stored);
  }
  // The redirect target was never asked for.
  EXPECT_TRUE(service.requests_to("/elsewhere").empty());
  EXPECT_EQ(service.requests_to(FakeCanary::kRefresh).size(), cases.size());
}

TEST_F(Renewal, AnAnswerOfExactlyTheCapIsRead) {
  std::string body = fake.grant_json().dump();
  body.resize(65536, ' ');
  answer_refresh_with(Reply::json(200, body));
  EXPECT_TRUE(renew());
}

TEST_F(Renewal, ATokenThatCannotBeStoredIsDeleted) {
  keychain.fail(MemoryKeychain::Operation::Write);
  EXPECT_EQ(renew().error(), PairingError::VaultFailure);
  keychain.fail(MemoryKeychain::Operation::Write, false);
  EXPECT_FALSE(stored_token());
  EXPECT_EQ(renew().error(), PairingError::VaultFailure);
  EXPECT_EQ(renewals(), 1u);
}

// Two renewals started together reach the service one after the other, the second presenting
// the token the first stored; unserialized, one of them would present a spent token.
TEST_F(Renewal, ConcurrentRenewalsAreSerialized) {
  std::atomic<int> arrivals{0};
  fake.intercept = [&](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.target != FakeCanary::kRefresh) return std::nullopt;
    if (arrivals++ == 0) {
      // Hold the first until the second is waiting for its turn.
      for (int i = 0; i < 500 && state.refresh_lock.contenders() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
      }
    }
    return std::nullopt;
  };
  auto first = std::async(std::launch::async, [&] { return renew(); });
  ASSERT_TRUE(service.wait_for_requests(1, 5s));
  auto second = std::async(std::launch::async, [&] { return renew(); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());

  const auto refreshes = service.requests_to(FakeCanary::kRefresh);
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_NE(Json::parse(refreshes[0].body)["refreshToken"],
            Json::parse(refreshes[1].body)["refreshToken"]);
  EXPECT_EQ(fake.refused(), 0);
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

// A forget that reported success while a renewal was out stays forgotten.
TEST_F(Renewal, AForgetDuringARenewalStaysForgotten) {
  fake.intercept = [&](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.target == FakeCanary::kRefresh) {
      EXPECT_TRUE(state.forget_local_pairing());
    }
    return std::nullopt;
  };
  EXPECT_EQ(testing::text(read_unified_history(state, "main")),
            testing::sentence_of("não foi possível atualizar o histórico unificado agora"));
  EXPECT_FALSE(stored_token());
  EXPECT_EQ(state.status().pairing, PairingPhase::NotConnected);
  EXPECT_TRUE(service.requests_to(FakeCanary::kTimeline).empty());
}

// A redemption that stored a new pairing's token while a renewal of the old one was out keeps
// its token.
TEST_F(Renewal, ARedemptionDuringARenewalKeepsItsToken) {
  state.set_status({});
  ASSERT_TRUE(state.begin_canary_pairing());
  std::optional<std::string> redeemed;
  std::atomic<bool> once{false};
  fake.intercept = [&](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.target == FakeCanary::kRefresh && !once.exchange(true)) {
      const std::string presented = Json::parse(request.body)["refreshToken"];
      EXPECT_TRUE(state.redeem_canary_pairing());
      redeemed = stored_token();
      // The service still takes the old pairing's token and rotates it.
      fake.set_live_refresh_token(presented);
    }
    return std::nullopt;
  };
  EXPECT_EQ(renew().error(), PairingError::VaultFailure);
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(stored_token(), redeemed);
}

}  // namespace
}  // namespace zelvo::pairing_client
