// The v1 reply without a network: the strict event record, the whole-body parser, the sequence
// rules, the reply assembly and the message ids.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pairing_client/chat.hpp"

namespace zelvo::pairing_client {
namespace {

using Event = VexaDesktopChatStreamEvent;

// A lower-case UUID v4 used as the client message id that the done event must echo byte for byte.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The reader checks only one event's JSON shape. Content limits and order belong to
// validate_chat_stream, so an empty chunk passes here and fails there.
TEST(ChatStreamEvent, ReadsEachShapeAndRefusesEverythingElse) {
  struct Case {
    std::string_view json;
    bool accepted;
  };
  // Accepted forms are an object with members in any order, a two-element array of type and value,
  // an enum written as a one-member object whose value is null, and white space around the
  // document. Refused forms are wrong case, an unknown phase, type or code, any extra or duplicate
  // member, a missing, null or non-string value, wrong array arity, a bare string and trailing
  // text.
  const std::vector<Case> cases = {
      {R"({"type":"status","phase":"accepted"})", true},
      {R"({"phase":"thinking","type":"status"})", true},
      {R"({"content":"oi","type":"chunk"})", true},
      {R"({"type":"chunk","content":""})", true},
      {R"({"type":"done","clientMessageId":"x"})", true},
      {R"({"type":"error","code":"temporarily_unavailable"})", true},
      {R"(["status","thinking"])", true},
      {R"(["done","x"])", true},
      {R"({"type":"status","phase":{"accepted":null}})", true},
      {R"({"type":"error","code":{"scope_denied":{}}})", true},
      {R"( {"type":"chunk","content":"oi"} )", true},
      {R"({"type":"status","phase":"Thinking"})", false},
      {R"({"type":"status","phase":"done"})", false},
      {R"({"type":"status","phase":{"accepted":1}})", false},
      {R"({"type":"status","phase":{"accepted":null,"thinking":null}})", false},
      {R"({"type":"error","code":"scope_denied","message":"x"})", false},
      {R"({"type":"error","code":"unknown"})", false},
      {R"({"type":"status","phase":"accepted","content":"x"})", false},
      {R"({"type":"ping"})", false},
      {R"({"phase":"accepted"})", false},
      {R"({"type":"chunk","type":"chunk","content":"x"})", false},
      {R"({"type":"chunk","content":"a","content":"b"})", false},
      {R"({"type":"chunk"})", false},
      {R"({"type":"chunk","content":null})", false},
      {R"({"type":"chunk","content":1})", false},
      {R"({"type":1,"content":"x"})", false},
      {R"([])", false},
      {R"(["done"])", false},
      {R"(["done","x","y"])", false},
      {R"("chunk")", false},
      {R"({"type":"chunk","content":"x"} x)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_chat_stream_event(c.json).has_value(), c.accepted);
  }
  // The array form maps its second element to the phase, so ["status","thinking"] yields Thinking
  // rather than just a successful parse.
  const auto status = read_chat_stream_event(R"(["status","thinking"])");
  ASSERT_TRUE(status);
  EXPECT_EQ(std::get<ChatStatusEvent>(*status).phase, VexaDesktopChatStatusPhase::Thinking);
}

// Wraps a JSON payload in the only field the parser admits: "data:", one space, the payload, then
// LF.
std::string line_of(std::string_view json) {
  return "data: " + std::string(json) + "\n";
}

TEST(ParseChatSseEvents, SplitsLinesAndRefusesOtherFraming) {
  const std::string chunk = R"({"type":"chunk","content":"x"})";
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::size_t> events;  // nullopt: refused
  };
  // Lines split on LF, and a CR alone is not a separator, so a CR followed by more text leaves
  // trailing text in the payload and fails. CRs just before the LF or at the end of the body are
  // trimmed as JSON white space, and extra spaces after "data: " are too. Blank lines are skipped.
  // Any other field, a comment, a payload spread over two lines, an empty payload, invalid UTF-8,
  // an invalid event or a body with no event refuses the whole body.
  const std::vector<Case> cases = {
      {"LF", line_of(chunk) + line_of(chunk), 2},
      {"CR LF and blank lines", "\r\n" + line_of(chunk) + "\r\n\r\n" + "data: " + chunk + "\r\n",
       2},
      {"CR CR LF", "data: " + chunk + "\r\r\n", 1},
      {"last line without LF", "data: " + chunk, 1},
      {"last line ending in CR", "data: " + chunk + "\r", 1},
      {"a CR left before the LF is JSON white space", "data: " + chunk + "\r\r\r\n", 1},
      {"CR inside a line", "data: " + chunk + "\rdata: " + chunk + "\n", std::nullopt},
      {"spaces before the JSON", "data:    " + chunk + "\n", 1},
      {"no space", "data:" + chunk + "\n", std::nullopt},
      {"event line", "event: chunk\n" + line_of(chunk), std::nullopt},
      {"id line", "id: 1\n" + line_of(chunk), std::nullopt},
      {"retry line", "retry: 5\n" + line_of(chunk), std::nullopt},
      {"comment", ": ping\n" + line_of(chunk), std::nullopt},
      {"empty payload", "data: \n", std::nullopt},
      {"event over two lines", "data: {\"type\":\"chunk\",\ndata: \"content\":\"x\"}\n",
       std::nullopt},
      {"no events", "\n\r\n\n", std::nullopt},
      {"empty body", "", std::nullopt},
      {"not UTF-8", line_of(chunk) + "\xc3\n", std::nullopt},
      {"an invalid event", line_of(R"({"type":"ping"})"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = parse_chat_sse_events(c.body);
    if (c.events) {
      ASSERT_TRUE(events);
      EXPECT_EQ(events->size(), *c.events);
    } else {
      // Every refusal reports InvalidData, whatever the cause.
      EXPECT_EQ(events.error(), PairingError::InvalidData);
    }
  }
}

TEST(ParseChatSseEvents, BoundsThePayloadAndTheEventCount) {
  const std::string prefix = R"({"type":"chunk","content":")";
  // Builds a line whose JSON is exactly payload bytes: the 27-byte prefix, payload minus 29
  // letters, and the two closing characters. For 20480 that is 20451 letters, far over the 16000
  // chunk limit, which only validation enforces.
  const auto chunk_of_payload = [&](std::size_t payload) {
    return line_of(prefix + std::string(payload - prefix.size() - 2, 'a') + "\"}");
  };
  // The bound applies to the JSON after "data: ": 20480 bytes pass and one more refuses.
  EXPECT_TRUE(parse_chat_sse_events(chunk_of_payload(20480)));
  EXPECT_FALSE(parse_chat_sse_events(chunk_of_payload(20481)));

  // A body may carry at most 64 events, and a 65th refuses the whole body rather than being
  // dropped.
  std::string body;
  for (int i = 0; i < 64; ++i)
    body += line_of(R"({"type":"chunk","content":"x"})");
  EXPECT_EQ(parse_chat_sse_events(body)->size(), 64u);
  body += line_of(R"({"type":"chunk","content":"x"})");
  EXPECT_FALSE(parse_chat_sse_events(body));
}

// Builders for each event kind. The defaults give a non-empty chunk and a done event carrying kId.
Event accepted() {
  return ChatStatusEvent{VexaDesktopChatStatusPhase::Accepted};
}
Event thinking() {
  return ChatStatusEvent{VexaDesktopChatStatusPhase::Thinking};
}
Event chunk(std::string content = "x") {
  return ChatChunkEvent{std::move(content)};
}
Event done(std::string_view id = kId) {
  return ChatDoneEvent{std::string(id)};
}
Event error() {
  return ChatErrorEvent{VexaDesktopChatErrorCode::NotPaired};
}

// Only two sequences pass. One is accepted, thinking, one or more non-empty chunks, then done with
// the sent id. The other is accepted, thinking, error. A repeated or misplaced status, any event
// after the terminal one, or a missing step fails.
TEST(ValidateChatStream, AdmitsOnlyTheTwoForms) {
  std::string upper(kId);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string off_by_one(kId);
  off_by_one.back() = 'f';
  // 16000 two-byte characters make 32000 bytes yet pass, while 16001 ASCII letters fail, so the
  // chunk limit counts characters, not bytes.
  std::string multibyte;
  for (int i = 0; i < 16000; ++i)
    multibyte += "é";
  struct Case {
    std::string name;
    std::vector<Event> events;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"one chunk", {accepted(), thinking(), chunk(), done()}, true},
      {"several chunks", {accepted(), thinking(), chunk(), chunk(), chunk(), done()}, true},
      {"error form", {accepted(), thinking(), error()}, true},
      {"chunk of 16000", {accepted(), thinking(), chunk(std::string(16000, 'a')), done()}, true},
      {"16000 two-byte characters", {accepted(), thinking(), chunk(multibyte), done()}, true},
      {"chunk of 16001", {accepted(), thinking(), chunk(std::string(16001, 'a')), done()}, false},
      {"empty chunk", {accepted(), thinking(), chunk(""), done()}, false},
      {"no chunk", {accepted(), thinking(), done()}, false},
      {"ends with a chunk", {accepted(), thinking(), chunk()}, false},
      {"error after a chunk", {accepted(), thinking(), chunk(), error()}, false},
      {"error then more", {accepted(), thinking(), error(), done()}, false},
      {"status after thinking", {accepted(), thinking(), thinking(), chunk(), done()}, false},
      {"status among chunks",
       {accepted(), thinking(), chunk(), accepted(), chunk(), done()},
       false},
      {"done not last", {accepted(), thinking(), chunk(), done(), chunk(), done()}, false},
      {"thinking first", {thinking(), accepted(), chunk(), done()}, false},
      {"no thinking", {accepted(), chunk(), done()}, false},
      {"two events", {accepted(), thinking()}, false},
      {"done for another id", {accepted(), thinking(), chunk(), done(off_by_one)}, false},
      {"done in upper case", {accepted(), thinking(), chunk(), done(upper)}, false},
  };
  // The id in done is compared exactly, so an upper-case copy fails even though is_uuid_v4 accepts
  // upper-case hex.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_chat_stream(c.events, kId).has_value(), c.valid);
  }
  // The id that was sent must itself be a UUID v4.
  EXPECT_FALSE(validate_chat_stream({accepted(), thinking(), chunk(), done("x")}, "x"));
}

// assemble_reply joins chunk contents in order with nothing between them and turns the error form
// into RequestFailed.
TEST(AssembleReply, JoinsChunksAndFailsTheErrorForm) {
  EXPECT_EQ(assemble_reply({accepted(), thinking(), chunk("um "), chunk("dois"), done()}),
            "um dois");
  EXPECT_EQ(assemble_reply({accepted(), thinking(), error()}).error(), PairingError::RequestFailed);
  // Nine chunks of 16000 each pass the per-chunk limit, but their 144000-byte total is refused as
  // InvalidData, so the whole reply has its own bound.
  std::vector<Event> big = {accepted(), thinking()};
  for (int i = 0; i < 9; ++i)
    big.push_back(chunk(std::string(16000, 'a')));
  big.push_back(done());
  EXPECT_EQ(assemble_reply(big).error(), PairingError::InvalidData);  // 144000 bytes
}

// All 100 ids must be valid v4 and free of upper-case hex, and the set size proves no two repeat.
TEST(ClientMessageId, IsAFreshLowercaseUuidV4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = create_client_message_id();
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// The id must be 36 bytes with dashes at 8, 13, 18 and 23. The version digit sits at 14, where 3
// is refused, and the variant sits at 19, where c and upper-case A are refused. Upper-case hex is
// accepted at the other positions.
TEST(IsUuidV4, ChecksEveryPosition) {
  EXPECT_TRUE(is_uuid_v4(kId));
  EXPECT_TRUE(is_uuid_v4("0F8FAD5B-D9CB-469F-a165-70867728950E"));
  EXPECT_FALSE(is_uuid_v4("0f8fad5b-d9cb-469f-A165-70867728950e"));  // upper case at 19
  EXPECT_FALSE(is_uuid_v4("0f8fad5b-d9cb-369f-a165-70867728950e"));  // version 3
  EXPECT_FALSE(is_uuid_v4("0f8fad5b-d9cb-469f-c165-70867728950e"));  // variant c
  EXPECT_FALSE(is_uuid_v4("0f8fad5bxd9cb-469f-a165-70867728950e"));  // no dash at 8
  EXPECT_FALSE(is_uuid_v4("0f8fad5b-d9cb-469f-a165-70867728950"));   // 35 bytes
  EXPECT_FALSE(is_uuid_v4("0f8fad5b-d9cb-469f-a165-70867728950g"));  // not hex
}

// The media type must come first, in lower case, with no leading space. Parameters after the
// semicolon may follow a space or a tab, and a non-ASCII byte anywhere refuses the value.
TEST(EventStreamContentType, NeedsTheTypeFirstAndVisibleAscii) {
  EXPECT_TRUE(is_event_stream_content_type("text/event-stream"));
  EXPECT_TRUE(is_event_stream_content_type("text/event-stream; charset=utf-8"));
  EXPECT_TRUE(is_event_stream_content_type("text/event-stream;\tcharset=utf-8"));
  EXPECT_FALSE(is_event_stream_content_type("Text/Event-Stream"));
  EXPECT_FALSE(is_event_stream_content_type("text/plain"));
  EXPECT_FALSE(is_event_stream_content_type(" text/event-stream"));
  EXPECT_FALSE(is_event_stream_content_type("text/event-stream; x=\xc3\xa9"));
  EXPECT_FALSE(is_event_stream_content_type(""));
}

}  // namespace
}  // namespace zelvo::pairing_client
