// Completion recovery against a real HTTPS service: at most three questions, 700 ms apart, and
// an interrupted delivery on every unsuccessful end.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using Json = nlohmann::ordered_json;

// Wraps the text in a 200 JSON body whose members come out as status then content, since
// ordered_json keeps insertion order.
Reply completed(const std::string& content) {
  return Reply::json(200, Json{{"status", "completed"}, {"content", content}}.dump());
}
// A 200 JSON body with only a status member; the cases use it for pending, failed, not_found and
// unknown values, and for "completed" with no content.
Reply status(const std::string& value) {
  return Reply::json(200, Json{{"status", value}}.dump());
}

// A completed answer of exactly `size` bytes.
Reply completed_of_size(std::size_t size) {
  // The frame is the body with empty content, 35 bytes, so padding with size minus 35 'z' bytes
  // makes the whole body exactly size bytes (size 40 gives five 'z'); size must be at least 35.
  const std::string frame = R"({"status":"completed","content":""})";
  return Reply::json(
      200, R"({"status":"completed","content":")" + std::string(size - frame.size(), 'z') + "\"}");
}

// The service, settings() and sleeps() used below come from V2ServiceTest; sleeps() keeps growing
// across the loop's cases.
class ChatRecovery : public testing::V2ServiceTest {};

TEST_F(ChatRecovery, AsksAtMostThreeTimesSevenHundredMillisecondsApart) {
  // The content that completed_of_size(kChatStreamCap) carries, so the at-the-cap case can expect
  // exactly that content back.
  const std::string big(
      kChatStreamCap - std::string(R"({"status":"completed","content":""})").size(), 'z');
  struct Case {
    std::string name;
    std::vector<Reply> answers;
    std::string expected;  // the reply, or "interrupted"
    // How many GETs reach this case's completion path.
    std::size_t asked;
    // How many 700 ms sleeps this case adds; per the table, a retryable end (pending or blank)
    // waits even after the third ask, while failed, not_found, HTTP errors and unreadable bodies
    // stop at once without waiting.
    std::size_t waits;
  };
  // Content comes back untrimmed once it has a non-blank character; content made only of ASCII or
  // Unicode whitespace is retried like pending, and a two-element array ["completed", content] is
  // read like the object form.
  const Case cases[] = {
      {"completed at once, untrimmed", {completed(" x\n")}, " x\n", 1, 0},
      {"pending, pending, completed",
       {status("pending"), status("pending"), completed("x")},
       "x",
       3,
       2},
      {"three pending", {status("pending")}, "interrupted", 3, 3},
      {"blank then letter", {completed(" \n\t"), completed("y")}, "y", 2, 1},
      {"Unicode blank then letter", {completed("\u3000\u00a0"), completed("y")}, "y", 2, 1},
      {"empty three times", {completed("")}, "interrupted", 3, 3},
      {"array form", {Reply::json(200, R"(["completed","z"])")}, "z", 1, 0},
      {"answer of exactly the cap", {completed_of_size(kChatStreamCap)}, big, 1, 0},
      {"answer one byte over the cap",
       {completed_of_size(kChatStreamCap + 1)},
       "interrupted",
       1,
       0},
      {"failed", {status("failed")}, "interrupted", 1, 0},
      {"not found", {status("not_found")}, "interrupted", 1, 0},
      {"pending then failed", {status("pending"), status("failed")}, "interrupted", 2, 1},
      {"status 500",
       {Reply::json(500, R"({"status":"completed","content":"x"})")},
       "interrupted",
       1,
       0},
      {"redirect", {Reply::redirect(302, "/x")}, "interrupted", 1, 0},
      {"unknown status", {status("done")}, "interrupted", 1, 0},
      {"completed without content", {status("completed")}, "interrupted", 1, 0},
      {"not JSON", {Reply::text(200, "completed")}, "interrupted", 1, 0},
  };
  // One client serves every case; the cases stay apart only because each uses its own id and the
  // wait count is tracked by offset.
  auto client = QuorvaneClient::create(settings());
  ASSERT_TRUE(client);
  // Its text must appear verbatim in every request's Authorization header below.
  const SecretString token("vexa2_at_recovery");
  // Index of the first sleep recorded for the current case; earlier cases' sleeps stay in the
  // list.
  std::size_t waits_before = 0;
  for (const Case& c : cases) {
    // A fresh id gives each case its own path, so requests_to counts and scripts never mix between
    // cases.
    const std::string id = random_uuid_like();
    const std::string target = std::string(paths::kChatCompletionPrefix) + id;
    service.script("GET", target, c.answers);

    auto reply = recover_chat_completion(*client, token, id);
    // The sentinel "interrupted" maps to the DeliveryInterrupted error; any other expected value
    // is the returned content.
    if (c.expected == "interrupted") {
      EXPECT_EQ(reply,
                PairingResult<std::string>(std::unexpected(PairingError::DeliveryInterrupted)))
          << c.name;
    } else {
      EXPECT_EQ(reply, PairingResult<std::string>(c.expected)) << c.name;
    }
    const auto asked = service.requests_to(target);
    EXPECT_EQ(asked.size(), c.asked) << c.name;
    // Every ask, retries included, must be a GET carrying the bearer token and asking for JSON.
    for (const auto& request : asked) {
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.header("Authorization"), "Bearer vexa2_at_recovery");
      EXPECT_EQ(request.header("Accept"), "application/json");
    }
    // Only the entries appended by this case are checked, each exactly 700 ms; then the offset
    // moves past them.
    const auto waits = sleeps();
    ASSERT_EQ(waits.size(), waits_before + c.waits) << c.name;
    for (std::size_t i = waits_before; i < waits.size(); ++i)
      EXPECT_EQ(waits[i], 700ms) << c.name;
    waits_before = waits.size();
  }
}

// None of these ids reaches the service: the first has the 8-4-4-4-12 shape but one uppercase
// letter, the second has no id shape, the third is empty.
TEST_F(ChatRecovery, IdTheCompletionPathRefusesEndsWithoutARequest) {
  auto client = QuorvaneClient::create(settings());
  ASSERT_TRUE(client);
  const SecretString token("vexa2_at_recovery");
  for (const std::string id : {"0f8e3a52-7c1d-4b6e-Aa2f-3d5c7e9b1a40", "not-an-id", ""}) {
    EXPECT_EQ(recover_chat_completion(*client, token, id),
              PairingResult<std::string>(std::unexpected(PairingError::DeliveryInterrupted)))
        << id;
  }
  // Refusal happens before any request or wait, so both records stay empty.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(sleeps().empty());
}

}  // namespace
}  // namespace zelvo::quorvane_client
