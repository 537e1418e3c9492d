// The older pairing against a real HTTPS service on loopback: start, approval page, redemption,
// capability refresh and forgetting, with the status each step leaves and the requests it sends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_canary.hpp"
#include "common/v1_service_test.hpp"
#include "pairing_client/pairing_client.hpp"
#include "platform/memory_keychain.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::pairing_client {
namespace {

using platform::MemoryKeychain;
using testing::FakeCanary;
using testing::sentence_of;
using testing::text;
using Json = nlohmann::ordered_json;

// A status is compared as exact JSON text, so member order, nulls and empty arrays all count.
constexpr std::string_view kFresh =
    R"({"transport":"persistentReady","pairing":"notConnected","confirmationCode":null,)"
    R"("expiresAt":null,"browser":"notOpened","scopes":[]})";
// This is the same as kFresh except that pairing reads failed; a failure keeps no code or expiry.
constexpr std::string_view kFailed =
    R"({"transport":"persistentReady","pairing":"failed","confirmationCode":null,)"
    R"("expiresAt":null,"browser":"notOpened","scopes":[]})";
// This is the status after the fake's default start answer. browser stays notOpened until
// open_canary_approval succeeds.
constexpr std::string_view kAwaiting =
    R"({"transport":"persistentReady","pairing":"awaitingApproval","confirmationCode":)"
    R"("ABCD-EF23","expiresAt":"2026-12-13T10:10:00Z","browser":"notOpened","scopes":[]})";
constexpr std::string_view kAwaitingOpened =
    R"({"transport":"persistentReady","pairing":"awaitingApproval","confirmationCode":)"
    R"("ABCD-EF23","expiresAt":"2026-12-13T10:10:00Z","browser":"opened","scopes":[]})";

// Each command has its own failure sentence, which tests compare through sentence_of.
constexpr std::string_view kStartFailed = "não foi possível iniciar o vínculo do canário";
constexpr std::string_view kRedeemFailed =
    "a aprovação ainda não foi concluída ou o pedido expirou";
constexpr std::string_view kRefreshFailed = "não foi possível atualizar sua conexão agora";
constexpr std::string_view kOpenFailed = "não foi possível abrir a aprovação no navegador";
constexpr std::string_view kForgetFailed = "não foi possível limpar o vínculo local do cofre";

// A paired status reads browser opened and lists the scopes in the order given, serialized by the
// same JSON library as the client.
std::string paired(const std::vector<std::string>& scopes) {
  return R"({"transport":"persistentReady","pairing":"paired","confirmationCode":null,)"
         R"("expiresAt":null,"browser":"opened","scopes":)" +
         Json(scopes).dump() + "}";
}

// ordered_json keeps the order of the parsed text, so this list checks the member order the client
// wrote, not only which members are present.
std::vector<std::string> member_names(const std::string& body) {
  std::vector<std::string> names;
  const Json parsed = Json::parse(body);
  for (auto it = parsed.begin(); it != parsed.end(); ++it)
    names.push_back(it.key());
  return names;
}

// There is no SetUp, so each test starts unpaired with an empty status.
class PairingFlow : public testing::V1ServiceTest {};

TEST_F(PairingFlow, FreshStateReadsNotConnected) {
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFresh);
}

TEST_F(PairingFlow, WholePairingStoresTheToken) {
  EXPECT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  const auto pairing = fake.pairing();
  ASSERT_TRUE(pairing);

  // The start carries no Authorization because no token exists yet. devicePublicKey must match the
  // key the vault keeps in the keychain.
  const auto start = service.requests_to(FakeCanary::kStart).at(0);
  EXPECT_EQ(member_names(start.body),
            (std::vector<std::string>{"protocol", "deviceName", "platform", "clientVersion",
                                      "verifierCommitment", "devicePublicKey"}));
  EXPECT_EQ(start.header("User-Agent"), "VexaDesktop/2.4.22");
  EXPECT_EQ(start.header("Host"), "localhost");
  EXPECT_EQ(start.header("Accept"), "application/json");
  EXPECT_EQ(start.header("Content-Type"), "application/json");
  EXPECT_FALSE(start.header("Authorization"));
  EXPECT_EQ(Json::parse(start.body)["devicePublicKey"],
            *secure_vault::device_public_key_base64url(keychain));

  EXPECT_EQ(text(open_canary_approval(state, "main")), kAwaitingOpened);
  // The approval URL is the service origin followed by the approvalPath from the start answer.
  EXPECT_EQ(browser.opened(),
            std::vector<std::string>{"https://localhost/parear-dispositivo?request=" +
                                     pairing->request_id});

  // Redemption sends requestId, verifier and challengeSignature without Authorization.
  // fake.refused() of 0 shows the fake accepted every check.
  EXPECT_EQ(text(redeem_canary_pairing(state, "main")), paired(fake.scopes));
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
  const auto redeem = service.requests_to(FakeCanary::kRedeem).at(0);
  EXPECT_EQ(member_names(redeem.body),
            (std::vector<std::string>{"requestId", "verifier", "challengeSignature"}));
  EXPECT_FALSE(redeem.header("Authorization"));
  EXPECT_EQ(fake.refused(), 0);

  // Single use: nothing is pending any more, so nothing is sent and the status stays.
  EXPECT_EQ(text(redeem_canary_pairing(state, "main")), sentence_of(kRedeemFailed));
  // The second redeem sent nothing, so there is still only one redeem request.
  EXPECT_EQ(service.requests_to(FakeCanary::kRedeem).size(), 1u);
  EXPECT_EQ(text(pairing_transport_status(state, "main")), paired(fake.scopes));
  // Opening the approval fails too, since no pending pairing remains.
  EXPECT_EQ(text(open_canary_approval(state, "main")), sentence_of(kOpenFailed));
}

TEST_F(PairingFlow, StartingAgainWhileACodeIsShownAnswersTheSameCode) {
  EXPECT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  // The held pairing answers the second start without a request, so only one request is sent in
  // all.
  EXPECT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(PairingFlow, EachStartCarriesTheSameKeyAndANewCommitment) {
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  // forget_local_pairing drops the pending pairing, so the second start is sent. The device key
  // survives the forget, while the verifier commitment is new each time.
  ASSERT_TRUE(state.forget_local_pairing());
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  const auto starts = service.requests_to(FakeCanary::kStart);
  ASSERT_EQ(starts.size(), 2u);
  const Json first = Json::parse(starts[0].body);
  const Json second = Json::parse(starts[1].body);
  EXPECT_EQ(first["devicePublicKey"], second["devicePublicKey"]);
  EXPECT_NE(first["verifierCommitment"], second["verifierCommitment"]);
}

TEST_F(PairingFlow, ARefusedRedemptionConsumesThePairing) {
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  fake.intercept = [](const testing::RecordedRequest& r) -> std::optional<testing::Reply> {
    // A 409 on redeem drops the pending pairing and sets the status to failed. The retry and the
    // open that follow send nothing more.
    if (r.target == FakeCanary::kRedeem) return testing::Reply::json(409, "{}");
    return std::nullopt;
  };
  EXPECT_EQ(text(redeem_canary_pairing(state, "main")), sentence_of(kRedeemFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFailed);
  EXPECT_EQ(text(redeem_canary_pairing(state, "main")), sentence_of(kRedeemFailed));
  EXPECT_EQ(text(open_canary_approval(state, "main")), sentence_of(kOpenFailed));
  EXPECT_EQ(service.requests_to(FakeCanary::kRedeem).size(), 1u);
  EXPECT_FALSE(stored_token());

  // A new start begins afresh.
  fake.intercept = nullptr;
  // With the intercept cleared, a start from the failed state succeeds with a fresh pairing.
  EXPECT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
}

TEST_F(PairingFlow, ARedemptionWhoseTokenCannotBeStoredFails) {
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  // The redeemed token cannot be written, so the redemption fails and the status reads failed.
  keychain.fail(MemoryKeychain::Operation::Write);
  EXPECT_EQ(text(redeem_canary_pairing(state, "main")), sentence_of(kRedeemFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFailed);
}

TEST_F(PairingFlow, AnInvalidGrantFailsTheRedemption) {
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  // The grant names a scope outside the v1 set, so it is refused before anything is stored.
  fake.edit_grant = [](Json& grant) { grant["scopes"] = {"desktop:agent:full"}; };
  EXPECT_EQ(text(redeem_canary_pairing(state, "main")), sentence_of(kRedeemFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFailed);
  EXPECT_FALSE(stored_token());
}

// Start answers that break a rule: the start fails, the status reads "failed", nothing is
// pending, and the next start runs afresh.
TEST_F(PairingFlow, StartAnswersThatBreakARuleFail) {
  // Each case edits the fake's start answer. The edit receives the pairing the fake created, so
  // paths can be built on its real request id.
  struct Case {
    std::string name;
    std::function<void(Json&, const FakeCanary::Pairing&)> edit;
  };
  // A second opaque id with the same prefix, used below to show the approval path may name an id
  // other than requestId.
  const std::string other_id = FakeCanary::token("vexa_pr_");
  // The rejected codes show a code must be a string of 9 bytes, four characters, a dash and four
  // more, upper-case and without 0 or 1. Since request ids of 50 and 52 are refused, the real id
  // is 51 long; likewise a challenge of 42 shows the real one is 43.
  const std::vector<Case> cases = {
      {"lower-case code", [](Json& a, auto&) { a["confirmationCode"] = "abcd-EF23"; }},
      {"code with 0", [](Json& a, auto&) { a["confirmationCode"] = "AB0D-EF23"; }},
      {"code with 1", [](Json& a, auto&) { a["confirmationCode"] = "AB1D-EF23"; }},
      {"no dash", [](Json& a, auto&) { a["confirmationCode"] = "ABCDXEF23"; }},
      {"8 bytes", [](Json& a, auto&) { a["confirmationCode"] = "ABCD-EF2"; }},
      {"10 bytes", [](Json& a, auto&) { a["confirmationCode"] = "ABCD-EF234"; }},
      {"second query pair",
       [](Json& a, auto& p) {
         // The approval path must be relative, hold exactly one request query pair, and have no
         // trailing slash or fragment.
         a["approvalPath"] = "/parear-dispositivo?request=" + p.request_id + "&x=1";
       }},
      {"trailing slash",
       [](Json& a, auto& p) {
         a["approvalPath"] = "/parear-dispositivo/?request=" + p.request_id;
       }},
      {"fragment",
       [](Json& a, auto& p) {
         a["approvalPath"] = "/parear-dispositivo?request=" + p.request_id + "#x";
       }},
      {"other host",
       [](Json& a, auto& p) {
         a["approvalPath"] = "https://evil.example/parear-dispositivo?request=" + p.request_id;
       }},
      {"request not an opaque id",
       [](Json& a, auto&) { a["approvalPath"] = "/parear-dispositivo?request=abc"; }},
      {"request id of 50", [](Json& a, auto& p) { a["requestId"] = p.request_id.substr(0, 50); }},
      {"request id of 52", [](Json& a, auto& p) { a["requestId"] = p.request_id + "A"; }},
      {"request id of another kind",
       [](Json& a, auto& p) { a["requestId"] = "vexa_at_" + p.request_id.substr(8); }},
      {"challenge of 42",
       [](Json& a, auto& p) { a["serverChallenge"] = p.server_challenge.substr(1); }},
      {"expiry without T", [](Json& a, auto&) { a["expiresAt"] = "2026-12-13 10:10:00Z"; }},
      {"expiry missing", [](Json& a, auto&) { a.erase("expiresAt"); }},
      {"code a number", [](Json& a, auto&) { a["confirmationCode"] = 1234; }},
  };
  // After each failure the status reads failed and nothing is pending, so the open fails and the
  // next case's start runs afresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.edit_start = c.edit;
    EXPECT_EQ(text(begin_canary_pairing(state, "main")), sentence_of(kStartFailed));
    EXPECT_EQ(text(pairing_transport_status(state, "main")), kFailed);
    EXPECT_EQ(text(open_canary_approval(state, "main")), sentence_of(kOpenFailed));
  }
  // No rejected start ever reached the browser.
  EXPECT_TRUE(browser.opened().empty());

  // Accepted: every upper-case letter, and a request id other than requestId.
  fake.edit_start = [&](Json& a, auto&) {
    a["confirmationCode"] = "IOZZ-A2B9";
    a["approvalPath"] = "/parear-dispositivo?request=" + other_id;
  };
  const auto started = begin_canary_pairing(state, "main");
  // If the start fails, started.error() is printed.
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["confirmationCode"], "IOZZ-A2B9");
  ASSERT_TRUE(open_canary_approval(state, "main"));
  EXPECT_EQ(browser.opened().back(), "https://localhost/parear-dispositivo?request=" + other_id);
}

TEST_F(PairingFlow, StartAnswersOverTheirCapAreRefused) {
  // The answer padded with white space to exactly 65536 bytes, then one more.
  for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
    SCOPED_TRACE(size);
    // Without this forget, the second size would be answered from the pairing held by the first
    // and nothing would be sent.
    ASSERT_TRUE(state.forget_local_pairing());
    fake.intercept = [&](const testing::RecordedRequest& r) -> std::optional<testing::Reply> {
      if (r.target != FakeCanary::kStart) return std::nullopt;
      std::string body =
          Json{{"requestId", FakeCanary::token("vexa_pr_")},
               {"approvalPath", "/parear-dispositivo?request=" + FakeCanary::token("vexa_pr_")},
               {"confirmationCode", "ABCD-EF23"},
               {"serverChallenge", testing::random_url_text()},
               {"expiresAt", "2026-12-13T10:10:00Z"}}
              .dump();
      // resize pads with spaces up to size, so the JSON stays valid and only the length changes:
      // 65536 is accepted and 65537 refused.
      body.resize(size, ' ');
      return testing::Reply::json(200, body);
    };
    const auto result = begin_canary_pairing(state, "main");
    if (size == 65536) {
      EXPECT_TRUE(result) << result.error();
    } else {
      EXPECT_EQ(text(result), sentence_of(kStartFailed));
    }
  }
}

TEST_F(PairingFlow, ADeviceKeyThatCannotBeMadeFailsTheStart) {
  // The device key is created with a keychain write. When the write fails, the start fails before
  // any request is sent.
  keychain.fail(MemoryKeychain::Operation::Write);
  EXPECT_EQ(text(begin_canary_pairing(state, "main")), sentence_of(kStartFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFailed);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(PairingFlow, CapabilityRefreshReplacesTheScopes) {
  // The seeded grant holds only bootstrap and the fake now grants two scopes. The refresh replaces
  // the status scopes, rotates the token, and renews exactly once.
  seed_pairing(std::vector<std::string>{"desktop:bootstrap"});
  fake.scopes = {"desktop:chat:write", "desktop:context:read"};
  EXPECT_EQ(text(refresh_connection_capabilities(state, "main")), paired(fake.scopes));
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
  EXPECT_EQ(renewals(), 1u);
}

TEST_F(PairingFlow, CapabilityRefreshNeedsAPairing) {
  // While the pairing only awaits approval there is no token, so the refresh fails without a
  // renewal and the status stays unchanged.
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  EXPECT_EQ(text(refresh_connection_capabilities(state, "main")), sentence_of(kRefreshFailed));
  EXPECT_EQ(renewals(), 0u);
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kAwaiting);
}

TEST_F(PairingFlow, AFailedCapabilityRefreshLeavesTheStatus) {
  seed_pairing(std::vector<std::string>{"desktop:bootstrap"});
  const std::string before = *stored_token();
  fake.set_live_refresh_token(FakeCanary::token("vexa_rt_"));  // the service answers 401
  // The refused renewal leaves both the paired status and the stored token as they were.
  EXPECT_EQ(text(refresh_connection_capabilities(state, "main")), sentence_of(kRefreshFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), paired({"desktop:bootstrap"}));
  EXPECT_EQ(stored_token(), before);
}

TEST_F(PairingFlow, ForgetDropsThePendingPairingAndTheTokenButKeepsTheKey) {
  seed_pairing();
  // set_status({}) clears the seeded paired status so the start can go out, while the seeded token
  // stays in the keychain for the forget to remove.
  state.set_status({});
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  // kLegacyDeviceSeedItem holds the device key, and the forget must leave it exactly as it was.
  const auto key = keychain.peek(secure_vault::kLegacyDeviceSeedItem);
  EXPECT_EQ(text(forget_local_pairing(state, "main")), kFresh);
  EXPECT_FALSE(stored_token());
  EXPECT_EQ(keychain.peek(secure_vault::kLegacyDeviceSeedItem), key);
  EXPECT_EQ(text(open_canary_approval(state, "main")), sentence_of(kOpenFailed));
  // Nothing stored: still a success.
  EXPECT_EQ(text(forget_local_pairing(state, "main")), kFresh);
  // Only the start reached the service; forgetting stays local.
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(PairingFlow, AForgetTheKeychainRefusesChangesNothing) {
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  // When the keychain remove fails, the forget reports failure and the pending pairing is kept, so
  // the open still succeeds.
  keychain.fail(MemoryKeychain::Operation::Remove);
  EXPECT_EQ(text(forget_local_pairing(state, "main")), sentence_of(kForgetFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kAwaiting);
  EXPECT_EQ(text(open_canary_approval(state, "main")), kAwaitingOpened);
}

TEST_F(PairingFlow, ABrowserThatWillNotOpenLeavesTheStatus) {
  ASSERT_EQ(text(begin_canary_pairing(state, "main")), kAwaiting);
  // The browser refuses to launch, so the open fails and browser stays notOpened.
  browser.set_launches(false);
  EXPECT_EQ(text(open_canary_approval(state, "main")), sentence_of(kOpenFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kAwaiting);
}

TEST_F(PairingFlow, APoisonedStatusLockReadsFailedAndDropsWrites) {
  // With the status lock poisoned, reads give failed and writes are dropped. The start still
  // succeeds and holds a pending pairing, and the open returns the failed status it reads.
  state.pairing_status.poison_for_testing();
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFailed);
  ASSERT_TRUE(begin_canary_pairing(state, "main"));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFailed);
  // The pairing is pending all the same, and the chat gates read "failed".
  EXPECT_EQ(text(open_canary_approval(state, "main")), kFailed);
  EXPECT_EQ(text(send_text_message(state, "main", "oi")),
            sentence_of("conecte sua conta Zelvo Bot antes de enviar uma mensagem"));
}

TEST_F(PairingFlow, PoisonedPairingLocksRefuseWithoutSending) {
  // With the pending slot poisoned, start, redeem and open refuse without touching the status.
  // Forget still succeeds.
  state.pending_pairing.poison_for_testing();
  EXPECT_EQ(text(begin_canary_pairing(state, "main")), sentence_of(kStartFailed));
  EXPECT_EQ(text(redeem_canary_pairing(state, "main")), sentence_of(kRedeemFailed));
  EXPECT_EQ(text(open_canary_approval(state, "main")), sentence_of(kOpenFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFresh);
  // Forgetting goes on past a poisoned slot.
  EXPECT_EQ(text(forget_local_pairing(state, "main")), kFresh);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(PairingFlow, APoisonedFlagLockRefusesTheStart) {
  // With the start flag poisoned, the start is refused before any request and the status stays
  // fresh.
  state.start_in_progress.poison_for_testing();
  EXPECT_EQ(text(begin_canary_pairing(state, "main")), sentence_of(kStartFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFresh);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(PairingFlow, APendingSlotPoisonedWhileStartingFailsTheStart) {
  fake.intercept = [&](const testing::RecordedRequest&) -> std::optional<testing::Reply> {
    // The slot is poisoned while the start request is out, and the fake then answers as usual.
    state.pending_pairing.poison_for_testing();
    return std::nullopt;
  };
  EXPECT_EQ(text(begin_canary_pairing(state, "main")), sentence_of(kStartFailed));
  EXPECT_EQ(text(pairing_transport_status(state, "main")), kFailed);
  // The flag is cleared even on this failure, so it does not block later starts.
  EXPECT_EQ(*state.start_in_progress.lock(), false);
}

// Every command refuses another window with its own sentence, before any lock, keychain call or
// request.
TEST_F(PairingFlow, EveryCommandRefusesAnotherWindow) {
  // Seeding a pairing means any command that passed the window check could act. Labels "avatar",
  // "" and "Main" are all refused, so only the exact lower-case "main" is admitted.
  seed_pairing();
  const int keychain_calls = keychain.calls();
  VexaDesktopMediaInput attachment{"a.png", "image/png", {1}};
  const std::vector<std::pair<CommandResult, std::string_view>> cases = {
      {pairing_transport_status(state, "avatar"), "janela não autorizada a consultar o vínculo"},
      {open_canary_approval(state, "avatar"), "janela não autorizada a abrir a aprovação"},
      {forget_local_pairing(state, "avatar"), "janela não autorizada a esquecer o vínculo"},
      {begin_canary_pairing(state, "avatar"), "janela não autorizada a iniciar o vínculo"},
      {redeem_canary_pairing(state, "avatar"), "janela não autorizada a concluir o vínculo"},
      {refresh_connection_capabilities(state, ""), "janela não autorizada a atualizar capacidades"},
      {read_unified_history(state, "Main"),
       "janela não autorizada a consultar o histórico unificado"},
      {send_text_message(state, "avatar", "oi"), "janela não autorizada a enviar mensagem"},
      {send_message_with_media(state, "avatar", "oi", {attachment}),
       "janela não autorizada a enviar mídia"},
  };
  for (const auto& [result, expected] : cases) {
    EXPECT_EQ(text(result), sentence_of(expected));
  }
  // The unchanged keychain call count and the unrotated token show that no command got past its
  // window check.
  EXPECT_EQ(keychain.calls(), keychain_calls);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

}  // namespace
}  // namespace zelvo::pairing_client
