// The remote reads against a real HTTPS service on loopback: history, continuity timeline and
// archive, activity inbox. What all four share runs once per command; what is their own follows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "common/fake_quorvane.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "quorvane_client/reads/remote_reads.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using testing::Reply;

// Runs the four remote reads through one parameterized fixture. Each ReadCommand row holds the
// method, path, scope and command to call, plus the sentence expected for each way of failing.
// Shared behaviour — request headers, the body cap, failed exchanges, the caller gate, the
// connection gate, scope and renewal outcomes — is checked once per command. RemoteReads then
// covers what each read keeps or refuses on its own. Tests seed a connection, script replies, run
// the command and compare text() with the recorded requests and renewals. kAllScopes grants
// everything, so only the scope removed by without() is ever missing.
const std::vector<std::string> kAllScopes = {"desktop:bootstrap",     "desktop:chat:write",
                                             "desktop:history:read",  "desktop:continuity:read",
                                             "desktop:activity:read", "desktop:agent:full"};

// Turns success and failure alike into one comparable string.
std::string text(const CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}

// Drops every copy of one scope. For example, removing "desktop:history:read" from kAllScopes
// leaves five.
std::vector<std::string> without(const std::vector<std::string>& scopes, const std::string& scope) {
  std::vector<std::string> out;
  for (const auto& s : scopes) {
    if (s != scope) out.push_back(s);
  }
  return out;
}

// A body of exactly `size` bytes: the JSON text after leading blanks.
std::string padded_to(const std::string& body, std::size_t size) {
  // Padding is leading blanks, which JSON allows. For example, archive's 21-byte answer padded to
  // its 1024 cap gets 1003 spaces.
  return std::string(size - body.size(), ' ') + body;
}

// Gives the archive row the request body {"handoffId":7} checked below.
constexpr std::int64_t kArchivedId = 7;

struct ReadCommand {
  std::string name;
  std::string method;
  std::string path;
  std::string scope;
  std::function<CommandResult(QuorvaneConnectionState&, std::string_view)> run;
  // History has its own sentence here; the other three reuse their not-connected sentence.
  std::string wrong_window;  // the sentence for another calling window
  std::string not_connected;
  // The sentence for any exchange that reaches the service but cannot be used.
  std::string failure;
  // The sentence when the token refresh answers 404.
  std::string revoked;
  // The sentence when the renewed grant lacks the row's scope.
  std::string missing_scope;
  // valid_answer is the service body; valid_result is the text the command returns for it.
  std::string valid_answer;
  std::string valid_result;
  // Each row's broken answer differs from valid_answer in one member, such as a capitalized role
  // or status, an array-form entry, or a negative count.
  std::string broken_answer;  // breaks one rule of the record
  // Largest answer body accepted, inclusive.
  std::size_t cap;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCommand& command, std::ostream* out) {
  *out << command.name;
}

const std::string kHistoryFailure = "não foi possível atualizar o histórico remoto agora";
const std::string kContinuityFailure = "não foi possível atualizar a continuidade agora";
const std::string kArchiveFailure =
    "não foi possível arquivar esta tarefa agora; nenhuma mudança foi confirmada";
const std::string kInboxFailure = "não foi possível atualizar a inbox agora";

// Archive differs from the reads: a POST with a 1024-byte cap, and its own sentences for
// revocation and for a missing scope.
const ReadCommand kCommands[] = {
    {"history", "GET", std::string(paths::kChatHistory), "desktop:history:read",
     read_quorvane_history, "janela não autorizada a ler o histórico",
     "conecte sua conta Zelvo Bot antes de consultar o histórico", kHistoryFailure, kHistoryFailure,
     kHistoryFailure, R"({"messages":[{"id":1,"role":"user","content":"oi","createdAt":"t"}]})",
     R"([{"id":1,"role":"user","content":"oi","createdAt":"t"}])",
     R"({"messages":[{"id":1,"role":"User","content":"oi","createdAt":"t"}]})", 131'072},
    {"continuity", "GET", std::string(paths::kContinuityTimeline), "desktop:continuity:read",
     read_quorvane_continuity, "conecte sua conta Zelvo Bot antes de consultar trabalhos recentes",
     "conecte sua conta Zelvo Bot antes de consultar trabalhos recentes", kContinuityFailure,
     kContinuityFailure, kContinuityFailure, R"({"continuity":{"entries":[]}})", "[]",
     R"({"continuity":{"entries":[[0,"t","web","none","u","e"]]}})", 131'072},
    {"archive", "POST", std::string(paths::kContinuityArchive), "desktop:continuity:read",
     [](QuorvaneConnectionState& state, std::string_view caller) {
       // Fixes the handoff id so archive fits the same signature as the reads.
       return archive_quorvane_continuity(state, caller, kArchivedId);
     },
     "conecte sua conta Zelvo Bot antes de encerrar um trabalho",
     "conecte sua conta Zelvo Bot antes de encerrar um trabalho", kArchiveFailure,
     "a conexão desta conta expirou ou foi revogada. Entre novamente para continuar",
     "os trabalhos recentes ainda não estão disponíveis para sua conta Zelvo Bot",
     R"({"status":"archived"})", R"({"status":"archived"})", R"({"status":"Archived"})", 1024},
    {"inbox", "GET", std::string(paths::kActivityInbox), "desktop:activity:read",
     read_quorvane_inbox, "conecte sua conta Zelvo Bot antes de consultar seus avisos",
     "conecte sua conta Zelvo Bot antes de consultar seus avisos", kInboxFailure, kInboxFailure,
     kInboxFailure, R"({"inbox":{"pendingQuestions":0,"tasks":[]}})",
     R"({"pendingQuestions":0,"tasks":[]})", R"({"inbox":{"pendingQuestions":-1,"tasks":[]}})",
     131'072},
};

class RemoteRead : public testing::V2ServiceTest,
                   public ::testing::WithParamInterface<ReadCommand> {
 protected:
  const ReadCommand& command() { return GetParam(); }
  std::string run(std::string_view caller = "main") { return text(command().run(state, caller)); }
  void answer_with(std::vector<Reply> replies) {
    service.script(command().method, command().path, std::move(replies));
  }
};

// One renewal precedes the request. Accept must come before Authorization. A POST also carries a
// JSON Content-Type after Authorization, while a GET sends neither a body nor a Content-Type.
TEST_P(RemoteRead, SendsTheAuthenticatedRequestAndAnswersTheRecord) {
  seed_connection(kAllScopes);
  answer_with({Reply::json(200, command().valid_answer)});
  EXPECT_EQ(run(), command().valid_result);

  EXPECT_EQ(renewals(), 1u);
  const auto requests = operation_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, command().method);
  EXPECT_EQ(request.target, command().path);
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + fake.issued_access_tokens().at(0));
  EXPECT_EQ(request.header("User-Agent"), "VexaDesktop/2.4.22");
  const auto names = request.header_names();
  const auto accept = std::ranges::find(names, "Accept");
  const auto authorization = std::ranges::find(names, "Authorization");
  // If Accept were absent, find would return end, which is not before Authorization's position, so
  // the check fails.
  EXPECT_TRUE(accept < authorization && authorization != names.end());
  if (command().method == "GET") {
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.header("Content-Type"));
  } else {
    EXPECT_EQ(request.body, R"({"handoffId":7})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_TRUE(authorization < std::ranges::find(names, "Content-Type"));
  }
}

// The two replies are consumed in order: the first at exactly the cap, the second one byte over.
TEST_P(RemoteRead, AnswerAtItsCapIsReadAndOneByteMoreIsRefused) {
  seed_connection(kAllScopes);
  answer_with({Reply::json(200, padded_to(command().valid_answer, command().cap)),
               Reply::json(200, padded_to(command().valid_answer, command().cap + 1))});
  EXPECT_EQ(run(), command().valid_result);
  EXPECT_EQ(run(), "sentence: " + command().failure);
  EXPECT_EQ(operation_requests().size(), 2u);
}

TEST_P(RemoteRead, FailedExchangesGiveTheFailureSentence) {
  seed_connection(kAllScopes);
  Reply cut = Reply::json(200, command().valid_answer);
  cut.cut_after = 5;
  Reply stalled = Reply::json(200, command().valid_answer);
  stalled.delay_before_status = std::chrono::milliseconds(1500);
  // In order: a broken record, status 500, an empty 204, a redirect, truncated JSON, two JSON
  // texts back to back, a top-level array, a cut reply and a reply that stalls 1.5 seconds.
  const std::vector<Reply> replies = {
      Reply::json(200, command().broken_answer),
      Reply::json(500, command().valid_answer),
      Reply::json(204, ""),
      Reply::redirect(301, service.url(command().path)),
      Reply::json(200, command().valid_answer.substr(0, command().valid_answer.size() - 1)),
      Reply::json(200, command().valid_answer + command().valid_answer),
      Reply::json(200, "[]"),
      cut,
      stalled,
  };
  answer_with(replies);
  // A second state whose one-second timeout is shorter than the stall of the last reply.
  auto& short_state =
      state_with([](ServiceSettings& s) { s.default_timeout = std::chrono::seconds(1); });
  // Runs every reply except the stalled one; that one goes through short_state.
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
    EXPECT_EQ(run(), "sentence: " + command().failure) << "reply " << i;
  }
  EXPECT_EQ(text(command().run(short_state, "main")), "sentence: " + command().failure);
  // Nine requests show that every failure happened after sending, including the stalled one.
  EXPECT_EQ(operation_requests().size(), replies.size());
  EXPECT_EQ(state.status().connection, ConnectionPhase::Connected);
}

TEST_P(RemoteRead, WrongWindowSendsNothingWhateverTheStatus) {
  // Only the exact label "main" passes, with no trimming or case folding. The wrong-window
  // sentence wins even before a connection exists, so the caller check precedes the connection
  // check.
  for (const char* caller : {"avatar", "", "Main", "main "}) {
    EXPECT_EQ(run(caller), "sentence: " + command().wrong_window) << caller;
  }
  seed_connection(kAllScopes);
  for (const char* caller : {"avatar", "", "Main", "main "}) {
    EXPECT_EQ(run(caller), "sentence: " + command().wrong_window) << caller;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_P(RemoteRead, NoConnectionSendsNothing) {
  EXPECT_EQ(run(), "sentence: " + command().not_connected);  // never connected
  // Neither an authorizing status nor a failed one counts as connected.
  state.set_status({ConnectionPhase::Authorizing, BrowserPhase::Opened, {}});
  EXPECT_EQ(run(), "sentence: " + command().not_connected);
  state.set_status(QuorvaneConnectionStatus::failed());
  EXPECT_EQ(run(), "sentence: " + command().not_connected);
  EXPECT_TRUE(service.requests().empty());
}

TEST_P(RemoteRead, GrantWithoutTheScopeFailsAfterTheRenewal) {
  // The refresh token is rotated by the renewal even though the command then refuses to send.
  seed_connection(without(kAllScopes, command().scope));
  const std::string presented = fake.live_refresh_token();
  answer_with({Reply::json(200, command().valid_answer)});
  EXPECT_EQ(run(), "sentence: " + command().missing_scope);
  EXPECT_EQ(renewals(), 1u);
  EXPECT_TRUE(operation_requests().empty());
  EXPECT_NE(stored_token(), presented);  // rotated all the same
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

TEST_P(RemoteRead, RevokedRenewalTurnsTheStatusFailed) {
  seed_connection(kAllScopes);
  // A 404 refresh sets the failed status. The next call then stops at the connection gate without
  // renewing, so renewals stay at 1.
  answer_refresh_with(Reply::json(404, "{}"));
  answer_with({Reply::json(200, command().valid_answer)});
  EXPECT_EQ(run(), "sentence: " + command().revoked);
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  EXPECT_TRUE(operation_requests().empty());
  // And the next call stops at the gate.
  EXPECT_EQ(run(), "sentence: " + command().not_connected);
  EXPECT_EQ(renewals(), 1u);
}

TEST_P(RemoteRead, OtherRenewalFailureKeepsTheConnection) {
  seed_connection(kAllScopes);
  // A 500 from the refresh fails only this call; the connection stays Connected.
  answer_refresh_with(Reply::json(500, "{}"));
  answer_with({Reply::json(200, command().valid_answer)});
  EXPECT_EQ(run(), "sentence: " + command().failure);
  EXPECT_EQ(state.status().connection, ConnectionPhase::Connected);
  EXPECT_TRUE(operation_requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, RemoteRead, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return info.param.name; });

class RemoteReads : public testing::V2ServiceTest {};

// Each message keeps only id, role, content and createdAt, in that order. Unknown members like
// "tokens" and "next" are dropped. The array form [id, role, content, createdAt] is accepted.
// Negative or repeated ids, empty strings and surrounding white space pass unchanged.
TEST_F(RemoteReads, HistoryIsReturnedAsSentWithoutUndeclaredMembers) {
  seed_connection(std::vector<std::string>{"desktop:history:read"});
  service.script(
      "GET", std::string(paths::kChatHistory),
      {Reply::json(200,
                   R"({"next":null,"messages":[)"
                   R"({"id":-3,"role":"assistant","content":" Olá!\n","createdAt":"",)"
                   R"("tokens":12},)"
                   R"({"createdAt":"2026-03-01T10:00:00Z","content":"","role":"user","id":-3},)"
                   R"([9,"user","fim","ontem"]]})"),
       Reply::json(200, R"({"messages":[]})")});
  EXPECT_EQ(text(read_quorvane_history(state, "main")),
            R"([{"id":-3,"role":"assistant","content":" Olá!\n","createdAt":""},)"
            R"({"id":-3,"role":"user","content":"","createdAt":"2026-03-01T10:00:00Z"},)"
            R"({"id":9,"role":"user","content":"fim","createdAt":"ontem"}])");
  // The second scripted reply shows an empty messages array answering "[]".
  EXPECT_EQ(text(read_quorvane_history(state, "main")), "[]");
}

// Timeline ids above 2147483647 are accepted here, though archive refuses them. Extra members like
// "note" are dropped, and titles keep their spaces.
TEST_F(RemoteReads, ContinuityEntriesAreReturnedInTheServiceOrder) {
  seed_connection(std::vector<std::string>{"desktop:continuity:read"});
  service.script(
      "GET", std::string(paths::kContinuityTimeline),
      {Reply::json(
          200, R"({"continuity":{"entries":[)"
               R"({"handoffId":2147483648,"title":" Relatório ","originChannel":"whatsapp",)"
               R"("approvalState":"pending","updatedAt":"x","expiresAt":"","note":1},)"
               R"({"handoffId":1,"title":"","originChannel":"vexa","approvalState":"none",)"
               R"("updatedAt":"2026-03-01T10:00:00Z","expiresAt":"2026-03-08T10:00:00Z"}]}})")});
  EXPECT_EQ(text(read_quorvane_continuity(state, "main")),
            R"([{"handoffId":2147483648,"title":" Relatório ","originChannel":"whatsapp",)"
            R"("approvalState":"pending","updatedAt":"x","expiresAt":""},)"
            R"({"handoffId":1,"title":"","originChannel":"vexa","approvalState":"none",)"
            R"("updatedAt":"2026-03-01T10:00:00Z","expiresAt":"2026-03-08T10:00:00Z"}])");
}

// A missing or null completedAt is written as null. The five-element array form fills completedAt
// from its last element. Unknown members like "owner" are dropped.
TEST_F(RemoteReads, InboxTasksKeepEveryMemberWithCompletedAtNullWhenAbsent) {
  seed_connection(std::vector<std::string>{"desktop:activity:read"});
  service.script(
      "GET", std::string(paths::kActivityInbox),
      {Reply::json(200, R"({"inbox":{"pendingQuestions":3,"tasks":[)"
                        R"({"id":5,"title":"Resumo","status":"running","createdAt":"c"},)"
                        R"({"id":5,"title":"","status":"feito ","createdAt":"",)"
                        R"("completedAt":null,"owner":"x"},)"
                        R"([6,"t","done","c","2026-03-02T08:00:00Z"]]}})")});
  EXPECT_EQ(text(read_quorvane_inbox(state, "main")),
            R"({"pendingQuestions":3,"tasks":[)"
            R"({"id":5,"title":"Resumo","status":"running","createdAt":"c","completedAt":null},)"
            R"({"id":5,"title":"","status":"feito ","createdAt":"","completedAt":null},)"
            R"({"id":6,"title":"t","status":"done","createdAt":"c",)"
            R"("completedAt":"2026-03-02T08:00:00Z"}]})");
  // read_quorvane_v2_inbox exposes the same count through the pending_questions field.
  EXPECT_EQ(read_quorvane_v2_inbox(state)->pending_questions, 3);
}

// Archive accepts ids 1 through 2147483647. Anything outside, including zero, negatives and the
// int64 extremes, answers the failure sentence before any request reaches the service.
TEST_F(RemoteReads, ArchiveRefusesIdsOutsideTheRangeBeforeRenewing) {
  seed_connection(std::vector<std::string>{"desktop:continuity:read"});
  service.script("POST", std::string(paths::kContinuityArchive),
                 {Reply::json(200, R"({"status":"archived"})")});
  for (std::int64_t id :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2147483648},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(text(archive_quorvane_continuity(state, "main", id)), "sentence: " + kArchiveFailure)
        << id;
  }
  EXPECT_TRUE(service.requests().empty());

  for (std::int64_t id : {std::int64_t{1}, std::int64_t{2147483647}}) {
    EXPECT_EQ(text(archive_quorvane_continuity(state, "main", id)), R"({"status":"archived"})");
  }
  const auto sent = service.requests_to(paths::kContinuityArchive);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"handoffId":1})");
  EXPECT_EQ(sent[1].body, R"({"handoffId":2147483647})");
}

// "skipped" and "error" answer as results, without the extra "reason" member, and the one-element
// array form is accepted. An upper-case status is refused with the failure sentence.
TEST_F(RemoteReads, ArchiveVerdictsAreResultsNotFailures) {
  seed_connection(std::vector<std::string>{"desktop:continuity:read"});
  service.script("POST", std::string(paths::kContinuityArchive),
                 {Reply::json(200, R"({"status":"skipped","reason":"já encerrado"})"),
                  Reply::json(200, R"(["error"])"), Reply::json(200, R"({"status":"ERROR"})")});
  EXPECT_EQ(text(archive_quorvane_continuity(state, "main", 3)), R"({"status":"skipped"})");
  EXPECT_EQ(text(archive_quorvane_continuity(state, "main", 3)), R"({"status":"error"})");
  EXPECT_EQ(text(archive_quorvane_continuity(state, "main", 3)), "sentence: " + kArchiveFailure);
}

}  // namespace
}  // namespace zelvo::quorvane_client
