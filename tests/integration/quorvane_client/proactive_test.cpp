// Proactive notices against a real HTTPS service on loopback: the poll's claim, acknowledgement
// and inbox phases with the notifications they show, and the snooze / dismiss action.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.hpp"
#include "common/desktop_doubles.hpp"
#include "common/fake_quorvane.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/notices/proactive.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using testing::Reply;
using Json = nlohmann::ordered_json;

// Drives the proactive poll and action commands against a scripted HTTPS service, then checks the
// answer text, the requests sent, the renewals and the desktop notifications. Helpers build
// notices, claims and inbox answers from numbered ids, so each test can predict the exact JSON.
// ProactiveTest answers acknowledgement POSTs through a route that looks up ack_replies, so a
// single receipt can be made to fail; the claim and inbox GETs are scripted with one reply each.
// Most poll tests seed a connection with kScope, script both phases, call poll() once and compare
// the outcomes. Action tests call the action command directly and inspect what reached the action
// path.
constexpr std::string_view kScope = "desktop:activity:read";
// The poll's answer when neither the claim phase nor the inbox phase yields a list, written as
// text() renders a failure.
constexpr std::string_view kUnavailable = "sentence: não foi possível atualizar seus avisos agora";
constexpr std::string_view kPollGate =
    "sentence: conecte sua conta Zelvo Bot antes de consultar avisos";
// The notification body used for a notice whose notificationPrivacy is "generic". The phase test
// expects it in place of the title "Aviso 2".
constexpr std::string_view kGeneric = "Você recebeu uma nova atualização no Zelvo Bot.";
constexpr std::string_view kActionFailed = "sentence: não foi possível atualizar este aviso agora";
constexpr std::string_view kActionGate =
    "sentence: conecte sua conta Zelvo Bot antes de atualizar avisos";

// Lets every assertion compare one string: a success becomes its JSON text and a failure becomes
// "sentence: " plus the error.
std::string text(const CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}

// `prefix` then `count` URL-safe characters ending in the number n.
std::string id(std::string_view prefix, std::size_t count, int n) {
  // The number goes last and 'Q' fills the gap, so the part after the prefix is exactly `count`
  // long. For example, id("zelvo_evt_", 32, 7) gives the prefix, 31 Q's and "7". `count` must be
  // at least the number of digits in n.
  const std::string tail = std::to_string(n);
  return std::string(prefix) + std::string(count - tail.size(), 'Q') + tail;
}
std::string event_id(int n) {
  // Event ids are 10 + 32 = 42 characters. The action tests cut them to 41 or grow them to 43 to
  // get a malformed id.
  return id("zelvo_evt_", 32, n);
}
std::string action_id(int n) {
  // Action ids are 10 + 24 = 34 characters. substr(0, 33) in the action tests is therefore one
  // character short.
  return id("zelvo_act_", 24, n);
}
std::string receipt(int n) {
  // Receipts are 10 + 43 = 53 characters. The "receipt of 52 characters" claim case is one short.
  return id("zelvo_dcr_", 43, n);
}

// A valid notice with all 13 members in declared order, as the program writes it back.
Json notice(int n, std::string privacy = "safe_summary") {
  // The title "Aviso n" is what a safe_summary notice announces. The body text is what the tests
  // expect never to appear in a notification. Each notice carries one low-risk snooze action whose
  // id is action_id(n), so a notice can be told apart by n alone.
  return Json{{"contractVersion", 1},
              {"eventId", event_id(n)},
              {"type", "reminder"},
              {"title", "Aviso " + std::to_string(n)},
              {"body", "Detalhe privado " + std::to_string(n)},
              {"priority", "normal"},
              {"createdAt", "2026-05-01T09:00:00Z"},
              {"dueAt", nullptr},
              {"expiresAt", "2026-05-02T09:00:00Z"},
              {"source", "calendar"},
              {"notificationPrivacy", std::move(privacy)},
              {"status", "delivered"},
              {"availableActions", Json::array({Json{{"actionId", action_id(n)},
                                                     {"kind", "snooze"},
                                                     {"label", "Adiar"},
                                                     {"riskLevel", "low"},
                                                     {"requiresConfirmation", false},
                                                     {"expiresAt", "2026-05-02T09:00:00Z"}}})}};
}

// One entry of a claim answer: the notice to show, plus the token its acknowledgement must echo.
Json claim(Json event, std::string receipt_token) {
  return Json{{"event", std::move(event)}, {"receiptToken", std::move(receipt_token)}};
}

// Claims 1..count, each with the receipt of its number.
Json claims(int count) {
  Json out = Json::array();
  for (int n = 1; n <= count; ++n)
    out.push_back(claim(notice(n), receipt(n)));
  return out;
}

// Notices first through first + count - 1. For example, events(7, 3) gives notices 7, 8 and 9.
Json events(int first, int count) {
  Json out = Json::array();
  for (int n = first; n < first + count; ++n)
    out.push_back(notice(n));
  return out;
}

// The v1 envelope is what the poll accepts. The tests swap in "zelvo-proactive-v2" to get an
// answer that is refused as a whole.
Reply claim_answer(Json list) {
  return Reply::json(200,
                     Json{{"protocol", "zelvo-proactive-v1"}, {"claims", std::move(list)}}.dump());
}

Reply inbox_answer(Json list) {
  return Reply::json(200,
                     Json{{"protocol", "zelvo-proactive-v1"}, {"events", std::move(list)}}.dump());
}

// The answer text grown with white space to exactly `size` bytes.
Reply padded(Reply reply, std::size_t size) {
  // Spaces go in before the final character, the closing brace, so the body stays one valid JSON
  // object while its length becomes exactly `size`. The tests use 131'072 as the largest accepted
  // size and 131'073 as refused. `size` must not be below the current length.
  reply.body.insert(reply.body.size() - 1, std::string(size - reply.body.size(), ' '));
  return reply;
}

class ProactiveTest : public testing::V2ServiceTest {
 protected:
  // Acknowledgements are answered per receipt token: `ack_replies` when listed, else true.
  std::map<std::string, Reply> ack_replies;

  // A route rather than a script, so any number of acknowledgements get an answer. The body is
  // parsed without exceptions: an unparsable or non-object body yields the empty token and
  // therefore the default true answer.
  void SetUp() override {
    service.route(
        "POST", std::string(paths::kProactiveAck), [this](const testing::RecordedRequest& r) {
          const Json body = Json::parse(r.body, nullptr, false);
          const std::string token = body.is_object() ? body.value("receiptToken", "") : "";
          if (auto it = ack_replies.find(token); it != ack_replies.end()) return it->second;
          return Reply::json(200, R"({"acknowledged":true})");
        });
  }

  // Only one reply is scripted per phase, which matches tests that poll once per seeded
  // connection.
  void claims_answer(Reply reply) {
    service.script("GET", std::string(paths::kProactiveClaim), {std::move(reply)});
  }
  void inbox_answers(Reply reply) {
    service.script("GET", std::string(paths::kProactiveInbox), {std::move(reply)});
  }

  // Counts acknowledgement POSTs over the whole test. Looping tests subtract a count taken before
  // each case.
  std::size_t acks() const { return service.requests_to(paths::kProactiveAck).size(); }

  // Uses caller "main", the only label PollGateSendsNothing shows passing the gate.
  std::string poll() { return text(poll_quorvane_proactive_events(desktop, state, "main")); }
};

// The notifications expected for these bodies, each titled with the application's name.
std::vector<testing::Notice> announced(const std::vector<std::string>& bodies) {
  // Each expected notification pairs the application name with the given text, in the order the
  // notices were acknowledged.
  std::vector<testing::Notice> out;
  for (const std::string& body : bodies)
    out.push_back({"Zelvo Bot", body});
  return out;
}

// ---------------------------------------------------------------------------------------------
// The two phases and what each outcome answers and shows.

enum class ClaimPhase { Ok, Empty, Failed };
enum class InboxPhase { Ok, Failed };

// One row of the claim × inbox matrix. `name` becomes the test suffix through the generator lambda
// and PrintTo.
struct PhaseCase {
  const char* name;
  ClaimPhase claim;
  InboxPhase inbox;
};

void PrintTo(const PhaseCase& c, std::ostream* out) {
  *out << c.name;
}

class ProactivePhases : public ProactiveTest, public ::testing::WithParamInterface<PhaseCase> {};

// The expected answer follows a precedence: a successful inbox list wins, then the acknowledged
// claims, then "[]" for an empty claim list. Only when the claims fail and the inbox fails does
// the poll answer kUnavailable.
TEST_P(ProactivePhases, AnswerAndNotifications) {
  const PhaseCase& c = GetParam();
  seed_connection({{std::string(kScope)}});
  // Two privacies, so the notifications show both a title and the generic text for the same poll.
  const Json acknowledged = Json::array({notice(1, "safe_summary"), notice(2, "generic")});
  switch (c.claim) {
    case ClaimPhase::Ok:
      claims_answer(claim_answer(
          Json::array({claim(acknowledged[0], receipt(1)), claim(acknowledged[1], receipt(2))})));
      break;
    case ClaimPhase::Empty:
      claims_answer(claim_answer(Json::array()));
      break;
    case ClaimPhase::Failed:
      claims_answer(Reply::json(500, R"({"error":"busy"})"));
      break;
  }
  const Json inbox = events(7, 3);
  if (c.inbox == InboxPhase::Ok) {
    inbox_answers(inbox_answer(inbox));
  } else {
    // A 200 whose protocol is v2 counts as a failed inbox, so failure here does not depend on the
    // HTTP status.
    inbox_answers(Reply::json(200, R"({"protocol":"zelvo-proactive-v2","events":[]})"));
  }

  std::string expected;
  if (c.inbox == InboxPhase::Ok) {
    expected = inbox.dump();
  } else if (c.claim == ClaimPhase::Ok) {
    expected = acknowledged.dump();
  } else if (c.claim == ClaimPhase::Empty) {
    expected = "[]";
  } else {
    expected = kUnavailable;
  }
  EXPECT_EQ(poll(), expected);

  // Only acknowledged notices are announced, never the inbox's, and never a notice's body.
  if (c.claim == ClaimPhase::Ok) {
    EXPECT_EQ(desktop.notices(), announced({"Aviso 1", std::string(kGeneric)}));
    EXPECT_EQ(acks(), 2u);
  } else {
    EXPECT_TRUE(desktop.notices().empty());
    EXPECT_EQ(acks(), 0u);
  }
  // Two renewals in every row: each phase renews on its own, whatever the other phase did.
  EXPECT_EQ(renewals(), 2u);
  EXPECT_EQ(state.status().connection, ConnectionPhase::Connected);
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, ProactivePhases,
    ::testing::Values(PhaseCase{"ClaimOkInboxOk", ClaimPhase::Ok, InboxPhase::Ok},
                      PhaseCase{"ClaimOkInboxFailed", ClaimPhase::Ok, InboxPhase::Failed},
                      PhaseCase{"ClaimEmptyInboxOk", ClaimPhase::Empty, InboxPhase::Ok},
                      PhaseCase{"ClaimEmptyInboxFailed", ClaimPhase::Empty, InboxPhase::Failed},
                      PhaseCase{"ClaimFailedInboxOk", ClaimPhase::Failed, InboxPhase::Ok},
                      PhaseCase{"ClaimFailedInboxFailed", ClaimPhase::Failed, InboxPhase::Failed}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Poll.

TEST_F(ProactiveTest, RequestsInOrderEachPhaseWithItsOwnAccess) {
  // The order of requests is claim GET, one acknowledgement POST per claim, then inbox GET. The
  // claim phase and its acknowledgements share one access token, and the inbox gets a fresh one.
  seed_connection({{std::string(kScope)}});
  claims_answer(claim_answer(claims(2)));
  inbox_answers(inbox_answer(events(1, 1)));
  ASSERT_EQ(poll(), events(1, 1).dump());

  const auto requests = operation_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, paths::kProactiveClaim);
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[3].target, paths::kProactiveInbox);
  const auto tokens = fake.issued_access_tokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[0], tokens[1]);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.header("Accept"), "application/json");
    // Index 0 is the claim and 1–2 are the acknowledgements, so i < 3 picks the claim phase's
    // token.
    EXPECT_EQ(r.header("Authorization"), "Bearer " + tokens[i < 3 ? 0 : 1]) << i;
  }
  for (int n = 1; n <= 2; ++n) {
    const auto& ack = requests[n];
    EXPECT_EQ(ack.method, "POST");
    EXPECT_EQ(ack.target, paths::kProactiveAck);
    EXPECT_EQ(ack.header("Content-Type"), "application/json");
    // The acknowledgement body carries eventId before receiptToken, with no other members.
    EXPECT_EQ(ack.body,
              R"({"eventId":")" + event_id(n) + R"(","receiptToken":")" + receipt(n) + R"("})");
  }
}

// Nothing is acknowledged unless every claim of the answer can be shown.
TEST_F(ProactiveTest, ClaimAnswerRefusedWholeSendsNoAcknowledgement) {
  Json bad_title = notice(3);
  // Markup in the title makes the notice invalid.
  bad_title["title"] = "a <b>";
  Json bad_action = notice(3);
  // An empty expiry on the action makes the notice invalid even though the notice's own members
  // are fine.
  bad_action["availableActions"][0]["expiresAt"] = "";
  struct Case {
    std::string name;
    Reply reply;
  };
  // Each case breaks one thing, and most put the fault in the third claim, after two good ones.
  // This shows that validation finishes before any acknowledgement or notification. "26 claims" is
  // one past the 25 that TwentyFiveClaimsAreAllAcknowledgedAndAnnounced accepts.
  const Case cases[] = {
      {"third claim's notice invalid",
       claim_answer(Json::array({claim(notice(1), receipt(1)), claim(notice(2), receipt(2)),
                                 claim(bad_title, receipt(3))}))},
      {"third claim's action invalid",
       claim_answer(Json::array({claim(notice(1), receipt(1)), claim(notice(2), receipt(2)),
                                 claim(bad_action, receipt(3))}))},
      {"third receipt of 52 characters",
       claim_answer(Json::array({claim(notice(1), receipt(1)), claim(notice(2), receipt(2)),
                                 claim(notice(3), receipt(3).substr(0, 52))}))},
      {"third receipt with another prefix",
       claim_answer(Json::array({claim(notice(1), receipt(1)), claim(notice(2), receipt(2)),
                                 claim(notice(3), "zelvo_dcx_" + receipt(3).substr(10))}))},
      {"26 claims", claim_answer(claims(26))},
      {"another protocol",
       Reply::json(200, Json{{"protocol", "zelvo-proactive-v2"}, {"claims", claims(1)}}.dump())},
      {"claims missing", Reply::json(200, R"({"protocol":"zelvo-proactive-v1"})")},
      {"redirect", Reply::redirect(301, service.url("/elsewhere"))},
      {"not JSON", Reply::text(200, "ok")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and notifications pile up across the loop, so each case is judged against counts
    // taken before it.
    const auto acks_before = acks();
    const auto shown_before = desktop.notices().size();
    // Reseeding before each case gives it a connected state and a fresh refresh token.
    seed_connection({{std::string(kScope)}});
    claims_answer(c.reply);
    inbox_answers(inbox_answer(events(9, 1)));
    // With the claim answer refused, the poll still answers the inbox list.
    EXPECT_EQ(poll(), events(9, 1).dump());
    EXPECT_EQ(acks(), acks_before);
    EXPECT_EQ(desktop.notices().size(), shown_before);
  }
}

TEST_F(ProactiveTest, FailedAcknowledgementDropsOnlyItsNotice) {
  Reply cut = Reply::json(200, R"({"acknowledged":true})");
  // The "connection cut" case: the acknowledgement reply sets cut_after = 5 on an otherwise
  // accepted body.
  cut.cut_after = 5;
  struct Case {
    std::string name;
    Reply reply;
  };
  const Case cases[] = {
      {"status 500", Reply::json(500, R"({"acknowledged":true})")},
      {"acknowledged false", Reply::json(200, R"({"acknowledged":false})")},
      {"acknowledged as text", Reply::json(200, R"({"acknowledged":"true"})")},
      {"empty 204", Reply::json(204, "")},
      {"over the cap", padded(Reply::json(200, R"({"acknowledged":true})"), 131'073)},
      {"connection cut", cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto acks_before = acks();
    const auto shown_before = desktop.notices().size();
    seed_connection({{std::string(kScope)}});
    // Only receipt 2 gets the failing reply; receipts 1 and 3 get the default true answer.
    ack_replies = {{receipt(2), c.reply}};
    claims_answer(claim_answer(claims(3)));
    // The inbox fails, so the answer lists only the claims whose acknowledgement succeeded, here
    // notices 1 and 3.
    inbox_answers(Reply::json(503, "{}"));
    EXPECT_EQ(poll(), Json::array({notice(1), notice(3)}).dump());
    // The third acknowledgement is still sent after the second fails.
    EXPECT_EQ(acks() - acks_before, 3u);
    const auto shown = desktop.notices();
    // Takes only this case's notifications, skipping those shown by earlier iterations.
    EXPECT_EQ(std::vector(shown.begin() + static_cast<long>(shown_before), shown.end()),
              announced({"Aviso 1", "Aviso 3"}));
  }
}

TEST_F(ProactiveTest, AcknowledgementAnswerInArrayFormCounts) {
  seed_connection({{std::string(kScope)}});
  // A one-element array holding true is accepted as acknowledged, like the object form.
  ack_replies = {{receipt(1), Reply::json(200, "[true]")}};
  claims_answer(claim_answer(claims(1)));
  inbox_answers(Reply::json(500, "{}"));
  EXPECT_EQ(poll(), Json::array({notice(1)}).dump());
}

TEST_F(ProactiveTest, CountAndSizeCaps) {
  // Twenty-five events fit the count limit, but one with status "dismissed" refuses the whole
  // list.
  Json one_bad = events(1, 25);
  one_bad[24]["status"] = "dismissed";
  const Reply fits = inbox_answer(events(1, 1));
  struct Case {
    std::string name;
    Reply inbox;
    bool inbox_ok;
  };
  const Case cases[] = {
      {"25 events", inbox_answer(events(1, 25)), true},
      {"26 events", inbox_answer(events(1, 26)), false},
      {"25 events, one invalid", inbox_answer(one_bad), false},
      {"131072 bytes", padded(fits, 131'072), true},
      {"131073 bytes", padded(fits, 131'073), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed_connection({{std::string(kScope)}});
    // With the claim phase failing, the answer depends on the inbox alone.
    claims_answer(Reply::json(404, "{}"));
    inbox_answers(c.inbox);
    const std::string answer = poll();
    if (c.inbox_ok) {
      // The expected list is parsed back out of the body, so the padding spaces do not show up in
      // it.
      EXPECT_EQ(answer, Json::parse(c.inbox.body)["events"].dump());
    } else {
      EXPECT_EQ(answer, kUnavailable);
    }
  }
}

TEST_F(ProactiveTest, TwentyFiveClaimsAreAllAcknowledgedAndAnnounced) {
  seed_connection({{std::string(kScope)}});
  // Puts both limits at their edge together: 25 claims in exactly 131'072 bytes.
  claims_answer(padded(claim_answer(claims(25)), 131'072));
  inbox_answers(Reply::json(500, "{}"));
  EXPECT_EQ(poll(), events(1, 25).dump());
  EXPECT_EQ(acks(), 25u);
  EXPECT_EQ(desktop.notices().size(), 25u);
  EXPECT_EQ(desktop.notices().back(), (testing::Notice{"Zelvo Bot", "Aviso 25"}));
}

TEST_F(ProactiveTest, ClaimAnswerOverTheCapIsRefused) {
  seed_connection({{std::string(kScope)}});
  // One byte over the cap refuses the claim answer. The empty inbox then gives "[]" with nothing
  // acknowledged.
  claims_answer(padded(claim_answer(claims(1)), 131'073));
  inbox_answers(inbox_answer(Json::array()));
  EXPECT_EQ(poll(), "[]");
  EXPECT_EQ(acks(), 0u);
  EXPECT_TRUE(desktop.notices().empty());
}

TEST_F(ProactiveTest, MissingScopeFailsBothPhasesAfterTwoRenewals) {
  // The grant lacks kScope. Each phase still renews, then stops before sending its request.
  seed_connection({{"desktop:bootstrap", "desktop:chat:write"}});
  claims_answer(claim_answer(claims(1)));
  inbox_answers(inbox_answer(events(1, 1)));
  EXPECT_EQ(poll(), kUnavailable);
  EXPECT_EQ(renewals(), 2u);
  EXPECT_TRUE(operation_requests().empty());
  EXPECT_TRUE(desktop.notices().empty());
  // Both renewals rotated the stored token.
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

TEST_F(ProactiveTest, RevokedConnectionFailsBothPhases) {
  seed_connection({{std::string(kScope)}});
  // A 404 from the token refresh is treated as revocation and turns the connection to Failed.
  answer_refresh_with(Reply::json(404, "{}"));
  claims_answer(claim_answer(claims(1)));
  inbox_answers(inbox_answer(events(1, 1)));
  EXPECT_EQ(poll(), kUnavailable);
  EXPECT_EQ(renewals(), 2u);
  EXPECT_TRUE(operation_requests().empty());
  EXPECT_EQ(state.status().connection, ConnectionPhase::Failed);
}

TEST_F(ProactiveTest, PollGateSendsNothing) {
  struct Case {
    std::string name;
    bool connected;
    std::string caller;
  };
  // The caller must match "main" exactly, case included, and the connection must be seeded.
  const Case cases[] = {
      {"avatar window", true, "avatar"},
      {"label in another case", true, "Main"},
      {"not connected", false, "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.connected) {
      seed_connection({{std::string(kScope)}});
    } else {
      // A default status counts as not connected.
      state.set_status({});
    }
    EXPECT_EQ(text(poll_quorvane_proactive_events(desktop, state, c.caller)), kPollGate);
  }
  // The gate answers before anything reaches the service, renewals included.
  EXPECT_TRUE(service.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Action.

class ProactiveActionTest : public testing::V2ServiceTest {
 protected:
  std::string apply(std::string_view event, std::string_view action_word,
                    std::string_view caller = "main") {
    // The action id is fixed to action_id(4), so each test only varies the event, the word and the
    // caller.
    return text(apply_quorvane_proactive_action(state, caller, event, action_id(4), action_word));
  }
  std::vector<testing::RecordedRequest> sent() const {
    return service.requests_to(paths::kProactiveAction);
  }
};

// The word must be exactly "snooze" or "dismiss". Event ids must be 42 characters and action ids
// 34, with their own prefixes and no characters like '.' or '+'. An event id in the action slot is
// refused too. A malformed argument answers kActionFailed before any renewal.
TEST_F(ProactiveActionTest, MalformedArgumentsSendNothingNotEvenARenewal) {
  seed_connection({{std::string(kScope)}});
  // A reply the command would accept is scripted, so the failures can only come from the argument
  // checks.
  service.script("POST", std::string(paths::kProactiveAction),
                 {Reply::json(200, R"({"applied":true})")});
  struct Case {
    std::string event;
    std::string action;
    std::string word;
  };
  const std::string e = event_id(1);
  const std::string a = action_id(1);
  const Case cases[] = {
      {e, a, "Snooze"},
      {e, a, "DISMISS"},
      {e, a, "snoozed"},
      {e, a, " snooze"},
      {e, a, ""},
      {e.substr(0, 41), a, "snooze"},
      {e + "Q", a, "snooze"},
      {e.substr(0, 41) + ".", a, "dismiss"},
      {"zelvo_act_" + e.substr(10), a, "dismiss"},
      {e, a.substr(0, 33), "dismiss"},
      {e, a + "Q", "dismiss"},
      {e, a.substr(0, 33) + "+", "dismiss"},
      {e, e, "dismiss"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(apply_quorvane_proactive_action(state, "main", c.event, c.action, c.word)),
              kActionFailed)
        << c.event << " " << c.action << " " << c.word;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ProactiveActionTest, SendsTheThreeMembersAndPassesAppliedThrough) {
  struct Case {
    std::string word;
    std::string answer;
    std::string expected;
  };
  // "applied" is passed through as the answer: true, false, or the one-element array form. Extra
  // members such as "until" do not change the result.
  const Case cases[] = {
      {"snooze", R"({"applied":true,"until":"2026-05-01T11:00:00Z"})", "true"},
      {"dismiss", R"({"applied":false})", "false"},
      {"dismiss", "[true]", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // An extra scope in the grant does not affect the request.
    seed_connection({{"desktop:bootstrap", std::string(kScope)}});
    const auto before = sent().size();
    const auto renewals_before = renewals();
    service.script("POST", std::string(paths::kProactiveAction), {Reply::json(200, c.answer)});
    EXPECT_EQ(apply(event_id(7), c.word), c.expected);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& r = requests.back();
    EXPECT_EQ(r.body, R"({"eventId":")" + event_id(7) + R"(","actionId":")" + action_id(4) +
                          R"(","action":")" + c.word + R"("})");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + fake.issued_access_tokens().back());
    // Each action renews exactly once before it sends.
    EXPECT_EQ(renewals() - renewals_before, 1u);
  }
}

TEST_F(ProactiveActionTest, EveryFailureAnswersTheSentence) {
  struct Case {
    std::string name;
    Reply reply;
  };
  // Each answer is refused after sending, including a duplicated "applied" key and a non-boolean
  // "applied". Redirects are not followed.
  const Case cases[] = {
      {"204 without a body", Reply::json(204, "")},
      {"status 500", Reply::json(500, R"({"applied":true})")},
      {"status 409", Reply::json(409, R"({"applied":false})")},
      {"applied as text", Reply::json(200, R"({"applied":"true"})")},
      {"applied missing", Reply::json(200, R"({"status":"ok"})")},
      {"applied twice", Reply::json(200, R"({"applied":true,"applied":false})")},
      {"over the cap", padded(Reply::json(200, R"({"applied":true})"), 131'073)},
      {"redirect", Reply::redirect(302, service.url("/elsewhere"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed_connection({{std::string(kScope)}});
    service.script("POST", std::string(paths::kProactiveAction), {c.reply});
    EXPECT_EQ(apply(event_id(1), "snooze"), kActionFailed);
  }
  // Every case reached the action path, showing these failures come from judging the answer.
  EXPECT_EQ(sent().size(), std::size(cases));
}

TEST_F(ProactiveActionTest, AnswerOfExactlyTheCapIsRead) {
  seed_connection({{std::string(kScope)}});
  service.script("POST", std::string(paths::kProactiveAction),
                 {padded(Reply::json(200, R"({"applied":true})"), 131'072)});
  // The cap is inclusive: a body of exactly 131'072 bytes is read.
  EXPECT_EQ(apply(event_id(1), "dismiss"), "true");
}

TEST_F(ProactiveActionTest, MissingScopeOrRevokedRenewalSendsNoAction) {
  service.script("POST", std::string(paths::kProactiveAction),
                 {Reply::json(200, R"({"applied":true})")});
  // A grant without kScope renews once, sends no action and keeps the connection. The renewal
  // counts below are cumulative, so they read 1 and then 2.
  seed_connection({{"desktop:bootstrap"}});
  EXPECT_EQ(apply(event_id(1), "snooze"), kActionFailed);
  EXPECT_EQ(renewals(), 1u);
  EXPECT_EQ(state.status().connection, ConnectionPhase::Connected);

  seed_connection({{std::string(kScope)}});
  // A revoked renewal fails the action and the connection alike.
  answer_refresh_with(Reply::json(404, "{}"));
  EXPECT_EQ(apply(event_id(1), "snooze"), kActionFailed);
  EXPECT_EQ(renewals(), 2u);
  EXPECT_EQ(state.status().connection, ConnectionPhase::Failed);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ProactiveActionTest, GateComesBeforeTheArgumentChecks) {
  seed_connection({{std::string(kScope)}});
  // A wrong caller gets the gate sentence even when the arguments are also malformed, and so does
  // a disconnected state. The gate is checked first.
  EXPECT_EQ(apply(event_id(1), "snooze", "avatar"), kActionGate);
  EXPECT_EQ(apply("zelvo_evt_short", "SNOOZE", "avatar"), kActionGate);
  state.set_status({});
  EXPECT_EQ(apply("zelvo_evt_short", "SNOOZE"), kActionGate);
  EXPECT_EQ(apply(event_id(1), "snooze"), kActionGate);
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace zelvo::quorvane_client
