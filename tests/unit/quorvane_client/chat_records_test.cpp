/*
 * Checks two chat records against their JSON text. The media input decoder takes an object or a
 * three-element array holding exactly a name, a MIME type and a byte list. It refuses extra,
 * missing, duplicate or mistyped members and bytes outside 0 to 255. The completion body writes
 * its content as given.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_writer.hpp"
#include "quorvane_client/quorvane_client.hpp"

namespace zelvo::quorvane_client {
namespace {

// Every accepted case decodes to the same name, type and bytes, so one set of expectations covers
// the table. Object member order does not matter, but a fourth array element does.
TEST(MediaInput, ObjectOrThreeElementArrayWithExactMembers) {
  struct Case {
    std::string json;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"name":"a.png","mimeType":"image/png","bytes":[0,255,7]})", true},
      {R"({"bytes":[0,255,7],"mimeType":"image/png","name":"a.png"})", true},
      {R"(["a.png","image/png",[0,255,7]])", true},
      {R"({"name":"a.png","mimeType":"image/png","bytes":[0,255,7],"size":3})", false},
      {R"({"name":"a.png","mimeType":"image/png"})", false},
      {R"({"name":"a.png","name":"b.png","mimeType":"image/png","bytes":[0,255,7]})", false},
      {R"(["a.png","image/png",[0,255,7],null])", false},
      {R"(["a.png","image/png"])", false},
      {R"({"name":"a.png","mimeType":"image/png","bytes":[0,256]})", false},
      {R"({"name":"a.png","mimeType":"image/png","bytes":[-1]})", false},
      {R"({"name":"a.png","mimeType":"image/png","bytes":[1.0]})", false},
      {R"({"name":1,"mimeType":"image/png","bytes":[]})", false},
  };
  for (const Case& c : cases) {
    auto input = json::decode_text<VexaDesktopMediaInput>(c.json);
    EXPECT_EQ(input.has_value(), c.accepted) << c.json;
    if (input) {
      EXPECT_EQ(input->name, "a.png");
      EXPECT_EQ(input->mime_type, "image/png");
      EXPECT_EQ(input->bytes, (std::vector<std::uint8_t>{0, 255, 7}));
    }
  }
  // An empty byte list is accepted, which the table cannot show because its accepted cases all
  // hold three bytes.
  auto empty = json::decode_text<VexaDesktopMediaInput>(R"(["n","t",[]])");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
}

TEST(ChatCompletion, ContentIsWrittenUnchanged) {
  // Empty content still yields the member, and the newline and quotes change only by the writer's
  // escaping.
  EXPECT_EQ(json::to_text(VexaDesktopChatCompletion{""}.body()), R"({"content":""})");
  EXPECT_EQ(json::to_text(VexaDesktopChatCompletion{"linha 1\nlinha \"2\""}.body()),
            R"({"content":"linha 1\nlinha \"2\""})");
}

}  // namespace
}  // namespace zelvo::quorvane_client
