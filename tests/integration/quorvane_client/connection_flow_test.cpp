// The connection against a real HTTPS service on loopback: login by polling and by deep link,
// renewal, and the HTTP rules every exchange follows.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/json_writer.hpp"
#include "common/desktop_doubles.hpp"
#include "common/fake_quorvane.hpp"
#include "common/v2_service_test.hpp"
#include "platform/memory_keychain.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "quorvane_client/service_client.hpp"
#include "secure_vault/secure_vault.hpp"

namespace zelvo::quorvane_client {
namespace {

using namespace std::chrono_literals;
using platform::MemoryKeychain;
using testing::FakeQuorvane;
using testing::Reply;
using Json = nlohmann::ordered_json;

// The status while a login waits for browser approval; body() is its JSON text, compared with what
// the commands return.
const QuorvaneConnectionStatus kAuthorizing{ConnectionPhase::Authorizing, BrowserPhase::Opened, {}};
// The status that seed_connection leaves, which failed renewals below must keep unchanged.
const QuorvaneConnectionStatus kBootstrap{
    ConnectionPhase::Connected, BrowserPhase::Opened, {"desktop:bootstrap"}};

// Turns success and failure into one comparable string: the JSON text, or "sentence: " followed by
// the error text.
std::string text(const CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}

// Returns the top-level member names in document order, since ordered_json parsing keeps that
// order; the tests use it to check member order in request bodies, not just presence.
std::vector<std::string> member_names(const std::string& body) {
  std::vector<std::string> names;
  const Json parsed = Json::parse(body);
  for (auto it = parsed.begin(); it != parsed.end(); ++it)
    names.push_back(it.key());
  return names;
}

// A one-shot gate a service handler can wait on.
struct Gate {
  std::promise<void> opened;
  // Shared so any number of handlers can block on the same opening.
  std::shared_future<void> wait = opened.get_future().share();
  void open() { opened.set_value(); }
};

class ConnectionFlow : public testing::V2ServiceTest {};

TEST_F(ConnectionFlow, LoginCompletedByPolling) {
  // The fake answers the first two polls as still pending and approves on the third, matching the
  // three calls below.
  fake.polls_before_approval = 2;
  fake.scopes = {"desktop:bootstrap", "desktop:agent:full", "desktop:chat:write"};
  EXPECT_EQ(begin_quorvane_login(state, "main"), kAuthorizing.body());

  const auto authorization = fake.authorization();
  ASSERT_TRUE(authorization);
  // The opened URL is the service origin plus the approval path carrying this authorization's
  // request id and state, with delivery=poll.
  EXPECT_EQ(browser.opened(),
            std::vector<std::string>{service.origin() +
                                     "/autorizar-vexa?request=" + authorization->request_id +
                                     "&state=" + authorization->state + "&delivery=poll"});
  // The start request lists its members in this fixed order, sends JSON with the desktop
  // User-Agent, and carries no Authorization header.
  const auto start = service.requests_to(FakeQuorvane::kStart).at(0);
  EXPECT_EQ(member_names(start.body),
            (std::vector<std::string>{"protocol", "deviceName", "platform", "clientVersion",
                                      "supportsApprovalPolling", "codeChallenge", "state",
                                      "devicePublicKey"}));
  EXPECT_EQ(Json::parse(start.body)["deviceName"], "Vexa Desktop");
  EXPECT_EQ(start.header("User-Agent"), "VexaDesktop/2.4.22");
  EXPECT_EQ(start.header("Accept"), "application/json");
  EXPECT_EQ(start.header("Content-Type"), "application/json");
  EXPECT_FALSE(start.header("Authorization"));

  EXPECT_EQ(complete_quorvane_browser_approval(state, "main"), kAuthorizing.body());
  EXPECT_EQ(complete_quorvane_browser_approval(state, "main"), kAuthorizing.body());
  EXPECT_EQ(text(complete_quorvane_browser_approval(state, "main")),
            R"({"connection":"connected","browser":"opened","scopes":)"
            R"(["desktop:bootstrap","desktop:agent:full","desktop:chat:write"]})");
  // The refresh token issued with the grant is what the keychain now holds.
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
  EXPECT_EQ(fake.refused(), 0);
  EXPECT_EQ(member_names(service.requests_to(FakeQuorvane::kCompleteApproved).at(0).body),
            (std::vector<std::string>{"requestId", "state", "codeVerifier", "challengeSignature"}));

  // The authorization is used up: another poll fails and changes nothing.
  EXPECT_EQ(text(complete_quorvane_browser_approval(state, "main")),
            "sentence: não foi possível confirmar a conexão segura agora");
  EXPECT_EQ(state.status().connection, ConnectionPhase::Connected);
  // Four approval calls were made but only three requests were counted, so the failing fourth call
  // sent nothing.
  EXPECT_EQ(service.requests_to(FakeQuorvane::kCompleteApproved).size(), 3u);
}

TEST_F(ConnectionFlow, SecondLoginStartWhilePendingSendsNothing) {
  // The first start sends its request and opens the browser; the second only reports the
  // authorizing status.
  ASSERT_TRUE(state.begin_login());
  EXPECT_EQ(begin_quorvane_login(state, "main"), kAuthorizing.body());
  EXPECT_EQ(service.requests_to(FakeQuorvane::kStart).size(), 1u);
  EXPECT_EQ(browser.opened().size(), 1u);
}

TEST_F(ConnectionFlow, LoginCompletedByDeepLinkThenTheSameLinkAgain) {
  fake.scopes = {"desktop:history:read"};
  ASSERT_TRUE(state.begin_login());
  const std::string link = fake.link();
  // The deep link completes through kComplete with an authorization code rather than through
  // polling, then stores the token, shows one notice and shows the window once.
  process_quorvane_deep_link(desktop, state, link);
  const QuorvaneConnectionStatus connected{
      ConnectionPhase::Connected, BrowserPhase::Opened, {"desktop:history:read"}};
  EXPECT_EQ(state.status(), connected);
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
  const testing::Notice connected_notice{"Zelvo Bot conectado",
                                         "Este computador está conectado à sua conta Zelvo Bot."};
  EXPECT_EQ(desktop.notices(), std::vector{connected_notice});
  EXPECT_EQ(desktop.windows_shown(), 1);
  EXPECT_EQ(member_names(service.requests_to(FakeQuorvane::kComplete).at(0).body),
            (std::vector<std::string>{"requestId", "authorizationCode", "state", "codeVerifier",
                                      "challengeSignature"}));

  // Nothing is pending any more and the status is not "authorizing": dropped silently.
  process_quorvane_deep_link(desktop, state, link);
  EXPECT_EQ(state.status(), connected);
  EXPECT_EQ(desktop.notices().size(), 1u);
  EXPECT_EQ(service.requests_to(FakeQuorvane::kComplete).size(), 1u);
}

// The second hand-over waits for the first and then finds the sign-in done: no "failed" in
// between, nothing sent, nothing told twice.
TEST_F(ConnectionFlow, SameLinkTwiceWhileTheFirstIsStillCompleting) {
  ASSERT_TRUE(state.begin_login());
  // The fake holds its kComplete answer so the first hand-over stays inside the completion while
  // the second arrives.
  auto held = fake.hold_next(FakeQuorvane::kComplete);
  const std::string link = fake.link();
  std::thread first([&] { process_quorvane_deep_link(desktop, state, link); });
  ASSERT_TRUE(held->reached());
  std::thread second([&] { process_quorvane_deep_link(desktop, state, link); });
  // Waits up to about 20 s for the second thread to queue on completion_lock; two contenders means
  // it is waiting behind the first, not finished.
  for (int i = 0; i < 20000 && state.completion_lock.contenders() < 2; ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(state.completion_lock.contenders(), 2u);
  // While the first completion is held, the status must still read authorizing and not failed.
  EXPECT_EQ(state.status(), kAuthorizing);
  held->release();
  first.join();
  second.join();

  EXPECT_EQ(state.status().connection, ConnectionPhase::Connected);
  const auto notices = desktop.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Zelvo Bot conectado");
  EXPECT_EQ(desktop.windows_shown(), 1);
  // The second hand-over found the sign-in done, so only one completion request, one notice and
  // one window appear.
  EXPECT_EQ(service.requests_to(FakeQuorvane::kComplete).size(), 1u);
}

TEST_F(ConnectionFlow, LinkWithAnotherStateFailsQuietlyAndSpendsTheAuthorization) {
  ASSERT_TRUE(state.begin_login());
  // A link whose state differs from the pending one fails before anything is sent and gives no
  // notice or window.
  process_quorvane_deep_link(desktop, state, fake.link(testing::random_url_text()));
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  EXPECT_TRUE(desktop.notices().empty());
  EXPECT_EQ(desktop.windows_shown(), 0);
  // The mismatched link also spent the pending authorization, so polling afterwards has nothing to
  // complete.
  EXPECT_EQ(state.complete_browser_approval(), std::unexpected(PairingError::PreconditionFailed));
  EXPECT_TRUE(service.requests_to(FakeQuorvane::kComplete).empty());
  EXPECT_TRUE(service.requests_to(FakeQuorvane::kCompleteApproved).empty());
}

// A failed login must not leave its authorization behind, or "log in again" would be dead.
TEST_F(ConnectionFlow, FailedLoginCanBeStartedAgain) {
  browser.set_launches(false);
  // The start request is still sent before the browser refuses; it is counted among the three
  // below.
  EXPECT_EQ(text(begin_quorvane_login(state, "main")),
            "sentence: não foi possível abrir a conexão segura com sua conta Zelvo Bot");
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());

  browser.set_launches(true);
  // A lowercase tokenType makes the grant invalid, so this approval fails and stores no token.
  fake.edit_grant = [](Json& grant) { grant["tokenType"] = "bearer"; };
  EXPECT_EQ(begin_quorvane_login(state, "main"), kAuthorizing.body());
  EXPECT_EQ(text(complete_quorvane_browser_approval(state, "main")),
            "sentence: não foi possível confirmar a conexão segura agora");
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  EXPECT_FALSE(stored_token());

  fake.edit_grant = nullptr;
  EXPECT_EQ(begin_quorvane_login(state, "main"), kAuthorizing.body());
  // Each of the three attempts sent its own start, showing that neither failure left a pending
  // authorization that would short-circuit the next start.
  EXPECT_EQ(service.requests_to(FakeQuorvane::kStart).size(), 3u);
  ASSERT_TRUE(state.complete_browser_approval());
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

TEST_F(ConnectionFlow, StartAnswerMustNameThisAuthorizationOnTheApprovalPage) {
  using Edit = std::function<void(Json&, const FakeQuorvane::Authorization&)>;
  // Sets a fixed query, ignoring this authorization's values.
  auto path = [](std::string query) {
    return [query](Json& answer, const FakeQuorvane::Authorization&) {
      answer["approvalPath"] = "/autorizar-vexa?" + query;
    };
  };
  struct Case {
    std::string what;
    Edit edit;
    bool accepted;
  };
  // REQ and STATE stand for this authorization's values.
  auto with_ids = [](std::string query) {
    return [query](Json& answer, const FakeQuorvane::Authorization& a) {
      std::string q = query;
      q.replace(q.find("REQ"), 3, a.request_id);
      if (auto at = q.find("STATE"); at != std::string::npos) q.replace(at, 5, a.state);
      answer["approvalPath"] = "/autorizar-vexa?" + q;
    };
  };
  // Accepted cases show that pair order is free, delivery may be absent, and escapes are decoded
  // before comparing; rejected cases cover a delivery other than poll, extra pairs, a missing
  // state, a foreign request, fragments, other paths or hosts, altered request ids or challenges,
  // and an empty or missing expiry, while an expiry that is not a time still passes.
  const Case cases[] = {
      {"as sent", nullptr, true},
      {"state first, no delivery", with_ids("state=STATE&request=REQ"), true},
      {"delivery first", with_ids("delivery=poll&state=STATE&request=REQ"), true},
      {"delivery push", with_ids("request=REQ&state=STATE&delivery=push"), false},
      // The pairs are read decoded.
      {"delivery escaped", with_ids("request=REQ&state=STATE&delivery=%70oll"), true},
      {"delivery push escaped", with_ids("request=REQ&state=STATE&delivery=%70ush"), false},
      {"fourth pair", with_ids("request=REQ&state=STATE&delivery=poll&x=1"), false},
      {"state missing", with_ids("request=REQ&delivery=poll"), false},
      {"another request", path("request=vexa2_da_" + std::string(43, 'x') + "&state=s"), false},
      {"fragment",
       [](Json& answer, const FakeQuorvane::Authorization&) {
         answer["approvalPath"] = answer["approvalPath"].get<std::string>() + "#x";
       },
       false},
      {"another path",
       [](Json& answer, const FakeQuorvane::Authorization&) {
         std::string p = answer["approvalPath"];
         answer["approvalPath"] = "/autorizar" + p.substr(p.find('?'));
       },
       false},
      {"another host",
       [](Json& answer, const FakeQuorvane::Authorization&) {
         answer["approvalPath"] = "//evil.example" + answer["approvalPath"].get<std::string>();
       },
       false},
      {"request id 51",
       [](Json& answer, const FakeQuorvane::Authorization& a) {
         answer["requestId"] = a.request_id.substr(0, 51);
       },
       false},
      {"request id of another kind",
       [](Json& answer, const FakeQuorvane::Authorization& a) {
         answer["requestId"] = "vexa2_dc_" + a.request_id.substr(9);
       },
       false},
      {"challenge 44",
       [](Json& answer, const FakeQuorvane::Authorization& a) {
         answer["serverChallenge"] = a.server_challenge + "A";
       },
       false},
      {"challenge with +",
       [](Json& answer, const FakeQuorvane::Authorization& a) {
         answer["serverChallenge"] = "+" + a.server_challenge.substr(1);
       },
       false},
      {"empty expiry",
       [](Json& answer, const FakeQuorvane::Authorization&) { answer["expiresAt"] = ""; }, false},
      {"expiry not a time",
       [](Json& answer, const FakeQuorvane::Authorization&) { answer["expiresAt"] = "soon"; },
       true},
      {"expiry missing",
       [](Json& answer, const FakeQuorvane::Authorization&) { answer.erase("expiresAt"); }, false},
  };
  for (const Case& c : cases) {
    // A fresh state per case, because an accepted case leaves a pending authorization and a second
    // start on the same state would send nothing.
    QuorvaneConnectionState fresh{keychain, browser, fake.settings()};
    fake.edit_start = c.edit;
    const auto begun = fresh.begin_login();
    EXPECT_EQ(begun.has_value(), c.accepted) << c.what;
    EXPECT_EQ(fresh.status(), c.accepted ? kAuthorizing : QuorvaneConnectionStatus::failed())
        << c.what;
    if (!c.accepted) {
      // Every rejected start answer is reported as InvalidData and leaves the failed status.
      EXPECT_EQ(begun.error(), PairingError::InvalidData) << c.what;
    }
  }
}

// The browser opens the approval URL's text as the service wrote it: escapes of unreserved
// characters stay escaped.
TEST_F(ConnectionFlow, ApprovalPageOpensWithItsEscapesAsWritten) {
  fake.edit_start = [](Json& answer, const FakeQuorvane::Authorization& a) {
    answer["approvalPath"] =
        "/autorizar-vexa?%72equest=" + a.request_id + "&state=" + a.state + "&delivery=%70oll";
  };
  EXPECT_EQ(begin_quorvane_login(state, "main"), kAuthorizing.body());
  const auto a = fake.authorization();
  ASSERT_TRUE(a);
  // The browser receives the path exactly as the service wrote it, escapes intact, not a
  // re-encoded form.
  EXPECT_EQ(browser.opened(),
            std::vector<std::string>{service.url("/autorizar-vexa?%72equest=" + a->request_id +
                                                 "&state=" + a->state + "&delivery=%70oll")});
}

TEST_F(ConnectionFlow, ChallengeWithStrayBitsIsAcceptedButCannotBeSigned) {
  fake.edit_start = [](Json& answer, const FakeQuorvane::Authorization&) {
    // 43 characters, the length the start check accepts; the "challenge 44" case shows one more
    // character is refused.
    answer["serverChallenge"] = std::string(42, 'A') + "B";
  };
  ASSERT_TRUE(state.begin_login());
  // Signing fails before the approval request, so nothing is sent and the status stays
  // authorizing.
  EXPECT_EQ(state.complete_browser_approval(), std::unexpected(PairingError::VaultFailure));
  EXPECT_EQ(state.status(), kAuthorizing);
  EXPECT_TRUE(service.requests_to(FakeQuorvane::kCompleteApproved).empty());
}

TEST_F(ConnectionFlow, GrantThatCannotBeStoredLeavesThePollsStranded) {
  ASSERT_TRUE(state.begin_login());
  keychain.fail(MemoryKeychain::Operation::Write);
  // The approval succeeded remotely but could not be stored; the status stays authorizing, yet the
  // authorization is already spent, so the next poll has nothing to use.
  EXPECT_EQ(state.complete_browser_approval(), std::unexpected(PairingError::VaultFailure));
  EXPECT_EQ(state.status(), kAuthorizing);
  EXPECT_EQ(state.complete_browser_approval(), std::unexpected(PairingError::PreconditionFailed));
}

TEST_F(ConnectionFlow, RefreshPublishesTheGrantedScopesAndRotatesTheToken) {
  seed_connection();
  // Granted scopes are published as given, in order and with the duplicate kept.
  fake.scopes = {"desktop:agent:full", "desktop:bootstrap", "desktop:agent:full"};
  const std::string presented = fake.live_refresh_token();
  EXPECT_EQ(text(refresh_quorvane_connection(state, "main")),
            R"({"connection":"connected","browser":"opened","scopes":)"
            R"(["desktop:agent:full","desktop:bootstrap","desktop:agent:full"]})");
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
  // The refresh token was rotated: the stored one is new and differs from the one presented.
  EXPECT_NE(stored_token(), presented);
  EXPECT_EQ(fake.refused(), 0);  // the signature over the token's digest verified

  const auto refresh = service.requests_to(FakeQuorvane::kRefresh).at(0);
  EXPECT_EQ(member_names(refresh.body),
            (std::vector<std::string>{"refreshToken", "refreshSignature", "clientVersion"}));
  EXPECT_EQ(Json::parse(refresh.body)["refreshToken"], presented);
  const auto names = refresh.header_names();
  const auto accept = std::ranges::find(names, "Accept");
  const auto content_type = std::ranges::find(names, "Content-Type");
  // accept < content_type holds only if Accept was found, and the second clause requires
  // Content-Type to be found, so both headers must be present with Accept first.
  EXPECT_TRUE(accept < content_type && content_type != names.end());
}

TEST_F(ConnectionFlow, RefreshOutcomesByServiceAnswer) {
  struct Case {
    std::string what;
    Reply reply;
    std::string answer;
    QuorvaneConnectionStatus after;
  };
  const std::string sentence = "sentence: não foi possível atualizar sua conexão agora";
  // Only a 404 fails the connection, and the command then answers with the failed status itself;
  // 401, 500, redirects and non-JSON keep the connection and answer with the sentence.
  const Case cases[] = {
      {"revoked", Reply::json(404, "{}"),
       R"({"connection":"failed","browser":"notOpened","scopes":[]})",
       QuorvaneConnectionStatus::failed()},
      {"unauthorized", Reply::json(401, "{}"), sentence, kBootstrap},
      {"server error", Reply::json(500, "{}"), sentence, kBootstrap},
      {"redirect", Reply::redirect(301, "https://localhost:1/api/desktop/v2/token/refresh"),
       sentence, kBootstrap},
      {"not json", Reply::json(200, "<html>"), sentence, kBootstrap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryKeychain fresh_keychain;
    testing::FakeService fresh_service;
    FakeQuorvane fresh_fake{fresh_service};
    // Each case has its own keychain, service and fake, so request counts and stored records start
    // empty.
    QuorvaneConnectionState fresh{fresh_keychain, browser, fresh_fake.settings()};
    std::array<std::uint8_t, 32> seed{};
    // Stores credentials for restore_local_state to read back, giving the kBootstrap status the
    // non-revoked cases must keep.
    ASSERT_TRUE(secure_vault::store_v2_credentials(
        fresh_keychain, crypto::SigningKey::from_seed(seed), FakeQuorvane::token("vexa2_rt_")));
    // Snapshot of the stored record; no outcome, revocation included, may change it.
    const auto record = fresh_keychain.peek(secure_vault::kV2ConnectionItem);
    fresh.restore_local_state();
    fresh_fake.intercept = [&](const testing::RecordedRequest&) { return c.reply; };

    EXPECT_EQ(text(refresh_quorvane_connection(fresh, "main")), c.answer);
    EXPECT_EQ(fresh.status(), c.after);
    EXPECT_EQ(fresh_keychain.peek(secure_vault::kV2ConnectionItem), record);
    // Exactly one request per case: no retry, and the redirect is not followed.
    EXPECT_EQ(fresh_service.requests().size(), 1u);
  }
}

// The command's own "failed" after a revoked renewal drops the pending authorization too: a
// login that stored one after the renewal had failed the connection must not keep it, or every
// later login start would answer at once without opening anything.
TEST_F(ConnectionFlow, RevokedRefreshDropsAnAuthorizationStoredMeanwhile) {
  seed_connection();
  auto authorization = [](std::string_view request_id) {
    return PendingAuthorization{std::string(request_id), SecretString(std::string(43, 's')),
                                SecretString(std::string(43, 'v')), std::string(43, 'c')};
  };
  auto pending = [&] {
    // An empty result from with counts as still pending, so the wait loop below cannot end early.
    return state.pending_authorization
        .with([](std::optional<PendingAuthorization>& slot) { return slot.has_value(); })
        .value_or(true);
  };
  // One stored before the refresh: the renewal's own failure drops it, which shows when the
  // renewal has reached its "failed".
  state.pending_authorization.with(
      [&](std::optional<PendingAuthorization>& slot) { slot = authorization("older"); });
  Gate answer_now;
  // Holds the refresh answer until the test opens the gate, then revokes with 404.
  fake.intercept = [&](const testing::RecordedRequest&) -> std::optional<Reply> {
    answer_now.wait.wait_for(10s);
    return Reply::json(404, "{}");
  };

  auto refreshed = std::async(std::launch::async,
                              [&] { return text(refresh_quorvane_connection(state, "main")); });
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  {
    // Holding the status lock keeps the command from writing any status until the login below
    // has stored its authorization (begin_login's step 7, done here directly).
    auto held = state.connection_status.lock();
    answer_now.open();
    // Waits up to about 10 s for the renewal's own failure to drop "older" while the status lock
    // is held.
    for (int i = 0; i < 2000 && pending(); ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(pending());
    state.pending_authorization.with(
        [&](std::optional<PendingAuthorization>& slot) { slot = authorization("newer"); });
  }
  // Once the lock is released the command writes failed and also drops "newer", as the checks
  // after this show.
  EXPECT_EQ(refreshed.get(), R"({"connection":"failed","browser":"notOpened","scopes":[]})");
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  EXPECT_FALSE(pending());

  // So the next login starts afresh.
  fake.intercept = nullptr;
  EXPECT_EQ(begin_quorvane_login(state, "main"), kAuthorizing.body());
  // Exactly one start request in this test shows the login actually started instead of answering
  // from a leftover authorization.
  EXPECT_EQ(service.requests_to(FakeQuorvane::kStart).size(), 1u);
}

TEST_F(ConnectionFlow, GrantFailingValidationKeepsTheStoredToken) {
  seed_connection();
  const auto before = stored_token();
  // Each grant breaks one rule: lowercase tokenType, a scope outside the accepted set, a miscased
  // scope, or a refresh token with the access-token prefix.
  for (auto edit : std::vector<std::function<void(Json&)>>{
           [](Json& g) { g["tokenType"] = "bearer"; },
           [](Json& g) { g["scopes"] = {"desktop:context:read"}; },
           [](Json& g) { g["scopes"] = {"Desktop:chat:write"}; },
           [](Json& g) { g["refreshToken"] = "vexa2_at_" + std::string(43, 'a'); },
       }) {
    fake.edit_grant = edit;
    EXPECT_EQ(state.renew_access_serialized(), std::unexpected(PairingError::InvalidData));
    // Resets the fake to the token still stored, so the next renewal presents a token the fake
    // accepts.
    fake.set_live_refresh_token(*before);
  }
  EXPECT_EQ(stored_token(), before);
  EXPECT_EQ(state.status(), kBootstrap);
}

TEST_F(ConnectionFlow, RotatedTokenThatCannotBeStoredEndsTheConnection) {
  seed_connection();
  keychain.fail(MemoryKeychain::Operation::Write);
  EXPECT_EQ(state.renew_access_serialized(), std::unexpected(PairingError::VaultFailure));
  // After the rotated token cannot be written, the stored connection item is gone and the status
  // is failed.
  EXPECT_FALSE(keychain.peek(secure_vault::kV2ConnectionItem));
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  keychain.fail(MemoryKeychain::Operation::Write, false);
  // With writes allowed again, renewal still fails with VaultFailure and sends nothing, leaving
  // one refresh request in total.
  EXPECT_EQ(state.renew_access_serialized(), std::unexpected(PairingError::VaultFailure));
  EXPECT_EQ(service.requests_to(FakeQuorvane::kRefresh).size(), 1u);
}

TEST_F(ConnectionFlow, ConcurrentRenewalsReachTheServiceInArrivalOrder) {
  seed_connection();
  Gate gate;
  std::atomic<bool> held{false};
  fake.intercept = [&](const testing::RecordedRequest&) -> std::optional<Reply> {
    // Only the first request waits at the gate; held turns true there, so later requests get the
    // fake's normal answer.
    if (!held.exchange(true)) gate.wait.wait_for(10s);
    return std::nullopt;
  };
  std::vector<std::string> first_presented = {fake.live_refresh_token()};
  auto renew = [&] {
    auto access = state.renew_access_serialized();
    return access ? std::string(access->access_token.view()) : std::string("failed");
  };
  auto a = std::async(std::launch::async, renew);
  ASSERT_TRUE(service.wait_for_requests(1, 10s));
  auto b = std::async(std::launch::async, renew);
  // Waits up to about 5 s each for b and then c to queue on refresh_lock, so their arrival order
  // is fixed before the gate opens.
  for (int i = 0; i < 1000 && state.refresh_lock.contenders() < 2; ++i)
    std::this_thread::sleep_for(5ms);
  auto c = std::async(std::launch::async, renew);
  for (int i = 0; i < 1000 && state.refresh_lock.contenders() < 3; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(state.refresh_lock.contenders(), 3u);
  gate.open();

  const std::vector<std::string> got = {a.get(), b.get(), c.get()};
  // Results in a, b, c order equal the fake's issued tokens in order, so renewals ran one at a
  // time in arrival order.
  EXPECT_EQ(got, fake.issued_access_tokens());
  EXPECT_EQ(fake.refused(), 0);  // each presented the token the one before it stored
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

TEST_F(ConnectionFlow, AnswerCapIsExactlyTheLimit) {
  seed_connection();
  const std::string grant = R"({"tokenType":"Bearer","accessToken":"vexa2_at_)" +
                            std::string(43, 'a') + R"(","refreshToken":"vexa2_rt_)" +
                            std::string(43, 'b') + R"(","scopes":[]})";
  // Pads the grant with trailing spaces to an exact byte length; size must not be below the
  // grant's length.
  auto padded = [&](std::size_t size) { return grant + std::string(size - grant.size(), ' '); };

  // 131073 bytes is one over the cap and refused as InvalidData; 131072 is accepted, so the cap is
  // inclusive.
  answer_refresh_with(Reply::json(200, padded(131073)));
  EXPECT_EQ(state.renew_access_serialized(), std::unexpected(PairingError::InvalidData));
  answer_refresh_with(Reply::json(200, padded(131072)));
  auto access = state.renew_access_serialized();
  ASSERT_TRUE(access);
  EXPECT_EQ(access->access_token.view(), "vexa2_at_" + std::string(43, 'a'));
  EXPECT_EQ(stored_token(), "vexa2_rt_" + std::string(43, 'b'));
}

TEST_F(ConnectionFlow, StalledAnswersAreCutByTheTimeOut) {
  EXPECT_EQ(ServiceSettings::built_in().default_timeout, 15s);
  ServiceSettings quick = fake.settings();
  // Both replies stall for 60 s, so finishing well under that shows the 3 s timeout cut them,
  // whether the stall comes before the status line or mid-body.
  quick.default_timeout = 3s;  // the stalls below last until the service stops
  QuorvaneConnectionState impatient{keychain, browser, quick};
  seed_connection();
  impatient.restore_local_state();

  Reply before_headers = Reply::json(200, "{}");
  before_headers.delay_before_status = 60s;
  Reply mid_body =
      Reply::streamed({{0ms, R"({"tokenType":)"}, {60s, R"("Bearer"})"}}, "application/json");
  for (const Reply& reply : {before_headers, mid_body}) {
    answer_refresh_with(reply);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(impatient.renew_access_serialized(), std::unexpected(PairingError::RequestFailed));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  }
  // Timed-out renewals report RequestFailed without changing the connection status.
  EXPECT_EQ(impatient.status(), kBootstrap);
}

TEST_F(ConnectionFlow, PathOffTheAllowListSendsNothing) {
  auto client = QuorvaneClient::create(fake.settings());
  ASSERT_TRUE(client);
  const SecretString token("vexa2_at_" + std::string(43, 'a'));
  // Both paths are refused with PreconditionFailed before anything is sent, so the service records
  // no request.
  EXPECT_EQ(client->get_json<Json>("/api/desktop/v2/admin", token),
            std::unexpected(PairingError::PreconditionFailed));
  EXPECT_EQ(client->get_json<Json>("/api/desktop/v2/chat/history", token),
            std::unexpected(PairingError::PreconditionFailed));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace zelvo::quorvane_client
