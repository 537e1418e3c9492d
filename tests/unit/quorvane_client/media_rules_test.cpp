// What may be sent with a message and how: the name, type and asset tests, the route chosen for
// a set of attachments, the inline request body and the lossy reading of a reply.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/chat/media_chat.hpp"

namespace zelvo::quorvane_client {
namespace {

// The cases expect the name check to refuse any letter outside ASCII, a first character that is a
// dot, underscore, hyphen or space, two dots in a row, a slash, backslash or tab, an empty name
// and more than 128 characters. A trailing dot or space still passes, so the rule constrains the
// start and the inner runs of a name, not its end.
TEST(MediaName, SafeNameRule) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"Relatório", false},  // a letter outside ASCII
      {"relatorio final 2024.pdf", true},
      {"a", true},
      {"7_up-list.csv", true},
      {"notes.", true},  // a trailing dot
      {"notes ", true},  // a trailing space
      {"a.b.c", true},
      {".hidden", false},
      {"_draft.txt", false},
      {"-x", false},
      {" leading", false},
      {"a..b", false},
      {"a/b.png", false},
      {"a\\b.png", false},
      {"tab\there", false},
      {"", false},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_safe_media_name(c.name), c.safe) << c.name;
  // The string is built with an explicit length of 5 so the embedded NUL byte is kept; a plain
  // literal would stop at the NUL and test only "nul".
  EXPECT_FALSE(is_safe_media_name(std::string("nul\0x", 5)));
}

// Each type is checked against both sets. Every inline-document type is also uploadable, while
// image and audio types are upload-only. Matching is on exact text: a change of case, a parameter
// after a semicolon or a trailing space leaves the type in neither set.
TEST(MediaType, UploadAndInlineSetsAreExactTexts) {
  struct Case {
    std::string type;
    bool uploadable;
    bool inline_document;
  };
  const Case cases[] = {
      {"image/jpeg", true, false},
      {"image/png", true, false},
      {"image/webp", true, false},
      {"image/gif", true, false},
      {"audio/mpeg", true, false},
      {"audio/mp4", true, false},
      {"audio/ogg", true, false},
      {"audio/wav", true, false},
      {"audio/webm", true, false},
      {"application/pdf", true, true},
      {"text/plain", true, true},
      {"text/csv", true, true},
      {"application/vnd.ms-excel", true, true},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", true, true},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", true, true},
      {"image/JPEG", false, false},
      {"Application/pdf", false, false},
      {"image/jpeg; charset=binary", false, false},
      {"text/plain;charset=utf-8", false, false},
      {"image/jpeg ", false, false},
      {"image/svg+xml", false, false},
      {"application/zip", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_supported_media_mime(c.type), c.uploadable) << c.type;
    EXPECT_EQ(is_inline_document_mime(c.type), c.inline_document) << c.type;
  }
}

// The scope list must hold the scope's exact text. A trailing space, a capital letter or a shorter
// prefix of the scope does not count, and an empty list holds none.
TEST(MediaScope, ExactMember) {
  EXPECT_TRUE(has_media_write_scope({"desktop:chat:write", "desktop:media:write"}));
  EXPECT_FALSE(has_media_write_scope({}));
  EXPECT_FALSE(has_media_write_scope({"desktop:media:write ", "Desktop:media:write"}));
  EXPECT_FALSE(has_media_write_scope({"desktop:media"}));
}

// Baseline upload answer that agrees with the name "photo.png" and type "image/png" given to the
// check below; each case moves one field away from it.
MediaUploadAsset ready_asset() {
  return {"vexa_ma_abc123", "photo.png", "image/png", 2048, "image", "ready"};
}

// The expected results pin these rules: public_id starts with the lowercase prefix and is at most
// 64 bytes in all (the 8-byte prefix plus 56 passes, plus 57 fails), with any bytes after the
// prefix; name and type equal the request's exactly; size is 1 to 10485760; image, audio and
// document kinds pass whatever the type, while video and "Image" fail; status is exactly "ready".
TEST(MediaAsset, EveryRuleOfTheUploadAnswer) {
  struct Case {
    const char* what;
    std::function<void(MediaUploadAsset&)> edit;
    bool valid;
  };
  const Case cases[] = {
      {"as sent", [](MediaUploadAsset&) {}, true},
      {"prefix alone", [](MediaUploadAsset& a) { a.public_id = "vexa_ma_"; }, true},
      {"64 bytes", [](MediaUploadAsset& a) { a.public_id = "vexa_ma_" + std::string(56, 'x'); },
       true},
      {"65 bytes", [](MediaUploadAsset& a) { a.public_id = "vexa_ma_" + std::string(57, 'x'); },
       false},
      {"characters after the prefix are free",
       [](MediaUploadAsset& a) { a.public_id = "vexa_ma_ !/é"; }, true},
      {"other prefix", [](MediaUploadAsset& a) { a.public_id = "vexa_mb_abc"; }, false},
      {"prefix in capitals", [](MediaUploadAsset& a) { a.public_id = "VEXA_MA_abc"; }, false},
      {"short of the prefix", [](MediaUploadAsset& a) { a.public_id = "vexa_ma"; }, false},
      {"other name", [](MediaUploadAsset& a) { a.name = "photo.PNG"; }, false},
      {"name with a space added", [](MediaUploadAsset& a) { a.name = "photo.png "; }, false},
      {"other type", [](MediaUploadAsset& a) { a.mime_type = "image/jpeg"; }, false},
      {"size 0", [](MediaUploadAsset& a) { a.size_bytes = 0; }, false},
      {"size 1", [](MediaUploadAsset& a) { a.size_bytes = 1; }, true},
      {"size at the limit", [](MediaUploadAsset& a) { a.size_bytes = 10485760; }, true},
      {"size over the limit", [](MediaUploadAsset& a) { a.size_bytes = 10485761; }, false},
      {"kind audio, not compared with the type", [](MediaUploadAsset& a) { a.kind = "audio"; },
       true},
      {"kind document", [](MediaUploadAsset& a) { a.kind = "document"; }, true},
      {"kind video", [](MediaUploadAsset& a) { a.kind = "video"; }, false},
      {"kind in capitals", [](MediaUploadAsset& a) { a.kind = "Image"; }, false},
      {"status pending", [](MediaUploadAsset& a) { a.status = "pending"; }, false},
      {"status empty", [](MediaUploadAsset& a) { a.status = ""; }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's edit from leaking into the next.
    MediaUploadAsset asset = ready_asset();
    c.edit(asset);
    EXPECT_EQ(is_valid_media_upload_response(asset, "photo.png", "image/png"), c.valid) << c.what;
  }
}

// The upload answer decodes from an object under "asset" or from positional arrays, at either the
// answer level or the asset level. Undeclared members and trailing whitespace are tolerated. A
// duplicate key, a size given as text or as a negative number, a missing member, a short array or
// trailing non-space text reject the whole answer.
TEST(MediaAsset, AnswerReadsAsObjectOrArrayWithExactTypes) {
  struct Case {
    std::string json;
    bool read;
  };
  const std::string asset =
      R"({"publicId":"vexa_ma_1","name":"a.png","mimeType":"image/png","sizeBytes":3,)"
      R"("kind":"image","status":"ready"})";
  const Case cases[] = {
      {R"({"asset":)" + asset + "}", true},
      {R"({"asset":)" + asset + R"(,"extra":[1,2]})", true},
      {R"([["vexa_ma_1","a.png","image/png",3,"image","ready"]])", true},
      {R"({"asset":["vexa_ma_1","a.png","image/png",3,"image","ready"]})", true},
      {R"({"asset":)" + asset + "}  \n", true},
      {R"({"asset":["vexa_ma_1","a.png","image/png",3,"image"]})", false},
      {R"({"asset":)" + asset + R"(,"asset":)" + asset + "}", false},
      {R"({"asset":{"publicId":"vexa_ma_1","name":"a.png","mimeType":"image/png",)"
       R"("sizeBytes":"3","kind":"image","status":"ready"}})",
       false},
      {R"({"asset":{"publicId":"vexa_ma_1","name":"a.png","mimeType":"image/png",)"
       R"("sizeBytes":-1,"kind":"image","status":"ready"}})",
       false},
      {R"({"asset":{"publicId":"vexa_ma_1","name":"a.png","mimeType":"image/png",)"
       R"("kind":"image","status":"ready"}})",
       false},
      {R"({"asset":)" + asset + "} x", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    auto answer = json::decode_text<MediaUploadResponse>(c.json);
    EXPECT_EQ(answer.has_value(), c.read) << c.json;
    // Only decoded answers are inspected, and every accepted form must yield the same id and size.
    if (answer) {
      EXPECT_EQ(answer->asset.public_id, "vexa_ma_1");
      EXPECT_EQ(answer->asset.size_bytes, 3u);
    }
  }
}

// Every attachment gets the same name and a single byte, so the route can depend only on the types
// and how many there are.
std::vector<VexaDesktopMediaInput> of_types(const std::vector<std::string>& types) {
  std::vector<VexaDesktopMediaInput> attachments;
  for (const std::string& type : types)
    attachments.push_back({"file", type, {1}});
  return attachments;
}

// Among these cases only image/jpeg goes inline as an image, and each inline-document type alone
// goes inline as a document. Two or more attachments of one inline kind are refused, as is an
// empty list. Mixed kinds, a PNG, or any type outside the inline sets, including case or parameter
// variants, fall back to upload. A refusal carries PairingError::InvalidData.
TEST(MediaRoute, ChosenByTypesAndCount) {
  struct Case {
    std::vector<std::string> types;
    std::optional<MediaRoute> route;  // none: refused
  };
  const Case cases[] = {
      {{"image/jpeg"}, MediaRoute::InlineImage},
      {{"image/jpeg", "image/jpeg"}, std::nullopt},
      {{"image/jpeg", "image/jpeg", "image/jpeg"}, std::nullopt},
      {{"application/pdf"}, MediaRoute::InlineDocument},
      {{"text/plain"}, MediaRoute::InlineDocument},
      {{"application/pdf", "text/csv"}, std::nullopt},
      {{"application/pdf", "application/pdf", "text/plain"}, std::nullopt},
      {{"image/jpeg", "image/png"}, MediaRoute::Upload},
      {{"application/pdf", "image/jpeg"}, MediaRoute::Upload},
      {{"image/png"}, MediaRoute::Upload},
      {{"image/png", "image/png", "audio/ogg"}, MediaRoute::Upload},
      {{"application/zip"}, MediaRoute::Upload},
      {{"image/JPEG"}, MediaRoute::Upload},
      {{"text/csv; charset=utf-8"}, MediaRoute::Upload},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto route = choose_media_route(of_types(c.types));
    // Joining the types into a label lets a failing case name its input; an empty list gives an
    // empty label.
    std::string label;
    for (const auto& t : c.types)
      label += t + " ";
    if (c.route) {
      // ASSERT ends the test on failure, so *route and route.error() are read only when the
      // expected alternative is actually present.
      ASSERT_TRUE(route) << label;
      EXPECT_EQ(*route, *c.route) << label;
    } else {
      ASSERT_FALSE(route) << label;
      EXPECT_EQ(route.error(), PairingError::InvalidData) << label;
    }
  }
}

// The hand-built body must match, byte for byte, the encoding of a ChatRequest filled with the
// same values, so the two paths cannot drift apart. The cases cover empty content, bytes whose
// Base64 uses "+" and "/", escapes and non-ASCII text, and content that repeats the text of the
// Base64 member.
TEST(InlineBody, ByteIdenticalToTheRecordEncoding) {
  struct Case {
    MediaRoute route;
    std::string content;
    std::vector<std::uint8_t> bytes;
  };
  // Fixed message id; it appears verbatim in the expected full body at the end.
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const Case cases[] = {
      {MediaRoute::InlineImage, "veja a foto", {0xFF, 0xD8, 0xFF, 0xE0}},
      {MediaRoute::InlineImage, "", {0}},
      {MediaRoute::InlineImage, "", {0xFB, 0xFF}},  // "+" and "/" in the Base64
      {MediaRoute::InlineDocument, "planilha \"anexa\"\n\tlinha 2 ação", {'a', ',', 'b', '\n'}},
      // The member's own text inside the content is escaped and cannot be taken for it.
      {MediaRoute::InlineDocument, R"("bytesBase64":"")", {1, 2, 3, 4, 5}},
      {MediaRoute::InlineImage, R"(x"bytesBase64":""y)", {9, 8, 7}},
  };
  for (const Case& c : cases) {
    ChatRequest request;
    request.content = c.content;
    request.client_message_id = id;
    // The record starts with type "application/pdf". The image route overwrites the type and
    // places the entry in inline_images, so one entry feeds whichever list the route names.
    std::vector<InlineMediaRequest> media{
        {"doc 1.bin", "application/pdf", base64::encode_standard(c.bytes)}};
    if (c.route == MediaRoute::InlineImage) {
      media.front().mime_type = "image/jpeg";
      request.inline_images = media;
    } else {
      request.inline_documents = media;
    }
    // inline_chat_body receives the raw bytes, while the record holds their standard Base64, so
    // equality shows the function does the encoding itself.
    const std::string body =
        inline_chat_body(c.route, c.content, id, "doc 1.bin", media.front().mime_type, c.bytes);
    EXPECT_EQ(body, json::encode_text(request)) << c.content;
  }
  // The whole shape, once, as the service reads it.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF};
  // Pins the literal text: members in the order content, clientMessageId, inlineImages. The three
  // bytes fill exactly one Base64 group, so they encode to the four characters "/9j/" with no
  // padding.
  EXPECT_EQ(inline_chat_body(MediaRoute::InlineImage, "oi", id, "a.jpg", "image/jpeg", jpeg),
            R"({"content":"oi","clientMessageId":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("inlineImages":[{"name":"a.jpg","mimeType":"image/jpeg","bytesBase64":"/9j/"}]})");
}

}  // namespace
}  // namespace zelvo::quorvane_client
