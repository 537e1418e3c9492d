// v1 media chat against a real HTTPS service on loopback: every attachment uploaded once, in
// order, then one chat naming them; the upload status mapping and the command's sentences.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "base/json_writer.hpp"
#include "common/fake_canary.hpp"
#include "common/v1_service_test.hpp"
#include "pairing_client/chat.hpp"
#include "pairing_client/explicit_media.hpp"

namespace zelvo::pairing_client {
namespace {

using testing::FakeCanary;
using testing::RecordedRequest;
using testing::Reply;
using testing::sentence_of;
using testing::text;
using Json = nlohmann::ordered_json;

// Each failure class of the media command has its own sentence, and a test compares it through
// sentence_of: not paired, invalid input, service unavailable, missing capability, and the general
// fallback.
constexpr std::string_view kNotPaired =
    "conecte sua conta Zelvo Bot antes de enviar arquivos ou áudio";
constexpr std::string_view kInvalid = "a mensagem ou os anexos não são válidos";
constexpr std::string_view kUnavailable =
    "O envio de arquivos e áudio está temporariamente indisponível. Seu rascunho foi preservado "
    "nesta janela.";
constexpr std::string_view kCapability =
    "O envio de arquivos e áudio ainda não está disponível nesta conexão. Tente novamente mais "
    "tarde.";
constexpr std::string_view kGeneral =
    "não foi possível concluir o envio explícito agora; seu rascunho foi preservado nesta janela.";

// A successful send returns the serialized body of a VexaDesktopChatCompletion with this content.
// The tests expect the fake's normal chat answer to give reply_of("olá").
std::string reply_of(std::string_view content) {
  return json::to_text(VexaDesktopChatCompletion{std::string(content)}.body());
}

// The bytes are filled with 0x5a so an upload body can be checked byte for byte; size 5 gives
// std::string(5, '\x5a'). The default size of 3 matches the sizeBytes of 3 in the canned upload
// answers below.
VexaDesktopMediaInput attachment(std::string name, std::string type, std::size_t size = 3) {
  return {std::move(name), std::move(type), std::vector<std::uint8_t>(size, 0x5a)};
}

// Every test starts from a seeded pairing, so sends pass the pairing gate and reach the loopback
// service. uploads() and chats() filter the recorded requests by target.
class MediaChat : public testing::V1ServiceTest {
 protected:
  void SetUp() override { seed_pairing(); }

  std::vector<RecordedRequest> uploads() const { return service.requests_to(FakeCanary::kUpload); }
  std::vector<RecordedRequest> chats() const { return service.requests_to(FakeCanary::kChat); }

  // The n-th upload (from 1) answered with `reply`; the others as the service would.
  void answer_upload_with(int n, Reply reply) {
    // Returning nullopt lets the fake answer as usual. The counter moves only on upload requests,
    // so with n = 2 the first upload passes through and the second gets reply.
    fake.intercept = [this, n, reply](const RecordedRequest& r) -> std::optional<Reply> {
      if (r.target == FakeCanary::kUpload && ++uploads_seen_ == n) return reply;
      return std::nullopt;
    };
  }

 private:
  // The lambda reaches this counter through this, so the count carries across calls. It starts at
  // 0, so the first upload makes it 1.
  std::atomic<int> uploads_seen_{0};
};

// Two attachments give one refresh, two uploads in attachment order, then the chat. The text "
// veja \n" reaches the chat trimmed to "veja".
TEST_F(MediaChat, UploadsEachAttachmentThenChatsWithTheirIds) {
  EXPECT_EQ(text(send_message_with_media(state, "main", "  veja \n",
                                         {attachment("foto 1.jpg", "image/jpeg", 5),
                                          attachment("nota.pdf", "application/pdf")})),
            reply_of("olá"));
  const auto sent = service.requests();
  // There is a single renewal before the first upload, not one per attachment, so the total is 4.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].target, FakeCanary::kRefresh);
  EXPECT_EQ(sent[1].target, FakeCanary::kUpload);
  EXPECT_EQ(sent[2].target, FakeCanary::kUpload);
  EXPECT_EQ(sent[3].target, FakeCanary::kChat);

  const RecordedRequest& first = sent[1];
  // Header names are compared as a list, so order counts as well as presence: the media headers
  // come before Authorization, and Content-Length comes last.
  EXPECT_EQ(
      first.header_names(),
      (std::vector<std::string>{"Host", "User-Agent", "Accept", "Content-Type", "X-Vexa-Media-Type",
                                "X-Vexa-Media-Name", "X-Vexa-Client-Upload-Id", "Authorization",
                                "Content-Length"}));
  EXPECT_EQ(first.header("Accept"), "application/json");
  EXPECT_EQ(first.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(first.header("X-Vexa-Media-Type"), "image/jpeg");
  // The name goes out base64url-encoded, so a name with a space such as "foto 1.jpg" fits in a
  // header.
  EXPECT_EQ(first.header("X-Vexa-Media-Name"), base64::encode_url(byte_view("foto 1.jpg")));
  EXPECT_TRUE(is_uuid_v4(*first.header("X-Vexa-Client-Upload-Id")));
  // Each upload draws its own v4 UUID, so the two ids must differ.
  EXPECT_NE(first.header("X-Vexa-Client-Upload-Id"), sent[2].header("X-Vexa-Client-Upload-Id"));
  EXPECT_EQ(first.body, std::string(5, '\x5a'));

  const Json chat = Json::parse(sent[3].body);
  // ordered_json keeps the parsed order, so the first 20 characters show that content is the first
  // member and is already trimmed.
  EXPECT_EQ(chat.dump().substr(0, 20), R"({"content":"veja","c)");
  // The ids come from the upload answers and keep upload order: the fake hands out vexa_ma_1 for
  // the first upload and vexa_ma_2 for the second.
  EXPECT_EQ(chat["attachmentIds"], (Json{"vexa_ma_1", "vexa_ma_2"}));
  EXPECT_EQ(sent[3].header("Accept"), "text/event-stream");
  // The renewal before the uploads rotated the token, and the rotated token is the one stored.
  EXPECT_EQ(stored_token(), fake.live_refresh_token());
}

TEST_F(MediaChat, ABlankTextGoesAsEmptyContent) {
  EXPECT_EQ(
      text(send_message_with_media(state, "main", " \n ", {attachment("a.png", "image/png")})),
      reply_of("olá"));
  // Text made only of white space still sends when an attachment is present, with an empty content
  // member.
  EXPECT_EQ(Json::parse(chats().at(0).body)["content"], "");
}

TEST_F(MediaChat, ASecondUploadFailingSendsNoChat) {
  // The first upload succeeds and the second gets 503, so the command stops with the unavailable
  // sentence and the first upload's id goes unused.
  answer_upload_with(2, Reply::json(503, "{}"));
  EXPECT_EQ(text(send_message_with_media(
                state, "main", "oi",
                {attachment("a.png", "image/png"), attachment("b.png", "image/png")})),
            sentence_of(kUnavailable));
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_TRUE(chats().empty());
}

// Each upload status gives its sentence at once: one attempt, no chat.
TEST_F(MediaChat, UploadStatusesMapToTheirSentences) {
  // A valid upload answer for a.png. It is then padded with spaces to exactly 65536 bytes (exact)
  // and to one byte more (oversized).
  std::string oversized = Json{
      {"asset",
       {{"publicId", "vexa_ma_1"},
        {"name", "a.png"},
        {"mimeType", "image/png"},
        {"sizeBytes", 3},
        {"kind", "image"},
        {"status", "ready"}}}}.dump();
  // oversized is still the bare JSON here, so the padding of 65536 - oversized.size() makes exact
  // 65536 bytes long; oversized then becomes 65537 bytes.
  const std::string exact = oversized + std::string(65536 - oversized.size(), ' ');
  oversized = exact + " ";
  Reply cut = Reply::json(200, exact);
  // The fake stops the body after 10 bytes, so the answer arrives truncated.
  cut.cut_after = 10;
  // 401 and 403 map to the capability sentence, and 404 and 503 to the unavailable one. Any other
  // status, a redirect, an oversized or truncated body, an asset for another name, or one not yet
  // ready gives the general sentence.
  const std::vector<std::tuple<std::string, Reply, std::string_view>> cases = {
      {"401", Reply::json(401, "{}"), kCapability},
      {"403", Reply::json(403, "{}"), kCapability},
      {"404", Reply::json(404, "{}"), kUnavailable},
      {"503", Reply::json(503, "{}"), kUnavailable},
      {"500", Reply::json(500, "{}"), kGeneral},
      {"502", Reply::json(502, "{}"), kGeneral},
      {"400", Reply::json(400, "{}"), kGeneral},
      {"302", Reply::redirect(302, "https://localhost/x"), kGeneral},
      {"over the cap", Reply::json(200, oversized), kGeneral},
      {"cut mid-body", cut, kGeneral},
      {"another name",
       Reply::json(200, R"({"asset":{"publicId":"vexa_ma_1","name":"b.png",)"
                        R"("mimeType":"image/png","sizeBytes":3,)"
                        R"("kind":"image","status":"ready"}})"),
       kGeneral},
      {"not ready",
       Reply::json(200, R"({"asset":{"publicId":"vexa_ma_1","name":"a.png",)"
                        R"("mimeType":"image/png","sizeBytes":3,)"
                        R"("kind":"image","status":"pending"}})"),
       kGeneral},
  };
  for (const auto& [name, reply, expected] : cases) {
    SCOPED_TRACE(name);
    const std::size_t before = uploads().size();
    fake.intercept = [reply](const RecordedRequest& r) -> std::optional<Reply> {
      if (r.target == FakeCanary::kUpload) return reply;
      return std::nullopt;
    };
    EXPECT_EQ(
        text(send_message_with_media(state, "main", "oi", {attachment("a.png", "image/png")})),
        sentence_of(expected));
    // Exactly one more upload per case shows no status is retried.
    EXPECT_EQ(uploads().size(), before + 1);
  }
  // No case gets as far as the chat.
  EXPECT_TRUE(chats().empty());

  // An answer of exactly the cap is read.
  fake.intercept = [exact](const RecordedRequest& r) -> std::optional<Reply> {
    // The padded answer still names a.png with status ready, so it is accepted and the chat
    // returns the usual reply.
    if (r.target == FakeCanary::kUpload) return Reply::json(200, exact);
    return std::nullopt;
  };
  EXPECT_EQ(text(send_message_with_media(state, "main", "oi", {attachment("a.png", "image/png")})),
            reply_of("olá"));
}

TEST_F(MediaChat, AGrantWithoutTheMediaScopeUploadsNothing) {
  // This grant holds only chat write and lacks the media scope. The renewal still runs, so the
  // stored token changes, but no upload is sent.
  seed_pairing(std::vector<std::string>{"desktop:chat:write"});
  const std::string before = *stored_token();
  EXPECT_EQ(text(send_message_with_media(state, "main", "oi", {attachment("a.png", "image/png")})),
            sentence_of(kGeneral));
  EXPECT_TRUE(uploads().empty());
  EXPECT_NE(stored_token(), before);
}

TEST_F(MediaChat, AttachmentsTheV1ServiceDoesNotTakeFailAfterTheRenewal) {
  // Each case breaks one rule of the v1 service: an unsupported type, an upper-case MIME type, a
  // name starting with a dot, a doubled dot, an empty file, and a file one byte over the limit
  // (10'485'761 = 10 × 1024 × 1024 + 1).
  const std::vector<VexaDesktopMediaInput> cases = {
      attachment("a.xls", "application/vnd.ms-excel"),
      attachment("a.png", "IMAGE/PNG"),
      attachment(".hidden.png", "image/png"),
      attachment("a..png", "image/png"),
      attachment("a.png", "image/png", 0),
      attachment("a.png", "image/png", 10'485'761),
  };
  for (const auto& a : cases) {
    SCOPED_TRACE(a.name + " " + a.mime_type + " " + std::to_string(a.bytes.size()));
    EXPECT_EQ(text(send_message_with_media(state, "main", "oi", {a})), sentence_of(kGeneral));
  }
  EXPECT_TRUE(uploads().empty());
  // The renewal comes before the attachment check, so each case counts one renewal even though it
  // sends no upload.
  EXPECT_EQ(renewals(), cases.size());
}

TEST_F(MediaChat, AnErrorReplyGivesTheGeneralSentence) {
  fake.chat_reply = [](const std::string&) {
    // The stream is accepted and goes into thinking, then ends in an error event. Even with code
    // not_paired the result is the general sentence, because the chat was already sent once.
    return FakeCanary::event_stream(FakeCanary::event({{"type", "status"}, {"phase", "accepted"}}) +
                                    FakeCanary::event({{"type", "status"}, {"phase", "thinking"}}) +
                                    FakeCanary::event({{"type", "error"}, {"code", "not_paired"}}));
  };
  EXPECT_EQ(text(send_message_with_media(state, "main", "oi", {attachment("a.png", "image/png")})),
            sentence_of(kGeneral));
  EXPECT_EQ(chats().size(), 1u);
}

TEST_F(MediaChat, GatesRefuseWithoutSending) {
  const auto one = std::vector{attachment("a.png", "image/png")};
  // These gates are checked before anything is sent: zero attachments, four attachments, and a
  // text of 32001 characters are all refused as invalid.
  EXPECT_EQ(text(send_message_with_media(state, "main", "oi", {})), sentence_of(kInvalid));
  EXPECT_EQ(text(send_message_with_media(state, "main", "oi", {one[0], one[0], one[0], one[0]})),
            sentence_of(kInvalid));
  EXPECT_EQ(text(send_message_with_media(state, "main", " " + std::string(32000, 'a'), one)),
            sentence_of(kInvalid));
  // Every phase other than paired refuses with the not-paired sentence. set_status replaces the
  // paired status that SetUp seeded.
  for (PairingPhase phase :
       {PairingPhase::NotConnected, PairingPhase::Starting, PairingPhase::AwaitingApproval,
        PairingPhase::Redeeming, PairingPhase::Failed}) {
    PairingTransportStatus status;
    status.pairing = phase;
    state.set_status(status);
    EXPECT_EQ(text(send_message_with_media(state, "main", "oi", one)), sentence_of(kNotPaired));
  }
  // Nothing at all was sent, not even a renewal.
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace zelvo::pairing_client
