// The chat reply's framing and events, fed straight to the two parsers so piece boundaries can
// fall anywhere (a loopback server cannot choose where TLS records end).

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_client/chat/chat.hpp"

namespace zelvo::quorvane_client {
namespace {

constexpr std::string_view kId = "0f8e3a52-7c1d-4b6e-9a2f-3d5c7e9b1a40";

// What a parser gave, as one comparable text.
std::string outcome(const PairingResult<std::string>& result) {
  if (result) return "reply:" + *result;
  switch (result.error()) {
    case PairingError::InvalidData:
      return "InvalidData";
    case PairingError::RequestFailed:
      return "RequestFailed";
    default:
      return "other error";
  }
}

std::string line_outcome(const PairingResult<ChatStreamParser::Line>& result) {
  if (result) return *result == ChatStreamParser::Line::Final ? "Final" : "GoOn";
  return outcome(std::unexpected(result.error()));
}

// The streaming parser over `body` cut into pieces of `size` bytes (0: one piece), then
// finish() when no piece gave the reply.
std::string streamed(std::string_view body, std::size_t size = 0) {
  ChatStreamParser parser(kId);
  if (size == 0) size = body.size();
  for (std::size_t at = 0; at < body.size(); at += size) {
    auto pushed = parser.push(body.substr(at, size));
    if (!pushed) return outcome(std::unexpected(pushed.error()));
    if (*pushed) return outcome(**pushed);
  }
  return outcome(parser.finish());
}

std::string whole(std::string_view body) {
  return outcome(parse_chat_stream_body(body, kId));
}

std::string chunk(std::string_view content) {
  return R"(data: {"type":"chunk","content":")" + std::string(content) + "\"}\n";
}
std::string done(std::string_view id = kId) {
  return R"(data: {"type":"done","clientMessageId":")" + std::string(id) + "\"}\n";
}
const std::string kError = "data: {\"type\":\"error\",\"code\":\"x\"}\n";

TEST(ChatStreamLine, EachLineFormAndEvent) {
  const std::string id(kId);
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      // Blank lines and comments.
      {"", "GoOn"},
      {"\r", "GoOn"},
      {":", "GoOn"},
      {": keep-alive", "GoOn"},
      // The data prefix, with and without its one space.
      {R"(data:{"type":"status","phase":"thinking"})", "GoOn"},
      {R"(data: {"type":"status","phase":"thinking"})", "GoOn"},
      {R"(data:  {"type":"status","phase":""})", "GoOn"},  // JSON white space may surround
      {R"(data: {"type":"status","phase":"a"}  )", "GoOn"},
      {R"(data: {"type":"status","phase":"a"})"
       "\r",
       "GoOn"},
      {R"(DATA: {"type":"status","phase":"a"})", "InvalidData"},
      {R"( data: {"type":"status","phase":"a"})", "InvalidData"},
      {"data:", "InvalidData"},
      {"data: ", "InvalidData"},
      {"event: chunk", "InvalidData"},
      {"id: 7", "InvalidData"},
      {"retry: 1000", "InvalidData"},
      {"plain text", "InvalidData"},
      // The events.
      {R"(data: {"type":"status"})", "InvalidData"},
      {R"(data: {"type":"status","phase":3})", "InvalidData"},
      {R"(data: {"type":"status","phase":"a","extra":[1]})", "GoOn"},
      {R"(data: {"type":"status","phase":"a","phase":"b"})", "InvalidData"},
      {R"(data: {"type":"status","type":"status","phase":"a"})", "InvalidData"},
      {R"(data: {"phase":"a"})", "InvalidData"},
      {R"(data: {"type":"progress","phase":"a"})", "InvalidData"},
      {R"(data: {"type":"chunk","content":"a"} x)", "InvalidData"},
      {R"(data: {"type":"chunk","content":"a"}{})", "InvalidData"},
      // A NUL byte does not end the payload; a byte-order mark is not white space.
      {R"(data: {"type":"chunk","content":"a"})" + std::string(1, '\0') + "junk", "InvalidData"},
      {R"(data: {"type":"chunk","content":"a"})" + std::string(1, '\0'), "InvalidData"},
      {"data: \xEF\xBB\xBF{\"type\":\"chunk\",\"content\":\"a\"}", "InvalidData"},
      {"data:\xEF\xBB\xBF{\"type\":\"chunk\",\"content\":\"a\"}", "InvalidData"},
      {R"(data: {"type":"chunk","content":""})", "InvalidData"},
      {R"(data: {"type":"chunk","content":null})", "InvalidData"},
      {R"(data: {"type":"chunk"})", "InvalidData"},
      {R"(data: "chunk")", "InvalidData"},
      {R"(data: {"type":"error","code":"overloaded"})", "RequestFailed"},
      {R"(data: {"type":"error"})", "InvalidData"},
      {R"(data: {"type":"done","clientMessageId":")" + id + "\"}", "Final"},
      {R"(data: {"type":"done","clientMessageId":")" + id.substr(0, 35) + "1\"}", "RequestFailed"},
      {R"(data: {"type":"done","clientMessageId":"0F8E3A52-7C1D-4B6E-9A2F-3D5C7E9B1A40"})",
       "RequestFailed"},
      // The two-element array form: the tag, then the member.
      {R"(data: ["status","a"])", "GoOn"},
      {R"(data: ["chunk","a"])", "GoOn"},
      {R"(data: ["done",")" + id + "\"]", "Final"},
      {R"(data: ["error","x"])", "RequestFailed"},
      {R"(data: ["chunk"])", "InvalidData"},
      {R"(data: ["chunk","a","b"])", "InvalidData"},
      {R"(data: ["chunk",1])", "InvalidData"},
      {R"(data: [])", "InvalidData"},
  };
  for (const Case& c : cases) {
    ChatStreamParser parser(kId);
    EXPECT_EQ(line_outcome(parser.process_line(c.line)), c.expected) << c.line;
  }
}

TEST(ChatStreamLine, PayloadAndChunkBounds) {
  // A payload of exactly the limit passes; one byte more does not.
  const std::string head = R"({"type":"status","phase":")";
  const std::string padded = head + std::string(kChatStreamCap - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(padded.size(), kChatStreamCap);
  ChatStreamParser parser(kId);
  EXPECT_EQ(line_outcome(parser.process_line("data: " + padded)), "GoOn");
  EXPECT_EQ(line_outcome(parser.process_line("data: " + padded + " ")), "InvalidData");

  // The reply may not grow past the limit, checked after each chunk.
  const std::string half(kChatStreamCap / 2, 'h');
  ChatStreamParser growing(kId);
  const std::string line = R"(data: {"type":"chunk","content":")" + half + "\"}";
  EXPECT_EQ(line_outcome(growing.process_line(line)), "GoOn");
  EXPECT_EQ(line_outcome(growing.process_line(line)), "GoOn");  // exactly the limit
  EXPECT_EQ(line_outcome(growing.process_line(R"(data: {"type":"chunk","content":"x"})")),
            "InvalidData");
}

// Payloads nested far deeper than any event, filling the line limit: refused, in bounded stack and
// linear time, by the line reader and both body parsers.
TEST(ChatStreamLine, DeepPayloadsAtTheLimit) {
  const std::string prefix = "data: ";
  const std::size_t room = kChatStreamCap - prefix.size() - 1;  // the line and its LF
  const std::size_t arrays = (room - 12) / 2;
  const std::string deep_arrays =
      R"({"a":)" + std::string(arrays, '[') + std::string(arrays, ']') + R"(,"b":0})";
  std::string deep_objects;
  const std::size_t objects = (room - 2) / 12;
  for (std::size_t i = 0; i < objects; ++i)
    deep_objects += R"({"a":)";
  deep_objects += "\"\"";
  for (std::size_t i = 0; i < objects; ++i)
    deep_objects += R"(,"b":1})";
  for (const std::string& payload : {deep_arrays, deep_objects}) {
    const std::string line = prefix + payload;
    ASSERT_LE(line.size() + 1, kChatStreamCap);
    ASSERT_GE(line.size() + 13, kChatStreamCap);
    ChatStreamParser parser(kId);
    EXPECT_EQ(line_outcome(parser.process_line(line)), "InvalidData");
    EXPECT_EQ(streamed(line + "\n" + done()), "InvalidData");
    EXPECT_EQ(streamed(line + "\n" + done(), 4096), "InvalidData");
    EXPECT_EQ(whole(line + "\n" + done()), "InvalidData");
  }
}

// Bodies with what the streaming parser and the whole-body parser make of them.
TEST(ChatStreamBody, BothParsers) {
  const std::string crlf_stream =
      "data: {\"type\":\"status\",\"phase\":\"start\"}\r\n"
      ": comment\r\n"
      "\r\n" +
      chunk("Olá, ") + "\n" + ":\n" + chunk("mundo 🌍") +
      "data: {\"type\":\"status\",\"phase\":\"end\"}\r\n" + done();
  struct Case {
    std::string name;
    std::string body;
    std::string streaming;
    std::string whole_body;
  };
  const Case cases[] = {
      {"chunks joined in order", crlf_stream, "reply:Olá, mundo 🌍", "reply:Olá, mundo 🌍"},
      {"spaces only", chunk("  ") + chunk(" ") + done(), "reply:   ", "reply:   "},
      {"final event without LF", chunk("a") + done().substr(0, done().size() - 1), "reply:a",
       "reply:a"},
      {"final event then CR only", chunk("a") + done().substr(0, done().size() - 1) + "\r",
       "reply:a", "reply:a"},
      {"no final event", chunk("a") + chunk("b"), "InvalidData", "InvalidData"},
      {"unfinished last line", chunk("a") + "data: {\"type\":\"do", "InvalidData", "InvalidData"},
      {"empty body", "", "InvalidData", "InvalidData"},
      {"final event before any chunk", done() + chunk("a"), "InvalidData", "reply:a"},
      {"final event only", done(), "InvalidData", "InvalidData"},
      {"final event for another id", chunk("a") + done("other"), "RequestFailed", "RequestFailed"},
      {"error event", chunk("a") + kError + done(), "RequestFailed", "RequestFailed"},
      {"lone CR ends no line", chunk("a").substr(0, chunk("a").size() - 1) + "\r" + done(),
       "InvalidData", "InvalidData"},
      {"line of CR CR LF", chunk("a") + "\r\r\n" + done(), "InvalidData", "reply:a"},
      {"data line ending CR CR LF", chunk("a").substr(0, chunk("a").size() - 1) + "\r\r\n" + done(),
       "reply:a", "reply:a"},
      // The streaming parser stops at the final event; the whole-body parser reads on.
      {"chunk after final", chunk("a") + done() + chunk("b"), "reply:a", "reply:ab"},
      {"error after final", chunk("a") + done() + kError, "reply:a", "RequestFailed"},
      {"other final after final", chunk("a") + done() + done("other"), "reply:a", "RequestFailed"},
      {"malformed line after final", chunk("a") + done() + "junk\n", "reply:a", "InvalidData"},
      {"same final twice", chunk("a") + done() + done(), "reply:a", "reply:a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(streamed(c.body), c.streaming) << c.name;
    EXPECT_EQ(whole(c.body), c.whole_body) << c.name;
  }
}

// Every piece size, so that characters, CR LF pairs and the final event are split everywhere.
TEST(ChatStreamBody, PieceBoundariesAnywhere) {
  const std::string body = ": ping\n" + chunk("ação ") + "\r\n" + chunk("日本 🌍") + "\r\n" +
                           "data: [\"status\",\"ok\"]\r\n" + done();
  for (std::size_t size = 1; size <= body.size(); ++size) {
    EXPECT_EQ(streamed(body, size), "reply:ação 日本 🌍") << "pieces of " << size;
  }
}

TEST(ChatStreamBody, Utf8IsCheckedOnCompleteLinesOnly) {
  // A line that is not UTF-8 fails the streaming parser.
  EXPECT_EQ(streamed(chunk("a") + ": \xff\xfe\n" + done()), "InvalidData");
  EXPECT_EQ(streamed(chunk("a") + "data: {\"type\":\"chunk\",\"content\":\"\xc3\"}\n" + done()),
            "InvalidData");
  // Bytes after the final event are never looked at.
  EXPECT_EQ(streamed(chunk("a") + done() + "\xff\xff\n"), "reply:a");

  // A two-byte character whose bytes arrive in two pushes is whole again before the check.
  ChatStreamParser parser(kId);
  const std::string line = chunk("é");
  const std::size_t split = line.find("\xc3") + 1;
  const PairingResult<std::optional<std::string>> need_more = std::nullopt;
  ASSERT_EQ(parser.push(line.substr(0, split)), need_more);
  ASSERT_EQ(parser.push(line.substr(split)), need_more);
  EXPECT_EQ(parser.push(done()), PairingResult<std::optional<std::string>>("é"));
}

TEST(ChatStreamBody, WholeBodyBoundsTheReplyOnceAtTheEnd) {
  const std::string big(kChatStreamCap / 2 + 1, 'b');
  // Over the limit only at the end: the later error event decides.
  EXPECT_EQ(whole(chunk(big) + chunk(big) + kError), "RequestFailed");
  EXPECT_EQ(whole(chunk(big) + chunk(big) + done()), "InvalidData");
  EXPECT_EQ(whole(chunk(big) + chunk(std::string(kChatStreamCap / 2 - 1, 'c')) + done()),
            "reply:" + big + std::string(kChatStreamCap / 2 - 1, 'c'));
}

// A body of `total` bytes: one chunk, a comment line as padding, the final event last.
std::string stream_of(std::size_t total) {
  const std::string head = chunk("fim");
  const std::string tail = done();
  const std::size_t padding = total - head.size() - tail.size();
  return head + ":" + std::string(padding - 2, 'p') + "\n" + tail;
}

TEST(ChatStreamBody, ByteLimitCountsEveryReceivedByte) {
  const std::string exact = stream_of(kChatStreamCap);
  ASSERT_EQ(exact.size(), kChatStreamCap);
  EXPECT_EQ(streamed(exact), "reply:fim");
  EXPECT_EQ(streamed(exact, 1), "reply:fim");
  EXPECT_EQ(streamed(exact, 16 * 1024), "reply:fim");

  // The final event lies within the limit, but the piece that completes it goes past it.
  EXPECT_EQ(streamed(exact + "x"), "InvalidData");
  EXPECT_EQ(streamed(exact + "x", 1000), "InvalidData");
  // Here the extra byte would come in a later piece, which is never read.
  EXPECT_EQ(streamed(exact + "x", 16 * 1024), "reply:fim");
  // One byte too many before the final event fails, even in pieces of one byte.
  const std::string over = stream_of(kChatStreamCap + 1);
  EXPECT_EQ(streamed(over, 1), "InvalidData");
  EXPECT_EQ(streamed(over), "InvalidData");
}

TEST(ChatRequestRecord, WrittenCompactInOrderWithAbsentMembersLeftOut) {
  ChatRequest minimal{"olá", std::string(kId), {}, {}, {}, {}, {}};
  EXPECT_EQ(json::encode_text(minimal),
            R"({"content":"olá","clientMessageId":")" + std::string(kId) + "\"}");

  ChatRequest full{"",
                   "id",
                   std::vector<std::string>{"vexa_ma_1", "vexa_ma_2"},
                   std::vector<InlineMediaRequest>{{"a.pdf", "application/pdf", "QUJD"}},
                   std::vector<InlineMediaRequest>{},
                   -4,
                   true};
  EXPECT_EQ(json::encode_text(full),
            R"({"content":"","clientMessageId":"id","attachmentIds":["vexa_ma_1","vexa_ma_2"],)"
            R"("inlineDocuments":[{"name":"a.pdf","mimeType":"application/pdf",)"
            R"("bytesBase64":"QUJD"}],"inlineImages":[],"continuityHandoffId":-4,)"
            R"("startNewTask":true})");
}

TEST(CompletionAnswer, ReadByTheRecordRules) {
  struct Case {
    std::string json;
    std::string expected;  // the variant's name, "completed:<content>" or "refused"
  };
  const Case cases[] = {
      {R"({"status":"pending"})", "pending"},
      {R"({"status":"pending","content":5,"etaMs":10})", "pending"},
      {R"({"status":"completed","content":" a b "})", "completed: a b "},
      {R"({"content":"","status":"completed"})", "completed:"},
      {R"({"status":"failed"})", "failed"},
      {R"({"status":"not_found"})", "not_found"},
      {R"(["pending"])", "pending"},
      {R"(["completed","x"])", "completed:x"},
      {R"(["not_found"])", "not_found"},
      {R"({"status":"completed"})", "refused"},
      {R"({"status":"completed","content":1})", "refused"},
      {R"({"status":"completed","content":null})", "refused"},
      {R"({"status":"Completed","content":"x"})", "refused"},
      {R"({"status":"done"})", "refused"},
      {R"({"status":1})", "refused"},
      {R"({})", "refused"},
      {R"(["pending",null])", "refused"},
      {R"(["completed"])", "refused"},
      {R"(["completed","x","y"])", "refused"},
      {R"([])", "refused"},
      {R"([1])", "refused"},
      {R"("pending")", "refused"},
      {std::string(R"({"status":"completed","content":"x"})") + '\0' + "<html>", "refused"},
      {"\xEF\xBB\xBF{\"status\":\"pending\"}", "refused"},
  };
  for (const Case& c : cases) {
    auto answer = json::decode_text<ChatCompletionResponse>(c.json);
    std::string got = "refused";
    if (answer) {
      const char* names[] = {"pending", "completed", "failed", "not_found"};
      got = names[answer->index()];
      if (auto* completed = std::get_if<CompletionCompleted>(&*answer)) {
        got += ":" + completed->content;
      }
    }
    EXPECT_EQ(got, c.expected) << c.json;
  }
}

}  // namespace
}  // namespace zelvo::quorvane_client
