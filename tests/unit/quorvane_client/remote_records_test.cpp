// The records of the remote reads: what each answer must satisfy, both JSON forms, and how the
// results are written for the front end.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quorvane_client/reads/remote_reads.hpp"

namespace zelvo::quorvane_client {
namespace {

using Json = nlohmann::ordered_json;

// One accept-or-refuse case, shared by all four answer kinds below; the name labels a failure.
struct Case {
  std::string name;
  std::string json;
  bool accepted;
};

// Unlike a raw wrap, this goes through the JSON library, so quotes, backslashes and control
// characters in the text come out escaped inside a JSON string literal.
std::string quoted(const std::string& text) {
  return Json(text).dump();
}

// With the two-byte é as the piece, the result's byte length is twice its character count, which
// separates byte limits from character limits.
std::string repeated(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += piece;
  return out;
}

// Joins count copies with commas; a count of 0 gives empty text, which the builders turn into an
// empty list.
std::string joined(const std::string& item, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += (i ? "," : "") + item;
  return out;
}

// An answer is accepted only if it decodes and then passes the check, so a case can be refused at
// either stage. The four helpers differ only in the record they decode and the part of it they
// check.
bool history_accepts(const std::string& text) {
  auto answer = json::decode_text<HistoryResponse>(text);
  return answer && valid_history(*answer);
}

bool timeline_accepts(const std::string& text) {
  auto answer = json::decode_text<ContinuityResponse>(text);
  return answer && valid_timeline(answer->continuity);
}

bool archive_accepts(const std::string& text) {
  auto answer = json::decode_text<RemoteContinuityArchiveResult>(text);
  return answer && valid_archive_result(*answer);
}

bool inbox_accepts(const std::string& text) {
  auto answer = json::decode_text<InboxResponse>(text);
  return answer && valid_inbox(answer->inbox);
}

// Prints at most 300 characters of the input, so cases built from long repeated texts stay
// readable when they fail.
void expect_cases(bool (*accepts)(const std::string&), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(accepts(c.json), c.accepted) << c.name << ": " << c.json.substr(0, 300);
  }
}

// --- history -----------------------------------------------------------------------------------

std::string message(const std::string& role = "user", const std::string& content = "oi",
                    const std::string& created_at = "2026-03-01T10:00:00Z",
                    const std::string& id = "1") {
  // The id is spliced in raw, so a case can pass a negative, out-of-range, fractional or quoted
  // value; the other members go through quoted.
  return R"({"id":)" + id + R"(,"role":)" + quoted(role) + R"(,"content":)" + quoted(content) +
         R"(,"createdAt":)" + quoted(created_at) + "}";
}

std::string history(const std::string& messages) {
  return R"({"messages":[)" + messages + "]}";
}

// The cases expect at most 100 messages. Role is "user" or "assistant", in exact case with no
// blanks. Content may be empty but is capped at 131072 bytes, counted in bytes (65536 two-byte
// characters plus one byte fail). createdAt is not parsed as a time but is capped at 40 bytes. The
// id may be any signed 64-bit integer. Every member is required, not null and not repeated, and
// undeclared members are ignored. A message, or the whole answer, may be a positional array of
// exact length.
TEST(HistoryAnswer, RulesAndForms) {
  // One character but two bytes, so repeating it separates a byte limit from a character limit.
  const std::string two_byte = "\xc3\xa9";  // é
  expect_cases(
      history_accepts,
      {
          {"empty list", history(""), true},
          {"both roles", history(message("user") + "," + message("assistant")), true},
          {"100 messages", history(joined(message(), 100)), true},
          {"101 messages", history(joined(message(), 101)), false},
          {"role capitalised", history(message("User")), false},
          {"role trailing blank", history(message("user ")), false},
          {"role leading blank", history(message(" assistant")), false},
          {"other role", history(message("system")), false},
          {"empty role", history(message("")), false},
          {"empty content", history(message("user", "")), true},
          {"content at its cap", history(message("user", std::string(131072, 'a'))), true},
          {"content over its cap", history(message("user", std::string(131073, 'a'))), false},
          {"content counted in bytes", history(message("user", repeated(two_byte, 65536) + "a")),
           false},
          {"empty createdAt", history(message("user", "oi", "")), true},
          {"createdAt not a time", history(message("user", "oi", "ontem")), true},
          {"createdAt 40 bytes", history(message("user", "oi", std::string(40, '1'))), true},
          {"createdAt 41 bytes", history(message("user", "oi", std::string(41, '1'))), false},
          {"createdAt 20 two-byte chars", history(message("user", "oi", repeated(two_byte, 20))),
           true},
          {"createdAt 21 two-byte chars", history(message("user", "oi", repeated(two_byte, 21))),
           false},
          {"negative id", history(message("user", "oi", "t", "-9")), true},
          {"zero id", history(message("user", "oi", "t", "0")), true},
          {"smallest id", history(message("user", "oi", "t", "-9223372036854775808")), true},
          {"largest id", history(message("user", "oi", "t", "9223372036854775807")), true},
          {"id beyond 64 bits", history(message("user", "oi", "t", "9223372036854775808")), false},
          {"id as float", history(message("user", "oi", "t", "1.0")), false},
          {"id as text", history(message("user", "oi", "t", "\"1\"")), false},
          {"missing createdAt", history(R"({"id":1,"role":"user","content":"oi"})"), false},
          {"null content", history(R"({"id":1,"role":"user","content":null,"createdAt":""})"),
           false},
          {"duplicate member",
           history(R"({"id":1,"role":"user","role":"user","content":"","createdAt":""})"), false},
          {"duplicate list", R"({"messages":[],"messages":[]})", false},
          {"undeclared members",
           R"({"cursor":"x","messages":[{"id":1,"role":"user",)"
           R"("content":"","createdAt":"","edited":true}]})",
           true},
          {"message as array", history(R"([1,"assistant","oi","t"])"), true},
          {"message array short", history(R"([1,"assistant","oi"])"), false},
          {"message array long", history(R"([1,"assistant","oi","t",null])"), false},
          {"answer as array", R"([[[1,"user","oi","t"]]])", true},
          {"missing list", R"({})", false},
          {"not JSON", R"({"messages":[)", false},
      });
}

TEST(HistoryAnswer, CreatedAtLimitCountsDecodedBytes) {
  // Eight escaped characters in the text, one byte each once decoded.
  const std::string escaped = R"(\u0031\u0031\u0031\u0031)";
  const std::string forty = history(R"({"id":1,"role":"user","content":"","createdAt":")" +
                                    escaped + std::string(36, '1') + R"("})");
  const std::string forty_one = history(R"({"id":1,"role":"user","content":"","createdAt":")" +
                                        escaped + std::string(37, '1') + R"("})");
  EXPECT_TRUE(history_accepts(forty));
  EXPECT_FALSE(history_accepts(forty_one));
}

// Re-encoding writes id, role, content and createdAt in that order, whatever the input order. It
// drops undeclared members and keeps blanks and newlines in values. The array form encodes to the
// same object shape, and a repeated id is kept.
TEST(HistoryAnswer, WrittenInDeclaredOrderWithoutUndeclaredMembers) {
  auto answer = json::decode_text<HistoryResponse>(
      R"({"messages":[{"createdAt":" 2026 ","content":" oi\n","extra":[1],"role":"user","id":-5},)"
      R"([-5,"assistant","","x"]]})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::encode_text(answer->messages),
            R"([{"id":-5,"role":"user","content":" oi\n","createdAt":" 2026 "},)"
            R"({"id":-5,"role":"assistant","content":"","createdAt":"x"}])");
}

// --- continuity timeline -----------------------------------------------------------------------

std::string entry(const std::string& handoff_id = "7", const std::string& title = "Relatório",
                  const std::string& origin = "web", const std::string& approval = "none",
                  const std::string& updated_at = "2026-03-01T10:00:00Z",
                  const std::string& expires_at = "2026-03-08T10:00:00Z") {
  // As with message, handoffId is spliced in raw so cases can pass zero, negative or very large
  // numbers.
  return R"({"handoffId":)" + handoff_id + R"(,"title":)" + quoted(title) + R"(,"originChannel":)" +
         quoted(origin) + R"(,"approvalState":)" + quoted(approval) + R"(,"updatedAt":)" +
         quoted(updated_at) + R"(,"expiresAt":)" + quoted(expires_at) + "}";
}

// Wraps raw entry texts in the body object; empty text gives an empty list.
std::string timeline(const std::string& entries) {
  return R"({"continuity":{"entries":[)" + entries + "]}}";
}

// The cases expect at most 5 entries. handoffId must be positive, and it may exceed 32 bits up to
// the signed 64-bit maximum. title may be empty or blank but is capped at 160 bytes. originChannel
// and approvalState accept only listed lowercase words. updatedAt and expiresAt are required but
// unchecked text of any length. One bad entry rejects the whole answer, and both the body and each
// entry accept positional arrays.
TEST(TimelineAnswer, RulesAndForms) {
  const std::string two_byte = "\xc3\xa9";
  expect_cases(
      timeline_accepts,
      {
          {"empty list", timeline(""), true},
          {"five entries", timeline(joined(entry(), 5)), true},
          {"six entries", timeline(joined(entry(), 6)), false},
          {"handoffId 1", timeline(entry("1")), true},
          {"handoffId beyond 32 bits", timeline(entry("2147483648")), true},
          {"largest handoffId", timeline(entry("9223372036854775807")), true},
          {"handoffId 0", timeline(entry("0")), false},
          {"negative handoffId", timeline(entry("-1")), false},
          {"second entry breaks", timeline(entry() + "," + entry("0")), false},
          {"empty title", timeline(entry("7", "")), true},
          {"title 160 bytes", timeline(entry("7", repeated(two_byte, 80))), true},
          {"title 162 bytes", timeline(entry("7", repeated(two_byte, 81))), false},
          {"title 161 bytes", timeline(entry("7", std::string(161, 't'))), false},
          {"blank title kept", timeline(entry("7", "   ")), true},
          {"origin vexa", timeline(entry("7", "t", "vexa")), true},
          {"origin whatsapp", timeline(entry("7", "t", "whatsapp")), true},
          {"origin other", timeline(entry("7", "t", "telegram")), false},
          {"origin capitalised", timeline(entry("7", "t", "Web")), false},
          {"origin trailing blank", timeline(entry("7", "t", "web ")), false},
          {"approval pending", timeline(entry("7", "t", "web", "pending")), true},
          {"approval other", timeline(entry("7", "t", "web", "approved")), false},
          {"approval capitalised", timeline(entry("7", "t", "web", "None")), false},
          {"times empty", timeline(entry("7", "t", "web", "none", "", "")), true},
          {"times not times",
           timeline(entry("7", "t", "web", "none", "amanhã", std::string(500, 'z'))), true},
          {"missing expiresAt",
           timeline(R"({"handoffId":7,"title":"","originChannel":"web","approvalState":"none",)"
                    R"("updatedAt":""})"),
           false},
          {"duplicate member",
           timeline(R"({"handoffId":7,"handoffId":8,"title":"","originChannel":"web",)"
                    R"("approvalState":"none","updatedAt":"","expiresAt":""})"),
           false},
          {"undeclared members",
           R"({"continuity":{"cursor":1,"entries":[{"handoffId":7,"title":"",)"
           R"("originChannel":"web","approvalState":"none","updatedAt":"","expiresAt":"",)"
           R"("summary":"x"}]},"extra":null})",
           true},
          {"entry as array", timeline(R"([7,"t","vexa","pending","u","e"])"), true},
          {"entry array short", timeline(R"([7,"t","vexa","pending","u"])"), false},
          {"answer as arrays", R"([[[[7,"t","vexa","pending","u","e"]]]])", true},
          {"body missing", R"({"entries":[]})", false},
          {"entries missing", R"({"continuity":{}})", false},
      });
}

// The title's blanks and a handoffId above the 32-bit range survive decode and encode unchanged;
// members come out in declared order, and "x" is dropped.
TEST(TimelineAnswer, WrittenInDeclaredOrderWithoutUndeclaredMembers) {
  auto answer = json::decode_text<ContinuityResponse>(
      R"({"continuity":{"entries":[{"expiresAt":"","updatedAt":"u","approvalState":"pending",)"
      R"("originChannel":"whatsapp","title":" Título ","handoffId":2147483648,"x":1}]}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::encode_text(answer->continuity.entries),
            R"([{"handoffId":2147483648,"title":" Título ","originChannel":"whatsapp",)"
            R"("approvalState":"pending","updatedAt":"u","expiresAt":""}])");
}

// --- archive -----------------------------------------------------------------------------------

TEST(ArchiveAnswer, RulesAndForms) {
  // archived, skipped and error pass. A change of case, a trailing blank, another word, an empty
  // text, null, a number, a missing status or a duplicate status reject. An undeclared member is
  // ignored, and the array form holds the status alone.
  expect_cases(archive_accepts, {
                                    {"archived", R"({"status":"archived"})", true},
                                    {"skipped", R"({"status":"skipped"})", true},
                                    {"error", R"({"status":"error"})", true},
                                    {"array form", R"(["skipped"])", true},
                                    {"capitals", R"({"status":"ARCHIVED"})", false},
                                    {"trailing blank", R"({"status":"archived "})", false},
                                    {"other word", R"({"status":"done"})", false},
                                    {"empty", R"({"status":""})", false},
                                    {"null", R"({"status":null})", false},
                                    {"missing", R"({})", false},
                                    {"duplicate", R"({"status":"error","status":"error"})", false},
                                    {"undeclared", R"({"status":"error","reason":"gone"})", true},
                                    {"not text", R"({"status":1})", false},
                                });
}

TEST(ArchiveRecords, RequestAndResultAsWritten) {
  // The request encodes as a single member. 2147483647 is the largest id that
  // archivable_handoff_id accepts, as the range test below shows.
  EXPECT_EQ(json::encode_text(ContinuityArchiveRequest{2147483647}), R"({"handoffId":2147483647})");
  // Decoding keeps only the status, so the undeclared reason is gone from the re-encoded text.
  auto result = json::decode_text<RemoteContinuityArchiveResult>(
      R"({"reason":"já arquivado","status":"skipped"})");
  ASSERT_TRUE(result);
  EXPECT_EQ(json::encode_text(*result), R"({"status":"skipped"})");
}

// Archivable ids run from 1 to 2147483647, the signed 32-bit maximum. Zero, negatives and larger
// values up to the 64-bit maximum are refused, although the timeline answer accepts such larger
// ids.
TEST(ArchiveRecords, HandoffIdRange) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::int64_t, bool> cases[] = {
      {kMin, false},      {-1, false},         {0, false},    {1, true},
      {2147483647, true}, {2147483648, false}, {kMax, false},
  };
  for (const auto& [id, archivable] : cases) {
    EXPECT_EQ(archivable_handoff_id(id), archivable) << id;
  }
}

// --- inbox -------------------------------------------------------------------------------------

std::string task(const std::string& title = "Resumo", const std::string& created_at = "2026",
                 const std::string& completed_at = R"("2026-03-02")",
                 const std::string& status = "done", const std::string& id = "3") {
  // completedAt is spliced in raw, so a case can pass null, a number or quoted text; the default
  // is already quoted for that reason.
  return R"({"id":)" + id + R"(,"title":)" + quoted(title) + R"(,"status":)" + quoted(status) +
         R"(,"createdAt":)" + quoted(created_at) + R"(,"completedAt":)" + completed_at + "}";
}

// pendingQuestions is raw JSON too, so a count can be negative or fractional.
std::string inbox(const std::string& pending, const std::string& tasks) {
  return R"({"inbox":{"pendingQuestions":)" + pending + R"(,"tasks":[)" + tasks + "]}}";
}

// The cases expect pendingQuestions to be a non-negative integer up to the signed 64-bit maximum
// and at most 12 tasks. title is capped at 160 bytes and createdAt at 40, and createdAt is
// required. status is any text of any length. completedAt may be absent, null or any text, but not
// a number. Repeated and negative ids are allowed. The task array needs exactly five values, with
// completedAt as the last, and the body array holds the count and then the tasks.
TEST(InboxAnswer, RulesAndForms) {
  const std::string two_byte = "\xc3\xa9";
  expect_cases(
      inbox_accepts,
      {
          {"empty inbox", inbox("0", ""), true},
          {"many questions", inbox("9223372036854775807", ""), true},
          {"negative questions", inbox("-1", ""), false},
          {"questions as float", inbox("1.5", ""), false},
          {"twelve tasks", inbox("2", joined(task(), 12)), true},
          {"thirteen tasks", inbox("2", joined(task(), 13)), false},
          {"empty title", inbox("0", task("")), true},
          {"title 160 bytes", inbox("0", task(std::string(160, 't'))), true},
          {"title 161 bytes", inbox("0", task(std::string(161, 't'))), false},
          {"title 81 two-byte chars", inbox("0", task(repeated(two_byte, 81))), false},
          {"empty createdAt", inbox("0", task("t", "")), true},
          {"createdAt 40 bytes", inbox("0", task("t", std::string(40, 'c'))), true},
          {"createdAt 41 bytes", inbox("0", task("t", std::string(41, 'c'))), false},
          {"last task breaks", inbox("0", task() + "," + task("t", std::string(41, 'c'))), false},
          {"any status", inbox("0", task("t", "c", "null", std::string(5000, 's') + " Qualquer ")),
           true},
          {"empty status", inbox("0", task("t", "c", "null", "")), true},
          {"completedAt null", inbox("0", task("t", "c", "null")), true},
          {"completedAt any text", inbox("0", task("t", "c", quoted(std::string(300, 'x')))), true},
          {"completedAt not text", inbox("0", task("t", "c", "5")), false},
          {"completedAt missing", inbox("0", R"({"id":1,"title":"","status":"","createdAt":""})"),
           true},
          {"createdAt missing", inbox("0", R"({"id":1,"title":"","status":"","completedAt":null})"),
           false},
          {"repeated ids", inbox("0", task() + "," + task()), true},
          {"negative id", inbox("0", task("t", "c", "null", "s", "-4")), true},
          {"task array of five", inbox("0", R"([1,"t","s","c",null])"), true},
          {"task array with completedAt", inbox("0", R"([1,"t","s","c","d"])"), true},
          {"task array of four", inbox("0", R"([1,"t","s","c"])"), false},
          {"task array of six", inbox("0", R"([1,"t","s","c",null,null])"), false},
          {"body as array", R"({"inbox":[0,[]]})", true},
          {"answer as arrays", R"([[3,[[1,"t","s","c",null]]]])", true},
          {"duplicate member",
           inbox("0", R"({"id":1,"title":"","status":"","createdAt":"",)"
                      R"("completedAt":null,"completedAt":null})"),
           false},
          {"duplicate body member",
           R"({"inbox":{"pendingQuestions":0,"pendingQuestions":0,)"
           R"("tasks":[]}})",
           false},
          {"undeclared members",
           R"({"inbox":{"pendingQuestions":0,"unread":4,"tasks":[{"id":1,"title":"",)"
           R"("status":"","createdAt":"","owner":"x"}]},"version":2})",
           true},
          {"tasks missing", R"({"inbox":{"pendingQuestions":0}})", false},
      });
}

// Re-encoding writes pendingQuestions before tasks and always writes completedAt, as null when the
// input held null or left it out. The undeclared x and y are dropped, the blanks in a status are
// kept, and the three task forms come out in one object shape.
TEST(InboxAnswer, WrittenInDeclaredOrderWithCompletedAtAlwaysPresent) {
  auto answer = json::decode_text<InboxResponse>(
      R"({"inbox":{"tasks":[{"completedAt":null,"createdAt":"c","status":" S ","title":"a",)"
      R"("id":2,"x":0},{"id":2,"title":"b","status":"s","createdAt":""},)"
      R"([9,"c","s","","qualquer coisa"]],"pendingQuestions":4,"y":0}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::encode_text(answer->inbox),
            R"({"pendingQuestions":4,"tasks":[)"
            R"({"id":2,"title":"a","status":" S ","createdAt":"c","completedAt":null},)"
            R"({"id":2,"title":"b","status":"s","createdAt":"","completedAt":null},)"
            R"({"id":9,"title":"c","status":"s","createdAt":"","completedAt":"qualquer coisa"}]})");
}

}  // namespace
}  // namespace zelvo::quorvane_client
