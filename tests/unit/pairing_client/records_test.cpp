// The v1 records and rules without a network: origin and allow-lists, the token grant, the
// pairing start answer and approval page, the context timeline, and the status as JSON.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "common/desktop_doubles.hpp"
#include "pairing_client/context_timeline.hpp"
#include "pairing_client/pairing_flow.hpp"
#include "pairing_client/v1_client.hpp"
#include "platform/memory_keychain.hpp"

namespace zelvo::pairing_client {
namespace {

using Json = nlohmann::ordered_json;

// Only a lower-case https scheme with a host passes, with no port or the default 443 and at most a
// bare trailing slash. A path, query, fragment, user info, other port, other scheme or missing
// scheme gives PreconditionFailed.
TEST(CanonicalOrigin, AdmitsOnlyAnHttpsHost) {
  for (std::string_view good : {"https://canary.zelvo-bot.example", "https://localhost",
                                "https://localhost/", "https://localhost:443"}) {
    EXPECT_TRUE(canonical_origin(good)) << good;
  }
  for (std::string_view bad :
       {"http://localhost", "https://localhost:8443", "https://localhost/api",
        "https://localhost?x=1", "https://localhost#x", "https://user@localhost", "localhost", "",
        "https://", "HTTPS://localhost"}) {
    EXPECT_EQ(canonical_origin(bad).error(), PairingError::PreconditionFailed) << bad;
  }
}

// The built-in settings pass canonical_origin, carry no PEM roots, have no connect_to entries and
// use a 15-second timeout.
TEST(BuiltInSettings, NameAnHttpsOriginWithoutAPort) {
  const auto settings = PairingServiceSettings::built_in();
  EXPECT_TRUE(canonical_origin(settings.origin));
  EXPECT_FALSE(settings.trusted_roots_pem);
  EXPECT_TRUE(settings.connect_to.empty());
  EXPECT_EQ(settings.timeout, std::chrono::seconds(15));
}

// Each client kind has its own path allow-list. Pairing reaches only its own paths. The context
// reader reaches refresh and the timeline. Text chat reaches refresh, the chat stream and media
// upload. endpoint joins the origin with an allowed path.
TEST(AllowLists, EachClientAdmitsOnlyItsPaths) {
  PairingServiceSettings settings;
  settings.origin = "https://localhost";
  const auto client = [&](V1ClientKind kind) { return *V1Client::create(kind, settings); };
  const V1Client pairing = client(V1ClientKind::Pairing);
  const V1Client timeline = client(V1ClientKind::ContextRead);
  const V1Client chat = client(V1ClientKind::TextChat);

  EXPECT_EQ(*pairing.endpoint(paths::kPairingStart),
            "https://localhost/api/desktop/v1/pairing/start");
  EXPECT_TRUE(pairing.endpoint(paths::kPairingRedeem));
  EXPECT_FALSE(pairing.endpoint(paths::kTokenRefresh));
  EXPECT_TRUE(timeline.endpoint(paths::kTokenRefresh));
  EXPECT_TRUE(timeline.endpoint(paths::kContextTimeline));
  EXPECT_FALSE(timeline.endpoint(paths::kChatStream));
  EXPECT_TRUE(chat.endpoint(paths::kTokenRefresh));
  EXPECT_TRUE(chat.endpoint(paths::kChatStream));
  EXPECT_TRUE(chat.endpoint(paths::kMediaUpload));
  EXPECT_EQ(chat.endpoint(paths::kContextTimeline).error(), PairingError::PreconditionFailed);
  // Paths match exactly, so a trailing slash, a query, a change of case or a protocol-relative
  // path is refused.
  for (std::string_view bad : {"/api/desktop/v1/chat/stream/", "/api/desktop/v1/chat/stream?x",
                               "/API/desktop/v1/chat/stream", "//evil.example/x"}) {
    EXPECT_FALSE(chat.endpoint(bad)) << bad;
  }
}

// A grant that passes every rule. It has Bearer, two 51-character tokens (an eight-character
// prefix plus 43 characters), expiry stamps of 20 and 24 characters, and one scope.
TokenGrantResponse grant() {
  return {"Bearer",
          SecretString("vexa_at_" + std::string(43, 'A')),
          "2026-12-13T10:15:00Z",
          SecretString("vexa_rt_" + std::string(42, 'b') + "-"),
          "2027-03-13T10:00:00.000Z",
          {"desktop:chat:write"}};
}

// Each case edits one member of the valid grant and expects the whole grant to pass or fail.
TEST(TokenGrant, RulesOfEveryMember) {
  EXPECT_TRUE(validate_token_grant(grant()));
  struct Case {
    std::string name;
    std::function<void(TokenGrantResponse&)> edit;
    bool valid;
  };
  // Scopes must be a non-empty list of the five known lower-case names, and a duplicate, unknown
  // name or capitalised name fails. Each token needs its own prefix and exactly 51 characters,
  // with + and / refused. Expiry stamps must be 20 to 40 characters with a T separator and an
  // upper-case Z, and a numeric offset fails; the same rule applies to both expiry members.
  const std::vector<Case> cases = {
      {"all five scopes",
       [](auto& g) {
         g.scopes = {"desktop:bootstrap", "desktop:chat:read", "desktop:chat:write",
                     "desktop:media:write", "desktop:context:read"};
       },
       true},
      {"scope twice",
       [](auto& g) {
         g.scopes = {"desktop:chat:write", "desktop:chat:write"};
       },
       false},
      {"six scopes",
       [](auto& g) {
         g.scopes = {"desktop:bootstrap",   "desktop:chat:read",    "desktop:chat:write",
                     "desktop:media:write", "desktop:context:read", "desktop:bootstrap"};
       },
       false},
      {"no scope", [](auto& g) { g.scopes.clear(); }, false},
      {"v2 scope", [](auto& g) { g.scopes.push_back("desktop:agent:full"); }, false},
      {"capitalised scope", [](auto& g) { g.scopes = {"Desktop:chat:write"}; }, false},
      {"bearer in lower case", [](auto& g) { g.token_type = "bearer"; }, false},
      {"access token with the refresh prefix",
       [](auto& g) { g.access_token = SecretString("vexa_rt_" + std::string(43, 'A')); }, false},
      {"access token of 50",
       [](auto& g) { g.access_token = SecretString("vexa_at_" + std::string(42, 'A')); }, false},
      {"access token of 52",
       [](auto& g) { g.access_token = SecretString("vexa_at_" + std::string(44, 'A')); }, false},
      {"access token with +",
       [](auto& g) { g.access_token = SecretString("vexa_at_+" + std::string(42, 'A')); }, false},
      {"access token with /",
       [](auto& g) { g.access_token = SecretString("vexa_at_/" + std::string(42, 'A')); }, false},
      {"v2 refresh token",
       [](auto& g) { g.refresh_token = SecretString("vexa2_rt_" + std::string(43, 'A')); }, false},
      {"expiry of 20", [](auto& g) { g.access_token_expires_at = "2026-12-13T10:15:00Z"; }, true},
      {"expiry of 40",
       [](auto& g) {
         // The 20 characters up to the dot, 19 zeros and Z make 40, the longest allowed. Twenty
         // zeros make 41, which fails.
         g.access_token_expires_at = "2026-12-13T10:15:00." + std::string(19, '0') + "Z";
       },
       true},
      {"expiry of 19", [](auto& g) { g.access_token_expires_at = "2026-12-13T10:15:0Z"; }, false},
      {"expiry of 41",
       [](auto& g) {
         g.refresh_token_expires_at = "2026-12-13T10:15:00." + std::string(20, '0') + "Z";
       },
       false},
      {"expiry without T", [](auto& g) { g.refresh_token_expires_at = "2026-12-13 10:15:00Z"; },
       false},
      {"lower-case z", [](auto& g) { g.refresh_token_expires_at = "2026-12-13T10:15:00z"; }, false},
      {"numeric offset", [](auto& g) { g.refresh_token_expires_at = "2026-12-13T10:15:00+00:00"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenGrantResponse g = grant();
    c.edit(g);
    EXPECT_EQ(validate_token_grant(g), c.valid);
  }
}

// Decoding accepts the object form by member name, which tolerates the unknown "extra" member. It
// also accepts the array form with the six values in declared order. A missing member fails.
TEST(TokenGrant, ReadsObjectsAndArraysStrictly) {
  const std::string access = "vexa_at_" + std::string(43, 'A');
  const std::string refresh = "vexa_rt_" + std::string(43, 'B');
  Json object = {{"tokenType", "Bearer"},
                 {"accessToken", access},
                 {"accessTokenExpiresAt", "2026-12-13T10:15:00Z"},
                 {"refreshToken", refresh},
                 {"refreshTokenExpiresAt", "2027-03-13T10:00:00Z"},
                 {"scopes", {"desktop:chat:write"}},
                 {"extra", 1}};
  EXPECT_TRUE(json::decode_text<TokenGrantResponse>(object.dump()));
  // ordered_json keeps insertion order, so skipping "extra" leaves the six values in their
  // positional order.
  Json array = Json::array();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() != "extra") array.push_back(it.value());
  }
  EXPECT_TRUE(json::decode_text<TokenGrantResponse>(array.dump()));
  object.erase("refreshTokenExpiresAt");
  EXPECT_FALSE(json::decode_text<TokenGrantResponse>(object.dump()));
}

// A code is four upper-case characters, a dash, then four more. 0 and 1 are refused while I, O, 2
// and 9 pass. An opaque id needs the same eight-character prefix as the first case plus exactly 43
// characters; "_" is allowed there, and the access-token prefix is not.
TEST(StartAnswer, CodesIdsAndChallenges) {
  for (std::string_view code : {"ABCD-EF23", "IOZZ-2999", "AAAA-AAAA"}) {
    EXPECT_TRUE(is_confirmation_code(code)) << code;
  }
  for (std::string_view code : {"abcd-EF23", "AB0D-EF23", "AB1D-EF23", "ABCDEEF23", "ABCD-EF2",
                                "ABCD-EF234", "ABC-DEF23", "ABCD_EF23"}) {
    EXPECT_FALSE(is_confirmation_code(code)) << code;
  }
  EXPECT_TRUE(is_opaque_id("vexa_pr_" + std::string(43, '_')));
  EXPECT_FALSE(is_opaque_id("vexa_pr_" + std::string(42, 'a')));
  EXPECT_FALSE(is_opaque_id("vexa_at_" + std::string(43, 'a')));
}

// A relative path is joined to the client origin, and an absolute URL passes only when it names
// that origin, here with an explicit 443. The path must be exactly the approval page with one
// request parameter. A repeated parameter, other name, trailing slash, change of case, fragment
// marker, other scheme or port, or another host gives InvalidData.
TEST(ApprovalUrl, OnlyTheApprovalPageForOneRequest) {
  PairingServiceSettings settings;
  settings.origin = "https://localhost";
  const V1Client client = *V1Client::create(V1ClientKind::Pairing, settings);
  const std::string id = "vexa_pr_" + std::string(43, 'a');
  EXPECT_EQ(*approval_url(client, "/parear-dispositivo?request=" + id),
            "https://localhost/parear-dispositivo?request=" + id);
  EXPECT_TRUE(approval_url(client, "https://localhost:443/parear-dispositivo?request=" + id));
  for (const std::string& bad : std::vector<std::string>{
           "/parear-dispositivo?request=" + id + "&request=" + id, "/parear-dispositivo",
           "/parear-dispositivo?req=" + id, "/parear-dispositivo/?request=" + id,
           "/Parear-dispositivo?request=" + id, "/parear-dispositivo?request=" + id + "#",
           "http://localhost/parear-dispositivo?request=" + id,
           "https://localhost:8443/parear-dispositivo?request=" + id,
           "//evil.example/parear-dispositivo?request=" + id}) {
    EXPECT_EQ(approval_url(client, bad).error(), PairingError::InvalidData) << bad;
  }
}

// Builds one entry in object form. The timestamps are fixed, so each call varies only the title,
// channel or approval state.
std::string entry_json(const std::string& title, const std::string& channel = "web",
                       const std::string& approval = "none") {
  return Json{{"title", title},
              {"originChannel", channel},
              {"approvalState", approval},
              {"updatedAt", "2026-12-13T09:00:00Z"},
              {"expiresAt", "2026-12-20T09:00:00Z"}}
      .dump();
}

// Wraps entries in a full timeline answer. Both decoding and validate_context_timeline_response
// must succeed, so a failure at either step reads as refused.
bool timeline_accepts(const std::string& entries) {
  auto answer = json::decode_text<ContextTimelineResponse>(
      R"({"protocol":"vexa-desktop-v1","continuity":{"mode":"metadata","entries":[)" + entries +
      "]}}");
  return answer && validate_context_timeline_response(*answer);
}

// A title must be 1 to 160 bytes, so 60 three-byte characters (180 bytes) fail where 160 letters
// pass. Leading or trailing white space, including a tab and the no-break space, fails. The
// channel must be one of four lower-case names, the approval state must be lower case, and an
// empty list is allowed.
TEST(ContextTimeline, EntryRules) {
  std::string three_byte_60;
  for (int i = 0; i < 60; ++i)
    three_byte_60 += "€";
  EXPECT_TRUE(timeline_accepts(""));
  EXPECT_TRUE(timeline_accepts(entry_json("Plano de viagem")));
  EXPECT_TRUE(timeline_accepts(entry_json(std::string(160, 'a'))));
  EXPECT_FALSE(timeline_accepts(entry_json(std::string(161, 'a'))));
  EXPECT_FALSE(timeline_accepts(entry_json(three_byte_60)));
  EXPECT_FALSE(timeline_accepts(entry_json("")));
  EXPECT_FALSE(timeline_accepts(entry_json(" Plano")));
  EXPECT_FALSE(timeline_accepts(entry_json("Plano\t")));
  EXPECT_FALSE(timeline_accepts(entry_json("Plano\u00a0")));
  for (std::string_view channel : {"web", "vexa", "whatsapp", "telegram"}) {
    EXPECT_TRUE(timeline_accepts(entry_json("a", std::string(channel))));
  }
  EXPECT_FALSE(timeline_accepts(entry_json("a", "Web")));
  EXPECT_FALSE(timeline_accepts(entry_json("a", "web", "Pending")));
  EXPECT_TRUE(timeline_accepts(entry_json("a", "web", "pending")));
  // The array form of an entry.
  EXPECT_TRUE(
      timeline_accepts(R"(["a","vexa","none","2026-12-13T09:00:00Z","2026-12-20T09:00:00Z"])"));
  // The array form takes exactly five values in field order, and a sixth value fails.
  EXPECT_FALSE(
      timeline_accepts(R"(["a","vexa","none","2026-12-13T09:00:00Z","2026-12-20T09:00:00Z",1])"));
}

TEST(PairingStatus, WritesEveryMemberInOrder) {
  // body() writes all six members in a fixed order. By default the code and expiry are null and
  // the scope array is empty.
  EXPECT_EQ(json::to_text(PairingTransportStatus{}.body()),
            R"({"transport":"persistentReady","pairing":"notConnected","confirmationCode":null,)"
            R"("expiresAt":null,"browser":"notOpened","scopes":[]})");
  PairingTransportStatus status;
  status.pairing = PairingPhase::Paired;
  status.browser = BrowserPhase::Opened;
  status.scopes = {"desktop:chat:write"};
  EXPECT_EQ(json::to_text(status.body()),
            R"({"transport":"persistentReady","pairing":"paired","confirmationCode":null,)"
            R"("expiresAt":null,"browser":"opened","scopes":["desktop:chat:write"]})");
}

// The status is never written back over a change made while the browser was opening.
TEST(OpenApproval, LeavesAStatusChangedMeanwhile) {
  platform::MemoryKeychain keychain;
  // The opener changes the shared state to Paired from inside open, which is the race this test
  // checks.
  struct ForgettingBrowser final : platform::BrowserOpener {
    PairingTransportState* state = nullptr;
    bool open(std::string_view) override {
      PairingTransportStatus paired;
      paired.pairing = PairingPhase::Paired;
      state->set_status(paired);
      return true;
    }
  } browser;
  PairingTransportState state(keychain, browser, PairingServiceSettings::built_in());
  // The pointer is set after construction because the state's constructor takes the opener.
  browser.state = &state;
  // A pending pairing is stored through the guarded slot before open_approval runs.
  state.pending_pairing.with([](std::optional<PendingPairing>& slot) {
    slot = PendingPairing{"id",        SecretString("v"),     "c", "https://x/parear-dispositivo",
                          "ABCD-EF23", "2026-12-13T10:10:00Z"};
  });
  const auto opened = state.open_approval();
  ASSERT_TRUE(opened);
  // The result keeps Paired and NotOpened from the change made inside open, instead of an Opened
  // browser phase.
  EXPECT_EQ(opened->pairing, PairingPhase::Paired);
  EXPECT_EQ(opened->browser, BrowserPhase::NotOpened);
}

}  // namespace
}  // namespace zelvo::pairing_client
