// A status outside 200..299 decides the outcome as soon as it arrives: no v2 exchange waits for
// the body of such an answer. Each service answer here sends its status line and headers, then
// one byte of its body, and then stalls far beyond the client's time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/json_writer.hpp"
#include "common/fake_quorvane.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/notices/proactive.hpp"
#include "quorvane_client/reads/remote_reads.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeQuorvane;
using testing::RecordedRequest;
using testing::Reply;

// Far below the client's 10 s time-out in these tests.
constexpr auto kAtOnce = 3s;

std::string text(const CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}

Reply stalled(int status) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.pieces = {{0ms, "{"}, {60s, "}"}};
  reply.chunked = false;  // Content-Length: 2, of which one byte ever comes
  return reply;
}

class FailedStatus : public testing::V2ServiceTest {
 protected:
  // The command's answer, checked to have come well before the time-out.
  std::string answered_at_once(const std::function<CommandResult()>& command) {
    const auto started = std::chrono::steady_clock::now();
    std::string answer = text(command());
    EXPECT_LT(std::chrono::steady_clock::now() - started, kAtOnce) << answer;
    return answer;
  }

  // Answers `target` (a path of the fake's authorization and token endpoints) with `reply`.
  void answer_with(std::string_view target, Reply reply) {
    fake.intercept = [target = std::string(target),
                      reply](const RecordedRequest& request) -> std::optional<Reply> {
      if (request.target == target) return reply;
      return std::nullopt;
    };
  }
};

TEST_F(FailedStatus, RenewalAnswered404IsRevokedAtOnce) {
  seed_connection();
  answer_with(FakeQuorvane::kRefresh, stalled(404));
  EXPECT_EQ(answered_at_once([&] { return refresh_quorvane_connection(state, "main"); }),
            R"({"connection":"failed","browser":"notOpened","scopes":[]})");
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
}

TEST_F(FailedStatus, RenewalAnsweredOtherwiseFailsAtOnce) {
  for (int status : {401, 500}) {
    SCOPED_TRACE(status);
    seed_connection();
    answer_with(FakeQuorvane::kRefresh, stalled(status));
    EXPECT_EQ(answered_at_once([&] { return refresh_quorvane_connection(state, "main"); }),
              "sentence: não foi possível atualizar sua conexão agora");
    EXPECT_EQ(state.status().connection, ConnectionPhase::Connected);
  }
}

TEST_F(FailedStatus, AuthenticatedReadAnswered500FailsAtOnce) {
  seed_connection({{"desktop:history:read"}});
  service.script("GET", std::string(paths::kChatHistory), {stalled(500)});
  EXPECT_EQ(answered_at_once([&] { return read_quorvane_history(state, "main"); }),
            "sentence: não foi possível atualizar o histórico remoto agora");
  EXPECT_EQ(service.requests_to(paths::kChatHistory).size(), 1u);
}

TEST_F(FailedStatus, AuthenticatedPostAnswered404FailsAtOnce) {
  seed_connection({{"desktop:activity:read"}});
  service.script("POST", std::string(paths::kProactiveAction), {stalled(404)});
  EXPECT_EQ(answered_at_once([&] {
              return apply_quorvane_proactive_action(state, "main",
                                                     "zelvo_evt_" + std::string(32, 'E'),
                                                     "zelvo_act_" + std::string(24, 'A'), "snooze");
            }),
            "sentence: não foi possível atualizar este aviso agora");
}

TEST_F(FailedStatus, LoginStartAnswered500FailsAtOnce) {
  answer_with(FakeQuorvane::kStart, stalled(500));
  EXPECT_EQ(answered_at_once([&] { return begin_quorvane_login(state, "main"); }),
            "sentence: não foi possível abrir a conexão segura com sua conta Zelvo Bot");
  EXPECT_EQ(state.status(), QuorvaneConnectionStatus::failed());
  EXPECT_TRUE(browser.opened().empty());
}

TEST_F(FailedStatus, ApprovalPollAnswered404FailsAtOnce) {
  ASSERT_TRUE(begin_quorvane_login(state, "main"));
  const QuorvaneConnectionStatus authorizing = state.status();
  answer_with(FakeQuorvane::kCompleteApproved, stalled(404));
  EXPECT_EQ(answered_at_once([&] { return complete_quorvane_browser_approval(state, "main"); }),
            "sentence: não foi possível confirmar a conexão segura agora");
  EXPECT_EQ(state.status(), authorizing);
}

}  // namespace
}  // namespace zelvo::quorvane_client
