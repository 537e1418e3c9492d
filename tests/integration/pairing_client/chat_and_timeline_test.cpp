// The v1 text chat and context timeline against a real HTTPS service on loopback: the requests
// on the wire, the buffered reply and its checks, the caps, and how the connection may fail.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "common/fake_canary.hpp"
#include "common/v1_service_test.hpp"
#include "pairing_client/chat.hpp"

namespace zelvo::pairing_client {
namespace {

using namespace std::chrono_literals;
using testing::BodyPiece;
using testing::FakeCanary;
using testing::RecordedRequest;
using testing::Reply;
using testing::sentence_of;
using testing::text;
using Json = nlohmann::ordered_json;

// The refusal sentences the calls answer. Tests wrap each one in sentence_of before comparing, so
// the wording here must match what the client produces.
constexpr std::string_view kNotPaired = "conecte sua conta Zelvo Bot antes de enviar uma mensagem";
constexpr std::string_view kInvalidText = "a mensagem de texto não é válida";
constexpr std::string_view kChatFailed =
    "não foi possível concluir o chat textual agora; nada foi enviado por outro canal";
constexpr std::string_view kTimelineFailed =
    "não foi possível atualizar o histórico unificado agora";

// Builds the whole answer text expected for a reply whose chunks join to the given content. Tests
// can then compare complete texts instead of parsing them.
std::string reply_of(std::string_view content) {
  return json::to_text(VexaDesktopChatCompletion{std::string(content)}.body());
}

class TextChat : public testing::V1ServiceTest {
 protected:
  // Every test starts paired. The gate test overrides the status afterwards and seeds again before
  // its last send.
  void SetUp() override { seed_pairing(); }

  // A shorter time limit for the stall and cut cases, one a loaded machine meets for connecting
  // and sending; the stalls last until the service stops.
  PairingTransportState& quick_state() {
    // Copies the fake's settings with a 3 s limit into a second state sharing the keychain and
    // browser. It also copies the current status, so the quick state counts as paired too.
    auto settings = fake.settings();
    settings.timeout = 3s;
    quick_.emplace(keychain, browser, settings);
    quick_->set_status(state.status());
    return *quick_;
  }

  // Only requests to the chat path, so the failure tests can count that each case made exactly one
  // send.
  std::vector<RecordedRequest> chats() const { return service.requests_to(FakeCanary::kChat); }

 private:
  std::optional<PairingTransportState> quick_;
};

TEST_F(TextChat, SendsTheTrimmedTextAndAnswersTheReply) {
  // The text goes out trimmed of the leading spaces and the trailing space and newline. The answer
  // is the fake's default reply, which the wide case below also gets for different input.
  EXPECT_EQ(text(send_text_message(state, "main", "  olá \n")), reply_of("olá"));
  const auto sent = chats();
  ASSERT_EQ(sent.size(), 1u);
  const Json body = Json::parse(sent[0].body);
  // Pins "content" as the first member. The 19 bytes are `{"content":"ol`, which is 14 bytes, plus
  // two for the UTF-8 á, plus `","`, which is 3.
  EXPECT_EQ(body.dump().substr(0, 19), R"({"content":"olá",")");
  EXPECT_EQ(body["content"], "olá");
  EXPECT_TRUE(is_uuid_v4(body["clientMessageId"].get<std::string>()));
  // Exactly two members: the trimmed content and a fresh v4 clientMessageId.
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(sent[0].header_names(),
            (std::vector<std::string>{"Host", "User-Agent", "Accept", "Authorization",
                                      "Content-Type", "Content-Length"}));
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The refresh token was renewed once before sending, and the keychain now holds the fake's live
  // token.
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
  EXPECT_EQ(renewals(), 1u);
}

TEST_F(TextChat, ReadsEveryLineEnding) {
  // One reply per framing: two status events, two chunks that join to "um dois", and a done event
  // echoing the id the client sent. Each framing must yield the same answer.
  const std::vector<std::pair<std::string, std::string>> framings = {
      {"CR LF with blank lines", "\r\n\r\n"}, {"LF only", "\n"}, {"CR CR LF", "\r\r\n"}};
  for (const auto& [name, end] : framings) {
    SCOPED_TRACE(name);
    // The fake hands the reply builder the clientMessageId it received, so the done event can
    // match it.
    fake.chat_reply = [end](const std::string& id) {
      std::string body;
      for (const Json& e : {Json{{"type", "status"}, {"phase", "accepted"}},
                            Json{{"type", "status"}, {"phase", "thinking"}},
                            Json{{"type", "chunk"}, {"content", "um "}},
                            Json{{"type", "chunk"}, {"content", "dois"}},
                            Json{{"type", "done"}, {"clientMessageId", id}}}) {
        body += "data: " + e.dump() + end;
      }
      return FakeCanary::event_stream(body);
    };
    EXPECT_EQ(text(send_text_message(state, "main", "oi")), reply_of("um dois"));
  }
}

// Replies that break a rule of the stream: the one sentence, and the message was sent once.
TEST_F(TextChat, RepliesThatBreakARuleFail) {
  using Make = std::function<Reply(const std::string& id)>;
  // Wraps a body builder into a reply factory that frames the body as an event stream with the
  // expected content type.
  const auto stream = [](std::function<std::string(const std::string&)> body) -> Make {
    return [body](const std::string& id) { return FakeCanary::event_stream(body(id)); };
  };
  const auto event = FakeCanary::event;
  // Each case breaks one rule. Every case must end in the chat failure sentence after exactly one
  // chat request.
  const std::vector<std::pair<std::string, Make>> cases = {
      {"error form", stream([&](auto&) {
         return event({{"type", "status"}, {"phase", "accepted"}}) +
                event({{"type", "status"}, {"phase", "thinking"}}) +
                event({{"type", "error"}, {"code", "scope_denied"}});
       })},
      {"done for another id", stream([](auto&) {
         // A done event naming an id other than the one sent.
         return FakeCanary::reply_body("00000000-0000-4000-8000-000000000000", {"x"});
       })},
      {"no chunk", stream([](auto& id) { return FakeCanary::reply_body(id, {}); })},
      {"data without space", stream([](auto& id) {
         std::string body = FakeCanary::reply_body(id, {"x"});
         // reply_body starts with "data: ". Replacing those first six bytes drops the space after
         // the colon.
         return body.replace(0, 6, "data:");
       })},
      {"event line",
       stream([](auto& id) { return "event: x\n" + FakeCanary::reply_body(id, {"x"}); })},
      {"comment line",
       stream([](auto& id) { return ": hi\n" + FakeCanary::reply_body(id, {"x"}); })},
      {"invalid UTF-8",
       stream([](auto& id) { return FakeCanary::reply_body(id, {"x"}) + "data: \xff\n"; })},
      {"over 131072 bytes", stream([](auto& id) {
         std::string body = FakeCanary::reply_body(id, {"x"});
         // Pads with newlines to 131073 bytes in total, one byte over the cap that the next test
         // reads at exactly 131072.
         return body + std::string(131073 - body.size(), '\n');
       })},
      {"text/plain",
       [](auto& id) { return Reply::text(200, FakeCanary::reply_body(id, {"x"}), "text/plain"); }},
      {"capital type",
       [](auto& id) {
         // The content type is matched case-sensitively: a capitalized type fails, while a charset
         // parameter on the lowercase type is accepted below.
         return Reply::text(200, FakeCanary::reply_body(id, {"x"}), "Text/Event-Stream");
       }},
      {"no content type",
       [](auto& id) {
         Reply reply = FakeCanary::event_stream(FakeCanary::reply_body(id, {"x"}));
         reply.headers.clear();
         return reply;
       }},
      {"status 500", [](auto&) { return Reply::json(500, "{}"); }},
      {"status 302", [](auto&) { return Reply::redirect(302, "https://localhost/elsewhere"); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    // Counting before each case shows that a failure causes no retry: exactly one new chat request
    // per case.
    const std::size_t before = chats().size();
    fake.chat_reply = make;
    EXPECT_EQ(text(send_text_message(state, "main", "oi")), sentence_of(kChatFailed));
    EXPECT_EQ(chats().size(), before + 1);
  }
  EXPECT_TRUE(service.requests_to("/elsewhere").empty());
}

TEST_F(TextChat, AReplyOfExactlyTheCapIsRead) {
  fake.chat_reply = [](const std::string& id) {
    std::string body = FakeCanary::reply_body(id, {"x"});
    // Newline padding brings the body to exactly 131072 bytes, which is still read in full.
    return FakeCanary::event_stream(body + std::string(131072 - body.size(), '\n'));
  };
  EXPECT_EQ(text(send_text_message(state, "main", "oi")), reply_of("x"));
}

TEST_F(TextChat, ACharsetParameterIsAccepted) {
  fake.chat_reply = [](const std::string& id) {
    return Reply::text(200, FakeCanary::reply_body(id, {"x"}), "text/event-stream; charset=utf-8");
  };
  EXPECT_EQ(text(send_text_message(state, "main", "oi")), reply_of("x"));
}

// However the connection fails, the message went out exactly once.
TEST_F(TextChat, ConnectionFailuresEndTheSendOnce) {
  // The 3 s limit ends the 60 s stalls, so each case fails on time rather than waiting for the
  // service.
  PairingTransportState& quick = quick_state();
  const std::vector<std::pair<std::string, std::function<Reply(const std::string&)>>> cases = {
      {"stall before headers",
       [](auto& id) {
         Reply r = FakeCanary::event_stream(FakeCanary::reply_body(id, {"x"}));
         // The service holds back even the status line for 60 s.
         r.delay_before_status = 60s;
         return r;
       }},
      {"stall mid-body",
       [](auto& id) {
         const std::string body = FakeCanary::reply_body(id, {"x"});
         // The first 20 bytes arrive at once and the rest only after 60 s.
         return Reply::streamed({{0ms, body.substr(0, 20)}, {60s, body.substr(20)}},
                                "text/event-stream");
       }},
      {"cut mid-body",
       [](auto& id) {
         Reply r = FakeCanary::event_stream(FakeCanary::reply_body(id, {"x"}));
         // The connection is cut partway through the body; the next case cuts it before any body
         // byte.
         r.cut_after = 30;
         return r;
       }},
      {"cut right after the headers",
       [](auto& id) {
         Reply r = FakeCanary::event_stream(FakeCanary::reply_body(id, {"x"}));
         r.cut_after = 0;
         return r;
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    const std::size_t before = chats().size();
    fake.chat_reply = make;
    EXPECT_EQ(text(send_text_message(quick, "main", "oi")), sentence_of(kChatFailed));
    EXPECT_EQ(chats().size(), before + 1);
  }
}

TEST_F(TextChat, GatesRefuseWithoutSending) {
  // 32001 characters before trimming are refused, while 32000 two-byte characters are accepted
  // further down. The limit therefore counts characters of the untrimmed text, not bytes.
  const std::string space_and_32000 = " " + std::string(32000, 'a');
  EXPECT_EQ(text(send_text_message(state, "main", space_and_32000)), sentence_of(kInvalidText));
  // Whitespace-only and empty text are refused like overlong text.
  EXPECT_EQ(text(send_text_message(state, "main", " \n\t ")), sentence_of(kInvalidText));
  EXPECT_EQ(text(send_text_message(state, "main", "")), sentence_of(kInvalidText));
  // Every phase listed here refuses with the not-paired sentence.
  for (PairingPhase phase :
       {PairingPhase::NotConnected, PairingPhase::Starting, PairingPhase::AwaitingApproval,
        PairingPhase::Redeeming, PairingPhase::Failed}) {
    PairingTransportStatus status;
    status.pairing = phase;
    state.set_status(status);
    EXPECT_EQ(text(send_text_message(state, "main", "oi")), sentence_of(kNotPaired));
  }
  // None of the gates reached the service, not even for a token renewal.
  EXPECT_TRUE(service.requests().empty());

  // 32000 characters of two bytes each are within the limit.
  seed_pairing();
  std::string wide;
  for (int i = 0; i < 32000; ++i)
    wide += "é";
  // 64000 bytes of UTF-8 are sent and answered normally.
  EXPECT_EQ(text(send_text_message(state, "main", wide)), reply_of("olá"));
}

TEST_F(TextChat, AGrantWithoutTheChatScopeSendsNothing) {
  // A grant lacking the chat scope still renews the token, which is stored, but no chat request
  // goes out.
  seed_pairing(std::vector<std::string>{"desktop:bootstrap", "desktop:context:read"});
  const std::string before = *stored_token();
  EXPECT_EQ(text(send_text_message(state, "main", "oi")), sentence_of(kChatFailed));
  EXPECT_TRUE(chats().empty());
  EXPECT_NE(stored_token(), before);
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

TEST_F(TextChat, WithoutATokenNothingIsSent) {
  // With no stored refresh token, nothing at all reaches the service.
  ASSERT_TRUE(keychain.remove(secure_vault::kLegacyRefreshTokenItem));
  EXPECT_EQ(text(send_text_message(state, "main", "oi")), sentence_of(kChatFailed));
  EXPECT_TRUE(service.requests().empty());
}

class Timeline : public testing::V1ServiceTest {
 protected:
  void SetUp() override { seed_pairing(); }

  // One timeline entry as compact JSON. The title is a parameter so the cases can vary it.
  static std::string entry(std::string title = "Plano de viagem") {
    return Json{{"title", title},
                {"originChannel", "whatsapp"},
                {"approvalState", "pending"},
                {"updatedAt", "2026-12-13T09:00:00Z"},
                {"expiresAt", "2026-12-20T09:00:00Z"}}
        .dump();
  }
  static std::string answer(const std::string& entries) {
    // Wraps the entries in the full answer shape with the expected protocol and metadata mode.
    return R"({"protocol":"vexa-desktop-v1","continuity":{"mode":"metadata","entries":[)" +
           entries + "]}}";
  }
};

TEST_F(Timeline, ReadsAndAnswersTheTimelineUnchanged) {
  fake.timeline_body = answer(entry() + "," + entry("Outro"));
  // The timeline text is answered byte for byte as the service sent it.
  EXPECT_EQ(text(read_unified_history(state, "main")), fake.timeline_body);
  const auto get = service.requests_to(FakeCanary::kTimeline).at(0);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.header_names(),
            (std::vector<std::string>{"Host", "User-Agent", "Accept", "Authorization"}));
  EXPECT_EQ(get.header("Accept"), "application/json");
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

TEST_F(Timeline, WorksWithoutAPairingStatus) {
  // Unlike the chat, reading the timeline does not depend on a paired phase.
  state.set_status({});
  EXPECT_EQ(text(read_unified_history(state, "main")), fake.timeline_body);
}

TEST_F(Timeline, AnAnswerOfExactlyTheCapPassesAndOneByteMoreFails) {
  std::string body = answer(entry());
  // Trailing spaces bring the body to exactly 16384 bytes; the answer comes back without them. The
  // 16385-byte body fails.
  body.resize(16384, ' ');
  fake.timeline_body = body;
  EXPECT_EQ(text(read_unified_history(state, "main")), answer(entry()));
  body.push_back(' ');
  fake.timeline_body = body;
  EXPECT_EQ(text(read_unified_history(state, "main")), sentence_of(kTimelineFailed));
}

TEST_F(Timeline, AGrantWithoutTheScopeReadsNothing) {
  seed_pairing(std::vector<std::string>{"desktop:chat:write"});
  EXPECT_EQ(text(read_unified_history(state, "main")), sentence_of(kTimelineFailed));
  // The missing scope stops the read before any timeline request, but the rotated token is kept.
  EXPECT_TRUE(service.requests_to(FakeCanary::kTimeline).empty());
  // The rotated token stands: the next call renews with it.
  fake.scopes = {"desktop:context:read"};
  // The call after that renews with the stored rotated token and succeeds, and the fake refused
  // none of the renewals.
  EXPECT_EQ(text(read_unified_history(state, "main")), fake.timeline_body);
  EXPECT_EQ(fake.refused(), 0);
}

TEST_F(Timeline, AnswersThatBreakARuleFail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"four entries", answer(entry() + "," + entry() + "," + entry() + "," + entry())},
      {"extra member in entry",
       answer(entry().substr(0, entry().size() - 1) + R"(,"handoffId":1})")},
      {"extra member in continuity",
       R"({"protocol":"vexa-desktop-v1","continuity":{"mode":"metadata","entries":[],"x":1}})"},
      {"extra member on top",
       R"({"protocol":"vexa-desktop-v1","continuity":{"mode":"metadata","entries":[]},"x":1})"},
      {"other protocol",
       R"({"protocol":"vexa-desktop-v2","continuity":{"mode":"metadata","entries":[]}})"},
      {"other mode", R"({"protocol":"vexa-desktop-v1","continuity":{"mode":"full","entries":[]}})"},
      {"title with a trailing space", answer(entry("Plano "))},
      {"title of 161 bytes", answer(entry(std::string(161, 'a')))},
      {"status 500", ""},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    // An empty body marks the status 500 case. The intercept answers 500 for the timeline path
    // only and lets every other request through.
    if (body.empty()) {
      fake.intercept = [](const RecordedRequest& r) -> std::optional<Reply> {
        if (r.target == FakeCanary::kTimeline) return Reply::json(500, "{}");
        return std::nullopt;
      };
    }
    fake.timeline_body = body;
    EXPECT_EQ(text(read_unified_history(state, "main")), sentence_of(kTimelineFailed));
  }
}

}  // namespace
}  // namespace zelvo::pairing_client
