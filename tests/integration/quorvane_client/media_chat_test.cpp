// Messages with attachments against a real HTTPS service on loopback: the command's gates, the
// route each set of attachments takes, the requests on the wire, the reply and its recovery, and
// the memory wiped on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json_writer.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/chat/media_chat.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Reply;
using Json = nlohmann::ordered_json;

const std::string kChat(paths::kChatStream);
const std::string kUpload(paths::kMediaUpload);
const std::string kChatScope = "desktop:chat:write";
const std::string kMediaScope = "desktop:media:write";

const std::string kGeneral = "não foi possível enviar o arquivo agora. Seu rascunho foi preservado";
const std::string kInterrupted =
    "a conexão foi interrompida antes da confirmação final. Seu envio não foi repetido";
const std::string kUnavailable =
    "o envio de arquivo está temporariamente indisponível. Seu rascunho foi preservado";
const std::string kNoCapability = "o envio de arquivos ainda não está disponível nesta conexão";
const std::string kExpired = "a conexão da sua conta expirou. Entre novamente para continuar";
const std::string kInvalidInput = "a mensagem ou os anexos não são válidos";
const std::string kReply = R"({"content":"Recebi seu arquivo."})";
const std::string kRecovered = R"({"content":"recuperado"})";

std::string text(const CommandResult& result) {
  return result ? json::to_text(*result) : "sentence: " + result.error();
}
std::string said(std::string_view sentence) {
  return "sentence: " + std::string(sentence);
}

std::string event(const Json& value) {
  return "data: " + value.dump() + "\n\n";
}
std::string chunk(std::string_view content) {
  return event({{"type", "chunk"}, {"content", content}});
}
std::string done(std::string_view id) {
  return event({{"type", "done"}, {"clientMessageId", id}});
}
std::string answer_stream(std::string_view id) {
  return ": ok\n\n" + event({{"type", "status"}, {"phase", "thinking"}}) + chunk("Recebi ") +
         chunk("seu arquivo.") + done(id);
}
Reply event_stream(std::string body) {
  return Reply::text(200, std::move(body), "text/event-stream");
}
Reply completed(std::string_view content) {
  return Reply::json(200, Json{{"status", "completed"}, {"content", content}}.dump());
}

VexaDesktopMediaInput attachment(std::string name, std::string type, std::size_t size = 64) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return {std::move(name), std::move(type), std::move(bytes)};
}

bool all_zero(std::span<const std::uint8_t> storage) {
  return std::ranges::all_of(storage, [](std::uint8_t b) { return b == 0; });
}

std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it)
    names.push_back(it.key());
  return names;
}

struct Counts {
  std::size_t renewals = 0;
  std::size_t uploads = 0;
  std::size_t chats = 0;
  std::size_t completions = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
  Counts operator-(const Counts& o) const {
    return {renewals - o.renewals, uploads - o.uploads, chats - o.chats,
            completions - o.completions};
  }
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{renewals " << c.renewals << ", uploads " << c.uploads << ", chats " << c.chats
             << ", completions " << c.completions << "}";
}

class MediaChat : public testing::V2ServiceTest {
 protected:
  using ChatReply = std::function<Reply(const std::string& id)>;

  // Answers every chat request with `reply`; `completions` then answer the completion endpoint
  // for that message's id.
  void answer_chat(ChatReply reply, std::vector<Reply> completions = {}) {
    service.route("POST", kChat, [this, reply, completions](const RecordedRequest& r) {
      const std::string id = Json::parse(r.body).value("clientMessageId", "");
      if (!completions.empty()) {
        service.script("GET", std::string(paths::kChatCompletionPrefix) + id, completions);
      }
      return reply(id);
    });
  }

  // Stores every upload; the asset id carries the name, so the chat request shows the order.
  void accept_uploads() {
    service.route("POST", kUpload,
                  [](const RecordedRequest& r) { return testing::stored_asset(r); });
  }

  void SetUp() override {
    answer_chat([](const std::string& id) { return event_stream(answer_stream(id)); });
    accept_uploads();
  }

  CommandResult send(std::vector<VexaDesktopMediaInput> attachments,
                     std::string_view content = "olha isto", std::string_view caller = "main") {
    return send_quorvane_message_with_media(state, caller, content, std::move(attachments));
  }

  Counts counts() const {
    Counts c;
    for (const RecordedRequest& r : service.requests()) {
      if (r.target == testing::FakeQuorvane::kRefresh) ++c.renewals;
      if (r.target == kUpload) ++c.uploads;
      if (r.target == kChat) ++c.chats;
      if (r.target.starts_with(paths::kChatCompletionPrefix)) ++c.completions;
    }
    return c;
  }

  Json last_chat_body() const { return Json::parse(service.requests_to(kChat).back().body); }
};

TEST_F(MediaChat, GatesComeFirstAndSendNothing) {
  struct Case {
    const char* what;
    bool connected;
    std::string caller;
    std::string content;
    std::size_t attachments;
    std::string sentence;
  };
  const Case cases[] = {
      {"other window", false, "avatar", "oi", 1, "janela não autorizada a enviar mídia"},
      {"not connected", false, "main", std::string(40000, 'a'), 0,
       "conecte sua conta Zelvo Bot antes de enviar mídia"},
      {"other window, connected", true, "avatar", "oi", 1, "janela não autorizada a enviar mídia"},
      {"no attachment", true, "main", "oi", 0, kInvalidInput},
      {"four attachments", true, "main", "oi", 4, kInvalidInput},
      // Counted as received, before trimming.
      {"32001 characters", true, "main", std::string(32000, 'a') + " ", 1, kInvalidInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.connected && state.status().connection != ConnectionPhase::Connected) {
      seed_connection({{kChatScope, kMediaScope}});
    }
    std::vector<VexaDesktopMediaInput> attachments(c.attachments,
                                                   attachment("foto.jpg", "image/jpeg"));
    EXPECT_EQ(text(send(std::move(attachments), c.content, c.caller)), said(c.sentence));
    EXPECT_TRUE(service.requests().empty());
  }
}

TEST_F(MediaChat, TextIsTrimmedAndCountedInCharacters) {
  seed_connection({{kChatScope}});
  std::string two_byte_letters;
  for (int i = 0; i < 32000; ++i)
    two_byte_letters += "ç";
  struct Case {
    std::string content;
    std::string sent;
  };
  const Case cases[] = {
      {"", ""},
      {" \n\t\u00A0\u3000 ", ""},
      {"  veja o anexo\n", "veja o anexo"},
      {two_byte_letters, two_byte_letters},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(send({attachment("foto.jpg", "image/jpeg")}, c.content)), kReply);
    EXPECT_EQ(last_chat_body()["content"], c.sent);
  }
}

TEST_F(MediaChat, RouteByTypesWithOneRenewalPerSend) {
  struct Case {
    std::vector<std::string> types;
    std::vector<std::string> scopes;
    std::string result;
    std::size_t uploads;
    std::string chat_list;  // the list member the chat request carries; empty: no chat request
  };
  const std::vector<std::string> chat = {kChatScope};
  const std::vector<std::string> both = {"desktop:bootstrap", kChatScope, kMediaScope};
  const Case cases[] = {
      {{"image/jpeg"}, chat, kReply, 0, "inlineImages"},
      {{"image/jpeg"}, {kMediaScope}, said(kNoCapability), 0, ""},
      {{"image/jpeg", "image/jpeg"}, both, said(kGeneral), 0, ""},
      {{"application/pdf"}, chat, kReply, 0, "inlineDocuments"},
      {{"application/vnd.ms-excel"}, chat, kReply, 0, "inlineDocuments"},
      {{"application/pdf", "text/csv"}, both, said(kGeneral), 0, ""},
      {{"image/jpeg", "image/png"}, both, kReply, 2, "attachmentIds"},
      {{"image/jpeg", "image/png"}, chat, said(kNoCapability), 0, ""},
      {{"image/jpeg", "image/png"}, {kMediaScope}, said(kNoCapability), 0, ""},
      {{"application/pdf", "image/jpeg"}, both, kReply, 2, "attachmentIds"},
      {{"image/png"}, both, kReply, 1, "attachmentIds"},
      {{"audio/ogg", "image/gif", "text/plain"}, both, kReply, 3, "attachmentIds"},
      {{"image/JPEG"}, both, said(kGeneral), 0, ""},
      {{"image/JPEG"}, chat, said(kNoCapability), 0, ""},
      {{"application/zip"}, both, said(kGeneral), 0, ""},
      {{"application/zip"}, chat, said(kNoCapability), 0, ""},
  };
  seed_connection();
  for (const Case& c : cases) {
    std::string label;
    for (const auto& t : c.types)
      label += t + " ";
    SCOPED_TRACE(label);
    fake.scopes = c.scopes;
    std::vector<VexaDesktopMediaInput> attachments;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      attachments.push_back(attachment("anexo " + std::to_string(i) + ".bin", c.types[i]));
    }
    const Counts before = counts();
    EXPECT_EQ(text(send(std::move(attachments))), c.result);
    const Counts made = counts() - before;
    EXPECT_EQ(made, (Counts{1, c.uploads, c.chat_list.empty() ? 0u : 1u, 0}));
    if (c.chat_list.empty()) continue;
    // One renewal's token serves the uploads and the chat request.
    const std::string bearer = "Bearer " + fake.issued_access_tokens().back();
    const auto uploads = service.requests_to(kUpload);
    for (std::size_t i = uploads.size() - c.uploads; i < uploads.size(); ++i) {
      EXPECT_EQ(uploads[i].header("Authorization"), bearer);
    }
    const RecordedRequest post = service.requests_to(kChat).back();
    EXPECT_EQ(post.header("Authorization"), bearer);
    EXPECT_EQ(post.header("Accept"), "*/*");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    const Json body = last_chat_body();
    EXPECT_EQ(member_names(body),
              (std::vector<std::string>{"content", "clientMessageId", c.chat_list}));
    EXPECT_EQ(body["content"], "olha isto");
    if (c.chat_list == "attachmentIds") {
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < c.types.size(); ++i) {
        const std::string name = "anexo " + std::to_string(i) + ".bin";
        ids.push_back(
            "vexa_ma_" +
            base64::encode_url({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}));
      }
      EXPECT_EQ(body["attachmentIds"], ids);
    } else {
      ASSERT_EQ(body[c.chat_list].size(), 1u);
      EXPECT_EQ(member_names(body[c.chat_list][0]),
                (std::vector<std::string>{"name", "mimeType", "bytesBase64"}));
      EXPECT_EQ(body[c.chat_list][0]["mimeType"], c.types[0]);
    }
  }
}

TEST_F(MediaChat, InlineJpegOnTheWireUpToItsLimit) {
  seed_connection({{kChatScope}});
  for (std::size_t size : {std::size_t{3'145'728}, std::size_t{3'145'729}}) {
    SCOPED_TRACE(size);
    VexaDesktopMediaInput jpeg = attachment("Foto 01.jpg", "image/jpeg", size);
    const std::string base64 = base64::encode_standard(jpeg.bytes);
    const Counts before = counts();
    const std::string result = text(send({std::move(jpeg)}, "o que é isto?"));
    const Counts made = counts() - before;
    if (size > kInlineAttachmentLimit) {
      // Too large to go inline, and not uploaded instead.
      EXPECT_EQ(result, said(kGeneral));
      EXPECT_EQ(made, (Counts{1, 0, 0, 0}));
      continue;
    }
    EXPECT_EQ(result, kReply);
    EXPECT_EQ(made, (Counts{1, 0, 1, 0}));
    const RecordedRequest post = service.requests_to(kChat).back();
    EXPECT_EQ(post.header("Authorization"), "Bearer " + fake.issued_access_tokens().back());
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Accept"), "*/*");
    EXPECT_FALSE(post.header("Expect"));
    const Json body = Json::parse(post.body);
    EXPECT_EQ(body["content"], "o que é isto?");
    EXPECT_EQ(body["clientMessageId"].get<std::string>().size(), 36u);
    EXPECT_EQ(body["inlineImages"][0]["name"], "Foto 01.jpg");
    EXPECT_EQ(body["inlineImages"][0]["mimeType"], "image/jpeg");
    EXPECT_EQ(body["inlineImages"][0]["bytesBase64"], base64);
  }
}

TEST_F(MediaChat, AttachmentsThatFailTheirRouteTestAreNotSent) {
  seed_connection({{kChatScope, kMediaScope}});
  struct Case {
    const char* what;
    std::vector<VexaDesktopMediaInput> attachments;
  };
  Case cases[] = {
      {"empty inline image", {attachment("a.jpg", "image/jpeg", 0)}},
      {"empty inline document", {attachment("a.pdf", "application/pdf", 0)}},
      {"empty upload", {attachment("a.png", "image/png", 0)}},
      {"inline name with a leading dot", {attachment(".foto.jpg", "image/jpeg")}},
      {"inline name outside ASCII", {attachment("relatório.pdf", "application/pdf")}},
      {"upload name with two dots", {attachment("a..png", "image/png")}},
      {"upload over its limit", {attachment("big.png", "image/png", 10'485'761)}},
      {"upload of an empty second",
       {attachment("a.png", "image/png", 0), attachment("b.png", "image/png")}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Counts before = counts();
    EXPECT_EQ(text(send(std::move(c.attachments))), said(kGeneral));
    EXPECT_EQ(counts() - before, (Counts{1, 0, 0, 0}));
  }
}

TEST_F(MediaChat, UploadsStopAtTheFirstFailure) {
  seed_connection({{kChatScope, kMediaScope}});
  struct Case {
    const char* what;
    Reply second;
    std::string result;
  };
  const Case cases[] = {
      {"refused", Reply::json(401, "{}"), said(kNoCapability)},
      {"unavailable", Reply::json(404, "{}"), said(kUnavailable)},
      {"an asset for another name",
       Reply::json(200,
                   R"({"asset":{"publicId":"vexa_ma_x","name":"other.png",)"
                   R"("mimeType":"image/png","sizeBytes":3,"kind":"image","status":"ready"}})"),
       said(kGeneral)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first upload is stored; the second gets the case's answer.
    auto calls = std::make_shared<std::atomic<int>>(0);
    service.route("POST", kUpload, [calls, second = c.second](const RecordedRequest& r) {
      if (++*calls == 2) return second;
      return Reply::json(200, Json{{"asset",
                                    {{"publicId", "vexa_ma_1"},
                                     {"name", "a.png"},
                                     {"mimeType", "image/png"},
                                     {"sizeBytes", r.body.size()},
                                     {"kind", "image"},
                                     {"status", "ready"}}}}
                                  .dump());
    });
    const Counts before = counts();
    // The third would fail its own test; it is never reached.
    EXPECT_EQ(text(send({attachment("a.png", "image/png"), attachment("b.png", "image/png"),
                         attachment(".c.png", "image/png")})),
              c.result);
    EXPECT_EQ(counts() - before, (Counts{1, 2, 0, 0}));
    const auto uploads = service.requests_to(kUpload);
    EXPECT_EQ(uploads[uploads.size() - 2].header("X-Vexa-Media-Name"), "YS5wbmc");  // a.png
    EXPECT_EQ(uploads.back().header("X-Vexa-Media-Name"), "Yi5wbmc");               // b.png
    EXPECT_NE(uploads[uploads.size() - 2].header("X-Vexa-Client-Upload-Id"),
              uploads.back().header("X-Vexa-Client-Upload-Id"));
  }
}

TEST_F(MediaChat, UploadRouteReplyIsReadWholeAndRecoveredWhenUnconfirmed) {
  seed_connection({{kChatScope, kMediaScope}});
  const auto over_cap = [](const std::string& id) {
    // A valid reply, but longer than the cap: not parsed at all.
    std::string body = answer_stream(id);
    body.insert(0, ": " + std::string(131'072 - body.size(), 'x') + "\n");
    return event_stream(body);
  };
  const auto at_cap = [](const std::string& id) {
    std::string body = answer_stream(id);
    body.insert(0, ": " + std::string(131'072 - body.size() - 3, 'x') + "\n");
    return event_stream(body);
  };
  struct Case {
    const char* what;
    ChatReply reply;
    std::vector<Reply> completions;
    std::string result;
    std::size_t completions_asked;
  };
  const Case cases[] = {
      {"a whole reply",
       [](const std::string& id) { return event_stream(answer_stream(id)); },
       {},
       kReply,
       0},
      {"exactly at the cap", at_cap, {completed("recuperado")}, kReply, 0},
      {"over the cap", over_cap, {completed("recuperado")}, kRecovered, 1},
      {"no final event",
       [](const std::string&) { return event_stream(chunk("Recebi ") + chunk("seu arquivo.")); },
       {Reply::json(200, R"({"status":"pending"})"), completed("recuperado")},
       kRecovered,
       2},
      {"a malformed line",
       [](const std::string&) { return event_stream("event: chunk\n\n"); },
       {completed("recuperado")},
       kRecovered,
       1},
      {"recovery fails",
       [](const std::string&) { return event_stream(chunk("meio")); },
       {Reply::json(200, R"({"status":"failed"})")},
       said(kInterrupted),
       1},
      {"invalid UTF-8 is replaced",
       [](const std::string& id) {
         return event_stream(
             "data: {\"type\":\"chunk\",\"content\":\"a\xFF"
             "b\"}\n\n" +
             done(id));
       },
       {},
       R"({"content":"a)"
       "\xEF\xBF\xBD"
       R"(b"})",
       0},
      {"breaks off",
       [](const std::string& id) {
         Reply cut = event_stream(answer_stream(id));
         cut.cut_after = 30;
         return cut;
       },
       {completed("recuperado")},
       said(kInterrupted),
       0},
      {"error event",
       [](const std::string&) {
         return event_stream(chunk("x") + event({{"type", "error"}, {"code", "busy"}}));
       },
       {completed("recuperado")},
       said(kGeneral),
       0},
      {"final event for another message",
       [](const std::string&) {
         return event_stream(chunk("x") + done("0f8fad5b-d9cb-469f-a165-70867728950e"));
       },
       {completed("recuperado")},
       said(kGeneral),
       0},
      {"status 500",
       [](const std::string&) { return Reply::json(500, "{}"); },
       {completed("recuperado")},
       said(kGeneral),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer_chat(c.reply, c.completions);
    const Counts before = counts();
    EXPECT_EQ(text(send({attachment("a.png", "image/png")})), c.result);
    EXPECT_EQ(counts() - before, (Counts{1, 1, 1, c.completions_asked}));
  }
}

TEST_F(MediaChat, AChatRequestWithoutAnswerIsNeverRepeatedNorRecovered) {
  seed_connection({{kChatScope, kMediaScope}});
  // The answer comes only when the service stops; the limit is one a loaded machine meets for
  // connecting and sending.
  auto& impatient = state_with([](ServiceSettings& s) { s.chat_timeout = 3s; });
  answer_chat(
      [](const std::string& id) {
        Reply late = event_stream(answer_stream(id));
        late.delay_before_status = 60s;
        return late;
      },
      {completed("recuperado")});
  for (const auto& type : {"image/jpeg", "image/png"}) {
    SCOPED_TRACE(type);
    const Counts before = counts();
    EXPECT_EQ(text(send_quorvane_message_with_media(impatient, "main", "oi",
                                                    {attachment("a.bin", type)})),
              said(kInterrupted));
    EXPECT_EQ(counts() - before, (Counts{1, type == std::string("image/png") ? 1u : 0u, 1, 0}));
  }
}

TEST_F(MediaChat, RenewalAnswered404EndsTheConnection) {
  seed_connection({{kChatScope, kMediaScope}});
  answer_refresh_with(Reply::json(404, "{}"));
  EXPECT_EQ(text(send({attachment("a.png", "image/png")})), said(kExpired));
  EXPECT_EQ(state.status().connection, ConnectionPhase::Failed);
  EXPECT_EQ(counts(), (Counts{1, 0, 0, 0}));
}

struct Wiped {
  WipedMedia what;
  bool zero;
  std::size_t size;
  Counts seen;  // requests made by then
};

class MediaWipes : public MediaChat {
 protected:
  std::vector<Wiped> wiped;

  PairingResult<std::string> send_observed(std::vector<VexaDesktopMediaInput> attachments) {
    return send_quorvane_v2_media_message(
        state, "oi", std::move(attachments),
        [this](WipedMedia what, std::span<const std::uint8_t> storage) {
          wiped.push_back({what, all_zero(storage), storage.size(), counts()});
        });
  }
};

TEST_F(MediaWipes, InlineBytesBeforeThePostAndBase64AfterIt) {
  seed_connection({{kChatScope}});
  struct Case {
    const char* what;
    ChatReply reply;
    bool answered;
  };
  const Case cases[] = {
      {"answered", [](const std::string& id) { return event_stream(answer_stream(id)); }, true},
      {"refused", [](const std::string&) { return Reply::json(500, "{}"); }, false},
      // The reply is recovered afterwards, but the Base64 goes as soon as the POST has ended.
      {"recovered", [](const std::string&) { return event_stream(chunk("x")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wiped.clear();
    answer_chat(c.reply, {completed("recuperado")});
    const Counts before = counts();
    auto reply = send_observed({attachment("a.pdf", "application/pdf", 1000)});
    EXPECT_EQ(reply.has_value(), c.answered);
    ASSERT_EQ(wiped.size(), 2u);
    EXPECT_EQ(wiped[0].what, WipedMedia::InlineBytes);
    EXPECT_TRUE(wiped[0].zero);
    EXPECT_GE(wiped[0].size, 1000u);
    EXPECT_EQ(wiped[0].seen - before, (Counts{1, 0, 0, 0}));
    EXPECT_EQ(wiped[1].what, WipedMedia::InlineBase64);
    EXPECT_TRUE(wiped[1].zero);
    EXPECT_GE(wiped[1].size, base64::standard_encoded_size(1000));
    EXPECT_EQ(wiped[1].seen - before, (Counts{1, 0, 1, 0}));
  }
}

TEST_F(MediaWipes, EachUploadedAttachmentAfterItsUploadWhateverTheOutcome) {
  seed_connection({{kChatScope, kMediaScope}});
  auto reply = send_observed(
      {attachment("a.png", "image/png", 300), attachment("b.ogg", "audio/ogg", 5000)});
  ASSERT_TRUE(reply);
  ASSERT_EQ(wiped.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(wiped[i].what, WipedMedia::UploadedBytes);
    EXPECT_TRUE(wiped[i].zero);
    EXPECT_EQ(wiped[i].seen.uploads, i + 1);
    EXPECT_EQ(wiped[i].seen.chats, 0u);
  }
  EXPECT_GE(wiped[0].size, 300u);
  EXPECT_GE(wiped[1].size, 5000u);

  // A failed upload wipes its bytes too; the attachment after it is never reached.
  wiped.clear();
  service.script("POST", kUpload, {Reply::json(503, "{}")});
  reply = send_observed({attachment("a.png", "image/png"), attachment("b.png", "image/png")});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), PairingError::UploadUnavailable);
  ASSERT_EQ(wiped.size(), 1u);
  EXPECT_TRUE(wiped[0].zero);
}

TEST_F(MediaWipes, NothingIsWipedForASendThatNeverReachesTheBytes) {
  seed_connection({{kChatScope, kMediaScope}});
  const std::vector<std::vector<VexaDesktopMediaInput>> sets = {
      {attachment("a.jpg", "image/jpeg"), attachment("b.jpg", "image/jpeg")},
      {attachment(".a.jpg", "image/jpeg")},
      {attachment("a.png", "image/png", 0)},
  };
  for (const auto& set : sets) {
    auto reply = send_observed(set);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), PairingError::InvalidData);
  }
  EXPECT_TRUE(wiped.empty());
}

}  // namespace
}  // namespace zelvo::quorvane_client
