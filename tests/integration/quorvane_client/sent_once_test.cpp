// Each request goes on the wire exactly as many times as its Part says, whatever the connection
// does. The service here reads a request that follows an earlier one of the same operation and
// then drops the connection without answering: libcurl, left to itself, sends such a request
// again on a new connection when the dropped one was a reused one. The Parts want one request
// and their "no answer" outcome instead.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/chat/media_chat.hpp"
#include "quorvane_client/notices/proactive.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Reply;
using Json = nlohmann::ordered_json;

const std::string kChat(paths::kChatStream);
const std::string kUpload(paths::kMediaUpload);

std::string text(const CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}
std::string said(std::string_view sentence) {
  return "sentence: " + std::string(sentence);
}

std::string event(const Json& value) {
  return "data: " + value.dump() + "\n";
}
std::string message_id(const RecordedRequest& chat) {
  return Json::parse(chat.body).value("clientMessageId", "");
}

Reply stored_image(const RecordedRequest& upload) {
  return testing::stored_asset(upload, "image");
}

std::string upload_name(const RecordedRequest& upload) {
  const auto name = testing::decode_bytes(upload.header("X-Vexa-Media-Name").value_or(""));
  return std::string(name.begin(), name.end());
}

VexaDesktopMediaInput png(std::string name) {
  return {std::move(name), "image/png", std::vector<std::uint8_t>(64, 0x5A)};
}

class SentOnce : public testing::V2ServiceTest {
 protected:
  std::size_t count(std::string_view target) const { return service.requests_to(target).size(); }

  std::vector<RecordedRequest> completions() const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests()) {
      if (r.target.starts_with(paths::kChatCompletionPrefix)) out.push_back(std::move(r));
    }
    return out;
  }

  // No request of the operation rode a connection that had carried another.
  void expect_fresh_connections() const {
    for (const RecordedRequest& r : service.requests()) {
      EXPECT_EQ(r.request_on_connection, 1u) << r.method << " " << r.target;
    }
  }
};

// The chat request that follows an upload gets no answer; it is not sent again, and
// the user is told the send was interrupted and not repeated.
TEST_F(SentOnce, MediaChatPostAfterAnUploadIsNotSentAgain) {
  seed_connection({{"desktop:chat:write", "desktop:media:write"}});
  service.route("POST", kUpload, stored_image);
  std::atomic<int> chats{0};
  service.route("POST", kChat, [&](const RecordedRequest& r) {
    if (chats++ == 0) return Reply::hang_up_now();
    // What a second send would get: the service took the message again.
    return Reply::text(200,
                       event({{"type", "chunk"}, {"content", "duas vezes"}}) +
                           event({{"type", "done"}, {"clientMessageId", message_id(r)}}),
                       "text/event-stream");
  });

  std::vector<VexaDesktopMediaInput> attachments;
  attachments.push_back(png("foto.png"));
  EXPECT_EQ(text(send_quorvane_message_with_media(state, "main", "olha", std::move(attachments))),
            said("a conexão foi interrompida antes da confirmação final. Seu envio não foi "
                 "repetido"));
  EXPECT_EQ(count(kUpload), 1u);
  EXPECT_EQ(count(kChat), 1u);
  EXPECT_TRUE(completions().empty());
  expect_fresh_connections();
}

// A completion request that gets no answer ends recovery at once, without a wait and
// without being sent again.
TEST_F(SentOnce, CompletionRequestAfterAChatIsNotSentAgain) {
  seed_connection();
  service.route("POST", kChat, [&](const RecordedRequest& r) {
    service.script("GET", std::string(paths::kChatCompletionPrefix) + message_id(r),
                   {Reply::hang_up_now()});
    // A whole answer without its final event: the reply goes to recovery.
    return Reply::text(200, event({{"type", "chunk"}, {"content", "meia resposta"}}),
                       "text/event-stream");
  });

  EXPECT_EQ(text(send_quorvane_message(state, "main", "oi", std::nullopt, std::nullopt)),
            said("a conexão foi interrompida antes da confirmação final. O Zelvo Bot não "
                 "reenviou a solicitação para evitar duplicar uma ação externa; consulte o "
                 "histórico antes de tentar novamente"));
  EXPECT_EQ(count(kChat), 1u);
  EXPECT_EQ(completions().size(), 1u);
  EXPECT_TRUE(sleeps().empty());
  expect_fresh_connections();
}

// An upload that gets no answer is tried twice in all, 350 ms apart, then given up.
TEST_F(SentOnce, SecondUploadIsSentTwiceAtMost) {
  seed_connection({{"desktop:chat:write", "desktop:media:write"}});
  service.route("POST", kUpload, [](const RecordedRequest& r) {
    return upload_name(r) == "primeira.png" ? stored_image(r) : Reply::hang_up_now();
  });

  std::vector<VexaDesktopMediaInput> attachments;
  attachments.push_back(png("primeira.png"));
  attachments.push_back(png("segunda.png"));
  EXPECT_EQ(text(send_quorvane_message_with_media(state, "main", "", std::move(attachments))),
            said("o envio de arquivo está temporariamente indisponível. Seu rascunho foi "
                 "preservado"));
  std::vector<std::string> uploaded;
  for (const RecordedRequest& r : service.requests_to(kUpload))
    uploaded.push_back(upload_name(r));
  EXPECT_EQ(uploaded, (std::vector<std::string>{"primeira.png", "segunda.png", "segunda.png"}));
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::milliseconds>{350ms}));
  EXPECT_EQ(count(kChat), 0u);
  expect_fresh_connections();
}

// A valid notice and its claim.
Json notice() {
  const std::string suffix(31, 'Q');
  return Json{{"contractVersion", 1},
              {"eventId", "zelvo_evt_" + suffix + "1"},
              {"type", "reminder"},
              {"title", "Aviso 1"},
              {"body", "Detalhe"},
              {"priority", "normal"},
              {"createdAt", "2026-05-01T09:00:00Z"},
              {"dueAt", nullptr},
              {"expiresAt", "2026-05-02T09:00:00Z"},
              {"source", "calendar"},
              {"notificationPrivacy", "safe_summary"},
              {"status", "delivered"},
              {"availableActions",
               Json::array({Json{{"actionId", "zelvo_act_" + std::string(23, 'Q') + "1"},
                                 {"kind", "snooze"},
                                 {"label", "Adiar"},
                                 {"riskLevel", "low"},
                                 {"requiresConfirmation", false},
                                 {"expiresAt", "2026-05-02T09:00:00Z"}}})}};
}

// An acknowledgement that gets no answer drops its notice; it is not sent again.
TEST_F(SentOnce, AcknowledgementIsNotSentAgain) {
  seed_connection({{"desktop:activity:read"}});
  const Json claims = Json::array(
      {Json{{"event", notice()}, {"receiptToken", "zelvo_dcr_" + std::string(43, 'R')}}});
  service.script(
      "GET", std::string(paths::kProactiveClaim),
      {Reply::json(200, Json{{"protocol", "zelvo-proactive-v1"}, {"claims", claims}}.dump())});
  service.script("GET", std::string(paths::kProactiveInbox),
                 {Reply::json(200, R"({"protocol":"zelvo-proactive-v1","events":[]})")});
  service.route("POST", std::string(paths::kProactiveAck),
                [](const RecordedRequest&) { return Reply::hang_up_now(); });

  EXPECT_EQ(text(poll_quorvane_proactive_events(desktop, state, "main")), "[]");
  EXPECT_EQ(count(paths::kProactiveAck), 1u);
  EXPECT_TRUE(desktop.notices().empty());
  expect_fresh_connections();
}

}  // namespace
}  // namespace zelvo::quorvane_client
