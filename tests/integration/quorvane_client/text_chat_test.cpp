// The text chat command against a real HTTPS service on loopback: the request on the wire, the
// streamed reply, the failures that end at once and those that ask the completion endpoint.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "common/fake_quorvane.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using namespace std::chrono_literals;
using testing::BodyPiece;
using testing::RecordedRequest;
using testing::Reply;
using Json = nlohmann::ordered_json;

// Returned for any window other than "main", the empty name included, before the connection is
// looked at.
constexpr std::string_view kWindow = "janela não autorizada a enviar mensagem";
// Returned when there is no connection, and also while authorizing or after a failure.
constexpr std::string_view kNotConnected =
    "conecte sua conta Zelvo Bot antes de enviar uma mensagem";
// Returned when a handoff id comes with startNewTask true, even a handoff of 0.
constexpr std::string_view kNewTask = "novo trabalho não aceita uma retomada selecionada";
// Returned when the token refresh is answered 404; the status then reads failed.
constexpr std::string_view kExpired =
    "a conexão desta conta expirou ou foi revogada. Entre novamente para continuar";
// Returned when the time limit runs out before any status arrives, or when recovery never finds
// the reply completed.
constexpr std::string_view kInterrupted =
    "a conexão foi interrompida antes da confirmação final. O Zelvo Bot não reenviou a "
    "solicitação para evitar duplicar uma ação externa; consulte o histórico antes de tentar "
    "novamente";
// Returned when the grant lacks the chat scope, after the renewal but before any chat request.
constexpr std::string_view kUnavailable =
    "o chat ainda não está disponível para sua conta Zelvo Bot";
// Returned for refused or redirected replies, error or mismatched final events, and text that is
// empty or over the limit.
constexpr std::string_view kGeneric =
    "não foi possível concluir o chat conectado agora; seu rascunho foi preservado nesta janela";

// Puts both outcomes in one string form: a success as its JSON text, a failure as "sentence: " and
// the message.
std::string text(const CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}
std::string reply_of(std::string_view content) {
  // The expected success text for a reply with this content.
  return json::to_text(VexaDesktopChatCompletion{std::string(content)}.body());
}
std::string sentence_of(std::string_view sentence) {
  return "sentence: " + std::string(sentence);
}

std::string event(const Json& value) {
  // One data line ending in a single "\n"; the tests join events with no blank line between them.
  return "data: " + value.dump() + "\n";
}
std::string chunk(const std::string& content) {
  return event({{"type", "chunk"}, {"content", content}});
}
std::string done(const std::string& id) {
  // The final event; the client compares its id with the message's own id exactly.
  return event({{"type", "done"}, {"clientMessageId", id}});
}
std::string completed(const std::string& content) {
  return Json{{"status", "completed"}, {"content", content}}.dump();
}

Reply event_stream(std::string body) {
  return Reply::text(200, std::move(body), "text/event-stream");
}

// The body cut into pieces of `size` bytes, each written `delay` after the one before.
std::vector<BodyPiece> pieces_of(const std::string& body, std::size_t size,
                                 std::chrono::milliseconds delay) {
  // The last piece may be shorter: a 12-byte body in pieces of 5 gives 5, 5 and 2 bytes; an empty
  // body gives none.
  std::vector<BodyPiece> pieces;
  for (std::size_t at = 0; at < body.size(); at += size)
    pieces.push_back({delay, body.substr(at, size)});
  return pieces;
}

class TextChat : public testing::V2ServiceTest {
 protected:
  // The path written out, so the test checks where the request goes.
  static constexpr std::string_view kStream = "/api/desktop/v2/chat/stream";

  static std::string completion_target(const std::string& id) {
    return std::string(paths::kChatCompletionPrefix) + id;
  }

  // The chat endpoint answers each message with `answer(its id)`; the completion endpoint
  // answers that id with `completion`, in order.
  void serve(std::function<Reply(const std::string& id)> answer,
             std::vector<Reply> completion = {Reply::json(200, R"({"status":"not_found"})")}) {
    service.route("POST", std::string(kStream),
                  [this, answer, completion](const RecordedRequest& request) {
                    // A body without clientMessageId gives an empty id.
                    const std::string id = Json::parse(request.body).value("clientMessageId", "");
                    // Scripted before the reply is given, so a recovery ask for this id finds its
                    // answers.
                    service.script("GET", completion_target(id), completion);
                    return answer(id);
                  });
  }

  // Defaults to the "main" window and leaves both options out.
  CommandResult send(std::string_view content, std::optional<std::int64_t> handoff = {},
                     std::optional<bool> new_task = {}) {
    return send_quorvane_message(state, "main", content, handoff, new_task);
  }

  std::vector<RecordedRequest> chats() const { return service.requests_to(kStream); }
  static std::string id_of(const RecordedRequest& chat) {
    return Json::parse(chat.body).value("clientMessageId", "");
  }
  std::vector<RecordedRequest> completions() const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests()) {
      if (r.target.starts_with(paths::kChatCompletionPrefix)) out.push_back(std::move(r));
    }
    return out;
  }
};

TEST_F(TextChat, ReplyStreamedInSmallTimedPiecesIsReturnedAtTheFinalEvent) {
  seed_connection();
  serve([](const std::string& id) {
    // A status event, a ": ping" comment line with a blank line, and a "\r\n" between chunks must
    // not end or break the reply.
    const std::string body = event({{"type", "status"}, {"phase", "thinking"}}) + ": ping\n\n" +
                             chunk("Olá, ") + "\r\n" + chunk("tudo bem? ✓") + done(id);
    // Five-byte pieces also split the multi-byte "✓" across writes.
    auto pieces = pieces_of(body, 5, 2ms);
    // The service keeps the connection open long after the final event.
    pieces.push_back({20s, chunk("never read")});
    return Reply::streamed(std::move(pieces), "text/event-stream");
  });

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(text(send("  Oi\n")), reply_of("Olá, tudo bem? ✓"));
  // The service keeps writing for 20 s, so returning within 10 s proves the client stops at the
  // final event.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  ASSERT_EQ(chats().size(), 1u);
  const RecordedRequest chat = chats()[0];
  EXPECT_EQ(chat.method, "POST");
  const std::string id = id_of(chat);
  // The id must pass valid_completion_id and have no capital hex letters.
  EXPECT_TRUE(valid_completion_id(id)) << id;
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
  // The text is trimmed ("  Oi\n" becomes "Oi"), content comes first, and no other key is sent.
  EXPECT_EQ(chat.body, R"({"content":"Oi","clientMessageId":")" + id + "\"}");
  // No Accept of our own: the client's default is the only one on the wire.
  std::size_t accepts = 0;
  for (const auto& name : chat.header_names())
    accepts += (name == "Accept" || name == "accept");
  EXPECT_EQ(accepts, 1u);
  EXPECT_EQ(chat.header("Accept"), "*/*");
  // The bearer is the access token the renewal issued last.
  EXPECT_EQ(chat.header("Authorization"), "Bearer " + fake.issued_access_tokens().back());
  EXPECT_EQ(chat.header("Content-Type"), "application/json");
  EXPECT_EQ(chat.header("User-Agent"), "VexaDesktop/2.4.22");
  EXPECT_TRUE(completions().empty());
  EXPECT_EQ(renewals(), 1u);
}

TEST_F(TextChat, RequestBodyCarriesTheTrimmedTextAndOnlyTheGivenOptions) {
  seed_connection();
  serve([](const std::string& id) { return event_stream(chunk("ok") + done(id)); });
  struct Case {
    std::string content;
    std::optional<std::int64_t> handoff;
    std::optional<bool> new_task;
    std::string expected;  // ID stands for the message id
  };
  // Leading and trailing Unicode spaces (U+00A0, U+3000, U+2029) are trimmed while inner ones
  // stay; false and absent options are left out, a handoff of 0, -7 or the int64 minimum is
  // written exactly, and true is written.
  const Case cases[] = {
      {"  \n olá \t", {}, {}, R"({"content":"olá","clientMessageId":"ID"})"},
      {"\u00a0x y\u3000\u2029", {}, false, R"({"content":"x y","clientMessageId":"ID"})"},
      {"linha 1\nlinha \"2\"",
       {},
       {},
       R"({"content":"linha 1\nlinha \"2\"","clientMessageId":"ID"})"},
      {"a", 0, false, R"({"content":"a","clientMessageId":"ID","continuityHandoffId":0})"},
      {"a", -7, {}, R"({"content":"a","clientMessageId":"ID","continuityHandoffId":-7})"},
      {"a", std::numeric_limits<std::int64_t>::min(), false,
       R"({"content":"a","clientMessageId":"ID","continuityHandoffId":-9223372036854775808})"},
      {"a", {}, true, R"({"content":"a","clientMessageId":"ID","startNewTask":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(send(c.content, c.handoff, c.new_task)), reply_of("ok")) << c.expected;
    const RecordedRequest chat = chats().back();
    std::string expected = c.expected;
    // "clientMessageId" holds "Id", not "ID", so find lands on the placeholder.
    expected.replace(expected.find("ID"), 2, id_of(chat));
    EXPECT_EQ(chat.body, expected);
  }
  // Every message has an id of its own.
  const auto sent = chats();
  ASSERT_EQ(sent.size(), std::size(cases));
  // Consecutive messages get different ids.
  EXPECT_NE(id_of(sent[0]), id_of(sent[1]));
}

TEST_F(TextChat, WindowAndConnectionGatesComeBeforeEverything) {
  EXPECT_EQ(text(send_quorvane_message(state, "avatar", "oi", 5, true)), sentence_of(kWindow));
  EXPECT_EQ(text(send_quorvane_message(state, "", "oi", {}, {})), sentence_of(kWindow));
  // Without a connection, kNotConnected comes before the handoff and new-task refusal.
  EXPECT_EQ(text(send("oi", 5, true)), sentence_of(kNotConnected));

  seed_connection();
  EXPECT_EQ(text(send_quorvane_message(state, "avatar", "oi", {}, {})), sentence_of(kWindow));
  EXPECT_EQ(text(send("oi", 5, true)), sentence_of(kNewTask));
  EXPECT_EQ(text(send("oi", 0, true)), sentence_of(kNewTask));
  state.set_status({ConnectionPhase::Authorizing, BrowserPhase::Opened, {}});
  EXPECT_EQ(text(send("oi", 5, true)), sentence_of(kNotConnected));
  state.set_status(QuorvaneConnectionStatus::failed());
  EXPECT_EQ(text(send("oi")), sentence_of(kNotConnected));

  // None of these gates reaches the service, not even for a renewal.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(TextChat, TextIsTrimmedAndCountedInCharactersBeforeAnythingIsSent) {
  seed_connection();
  serve([](const std::string& id) { return event_stream(chunk("ok") + done(id)); });

  std::string limit;
  // Each "é" is two bytes in UTF-8, so the limit is counted in characters: kChatTextLimit of them
  // pass though their bytes are twice that.
  for (std::size_t i = 0; i < kChatTextLimit; ++i)
    limit += "é";
  // Whitespace only, U+2003 included, counts as empty.
  EXPECT_EQ(text(send(" \n\t\u2003\r ")), sentence_of(kGeneric));
  EXPECT_EQ(text(send("")), sentence_of(kGeneric));
  EXPECT_EQ(text(send(limit + "é")), sentence_of(kGeneric));
  EXPECT_TRUE(service.requests().empty());

  // Whitespace around the text is trimmed before counting, so this fits the limit.
  EXPECT_EQ(text(send("\n" + limit + "  ")), reply_of("ok"));
  ASSERT_EQ(chats().size(), 1u);
  EXPECT_EQ(Json::parse(chats()[0].body)["content"], limit);
}

TEST_F(TextChat, GrantWithoutTheChatScopeSendsNothing) {
  // The scopes leave out desktop:chat:write.
  seed_connection({{"desktop:bootstrap", "desktop:history:read", "desktop:media:write"}});
  serve([](const std::string& id) { return event_stream(chunk("ok") + done(id)); });
  EXPECT_EQ(text(send("oi")), sentence_of(kUnavailable));
  EXPECT_EQ(renewals(), 1u);
  EXPECT_EQ(stored_token(), fake.live_refresh_token());  // the renewal still rotated it
  EXPECT_TRUE(chats().empty());
}

TEST_F(TextChat, RevokedConnectionGivesTheExpirySentenceAndReadsFailed) {
  seed_connection();
  // The refresh gets a 404, so no operation request goes out.
  answer_refresh_with(Reply::json(404, "{}"));
  EXPECT_EQ(text(send("oi")), sentence_of(kExpired));
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  EXPECT_TRUE(operation_requests().empty());
}

TEST_F(TextChat, RefusedOrFailedRepliesEndAtOnceWithoutRecovery) {
  seed_connection();
  struct Case {
    std::string name;
    std::function<Reply(const std::string& id)> answer;
  };
  const Case cases[] = {
      {"401", [](const std::string&) { return Reply::json(401, R"({"error":"x"})"); }},
      {"500", [](const std::string&) { return Reply::json(500, "{}"); }},
      {"redirect", [](const std::string&) { return Reply::redirect(302, "/elsewhere"); }},
      {"error event after a chunk",
       [](const std::string& id) {
         // The error event ends the reply even though a final event follows it.
         return event_stream(chunk("a") + event({{"type", "error"}, {"code", "busy"}}) + done(id));
       }},
      {"final event for another message",
       [](const std::string&) {
         // A final event whose id is not this message's.
         return event_stream(chunk("a") + done("0f8e3a52-7c1d-4b6e-9a2f-3d5c7e9b1a40"));
       }},
      {"final event with the id in capitals",
       [](const std::string& id) {
         // The same id in capitals is refused: ids are compared case by case.
         std::string upper = id;
         for (char& c : upper)
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return event_stream(chunk("a") + done(upper));
       }},
  };
  // Chats accumulate across cases, so the expected count rises by one each time.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    // Each case has a recovery answer that would succeed, so asking it would change the result;
    // the check below shows it is never asked.
    serve(c.answer, {Reply::json(200, completed("should not be asked"))});
    EXPECT_EQ(text(send("oi")), sentence_of(kGeneric)) << c.name;
    EXPECT_EQ(chats().size(), ++sent) << c.name;
    EXPECT_TRUE(completions().empty()) << c.name;
  }
}

TEST_F(TextChat, NoAnswerBeforeTheTimeLimitIsInterruptedWithoutRecovery) {
  seed_connection();
  // Long enough for a loaded machine to connect and send; the answer comes only when the service
  // stops, so only the time limit can end the wait.
  auto& quick = state_with([](ServiceSettings& s) { s.chat_timeout = 3s; });
  serve(
      [](const std::string& id) {
        Reply reply = event_stream(chunk("late") + done(id));
        // The status line comes only after 60 s, so the time limit ends the wait with no reply
        // started.
        reply.delay_before_status = 60s;
        return reply;
      },
      {Reply::json(200, completed("should not be asked"))});

  const auto started = std::chrono::steady_clock::now();
  // With no reply started, the result is kInterrupted and the completion endpoint is not asked.
  EXPECT_EQ(text(send_quorvane_message(quick, "main", "oi", {}, {})), sentence_of(kInterrupted));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_EQ(chats().size(), 1u);
  EXPECT_TRUE(completions().empty());
}

TEST_F(TextChat, UnconfirmedReplyIsAskedOfTheCompletionEndpoint) {
  seed_connection();
  struct Case {
    std::string name;
    std::function<Reply(const std::string& id)> answer;
  };
  const Case cases[] = {
      {"cut after two chunks",
       [](const std::string& id) {
         const std::string chunks = chunk("a") + chunk("b");
         Reply reply = Reply::streamed(pieces_of(chunks + done(id), 8, 1ms), "text/event-stream");
         // The connection ends right after the two chunks, before the final event, although the
         // body is sent in pieces.
         reply.cut_after = chunks.size();
         return reply;
       }},
      {"cut without chunked framing",
       [](const std::string& id) {
         Reply reply = event_stream(chunk("a") + done(id));
         // The one-piece body is cut after 10 bytes.
         reply.cut_after = 10;
         return reply;
       }},
      {"no final event", [](const std::string&) { return event_stream(chunk("a") + chunk("b")); }},
      {"final event before any chunk",
       [](const std::string& id) { return event_stream(done(id) + chunk("a")); }},
      {"malformed line",
       [](const std::string& id) {
         // "event: chunk" is not a data line, so the stream is malformed.
         return event_stream("event: chunk\n" + chunk("a") + done(id));
       }},
      {"empty body", [](const std::string&) { return event_stream(""); }},
      {"over the byte limit",
       [](const std::string& id) {
         // A comment line of kChatStreamCap bytes pushes the body over the cap before the final
         // event.
         return event_stream(chunk("a") + ":" + std::string(kChatStreamCap, 'p') + "\n" + done(id));
       }},
  };
  std::size_t asked = 0;
  for (const Case& c : cases) {
    // The recovered content is returned as it is, leading space and newline kept.
    serve(c.answer, {Reply::json(200, completed(" recuperada\n"))});
    EXPECT_EQ(text(send("oi")), reply_of(" recuperada\n")) << c.name;
    const auto chat = chats().back();
    const auto asks = completions();
    ASSERT_EQ(asks.size(), ++asked) << c.name;
    EXPECT_EQ(asks.back().method, "GET");
    EXPECT_EQ(asks.back().target, completion_target(id_of(chat)));
    EXPECT_EQ(asks.back().header("Authorization"), chat.header("Authorization"));
    // The recovery ask reuses the chat's bearer token and asks for JSON.
    EXPECT_EQ(asks.back().header("Accept"), "application/json");
  }
  EXPECT_EQ(chats().size(), std::size(cases));  // never sent twice
  // A recovery answered completed on the first ask waits no time at all.
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(TextChat, TimeLimitRunningOutMidBodyIsRecovered) {
  seed_connection();
  auto& quick = state_with([](ServiceSettings& s) { s.chat_timeout = 3s; });
  serve(
      [](const std::string& id) {
        // The first chunk comes at once and the final event only after 60 s, so the 3 s limit runs
        // out mid-body.
        return Reply::streamed({{0ms, chunk("a")}, {60s, done(id)}}, "text/event-stream");
      },
      {Reply::json(200, completed("x"))});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(text(send_quorvane_message(quick, "main", "oi", {}, {})), reply_of("x"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  // A reply cut by the time limit after a chunk is asked of the completion endpoint once, unlike a
  // reply with no status at all.
  EXPECT_EQ(completions().size(), 1u);
}

TEST_F(TextChat, UnsuccessfulRecoveryGivesTheInterruptedSentence) {
  seed_connection();
  serve([](const std::string&) { return event_stream(chunk("a")); },
        {Reply::json(200, R"({"status":"pending"})")});
  EXPECT_EQ(text(send("oi")), sentence_of(kInterrupted));
  // Every answer is pending: three asks and three 700 ms waits, then kInterrupted, while the chat
  // itself is sent once.
  EXPECT_EQ(completions().size(), 3u);
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{700ms, 700ms, 700ms}));
  EXPECT_EQ(chats().size(), 1u);
}

}  // namespace
}  // namespace zelvo::quorvane_client
