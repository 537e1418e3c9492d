/*
 * Tests the text reader: parse turns JSON text into a Json DOM or an error string, and to_text
 * writes a DOM back in compact form. decode_text reports the same read errors as parse before it
 * decodes any type. The tests pin exact error texts, which name a line and column or a member path
 * but never the contents of a string. They cover refusing duplicate member names at any depth,
 * packing arrays of small integers into binary nodes that unpack turns back into plain arrays, and
 * a nesting limit of 64 levels. Two helpers build deeply nested texts of an exact byte size for
 * the depth tests.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "base/json_record.hpp"
#include "base/json_value.hpp"
#include "base/json_writer.hpp"
#include "json_example_record.hpp"

using namespace json_test;

namespace zelvo::json {
namespace {

// ---- parse ------------------------------------------------------------------------------------

TEST(JsonParse, DuplicateMembersRefusedAtEveryDepth) {
  // An object of 200 members "k0":0 through "k199":199, left open after a trailing comma so each
  // case supplies the last member and the closing brace.
  std::string wide = "{";
  for (int i = 0; i < 200; ++i)
    wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Each text must be refused with exactly this error, and the error's path shows where the
  // duplicate sits: member names joined by spaces and array indexes in brackets, such as member
  // "list"[1].
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"a":1,"a":2})", R"(duplicate member "a")"},
      {R"({"a":1,"b":{},"a":null})", R"(duplicate member "a")"},
      {R"({"":1,"":2})", R"(duplicate member "")"},
      {R"({"a":1,"\u0061":2})", R"(duplicate member "a")"},  // same name once unescaped
      {R"({"x":{"a":1,"a":2}})", R"(member "x": duplicate member "a")"},
      {R"({"x":{"y":{"z":{"a":1,"b":2,"a":3}}}})",
       R"(member "x" member "y" member "z": duplicate member "a")"},
      {R"([{"a":1},{"a":1,"a":1}])", R"([1]: duplicate member "a")"},
      {R"({"list":[{"id":1},{"id":2,"id":3}]})", R"(member "list"[1]: duplicate member "id")"},
      {R"([[0,[{"q":1,"q":2}]]])", R"([0][1][0]: duplicate member "q")"},
      // Past the size where duplicates are found by hashing.
      {wide + "\"k0\":0}", R"(duplicate member "k0")"},
      {wide + "\"k150\":0}", R"(duplicate member "k150")"},
      {wide + "\"new\":1,\"new\":2}", R"(duplicate member "new")"},
      {"{\"in\":" + wide + "\"k199\":0}}", R"(member "in": duplicate member "k199")"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only the first 80 characters are printed on failure, since the wide texts run to thousands
    // of bytes.
    EXPECT_EQ(r.error(), c.error) << c.text.substr(0, 80);
  }
  // The same name may appear in sibling objects or at different depths, and names are compared
  // exactly, so "a", "A" and "a " are three different members; "k200" is new because the wide text
  // stops at "k199".
  const std::string accepted[] = {
      R"([{"a":1},{"a":2}])",
      R"({"a":{"a":{"a":1}}})",
      R"({"a":1,"A":2,"a ":3})",
      wide + "\"k200\":0}",
  };
  for (const auto& text : accepted)
    EXPECT_TRUE(parse(text)) << text.substr(0, 80);
}

TEST(JsonParse, KeepsMemberOrderAndValues) {
  auto r = parse(R"( {"z":1, "a":[true,null,-3,2.5,"\u00e9"], "m":{}} )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_text(*r), R"({"z":1,"a":[true,null,-3,2.5,"é"],"m":{}})");
}

// Besides syntax errors, the reader refuses bad UTF-8, unpaired surrogate escapes, raw control
// bytes inside strings, numbers beyond a double's range, and anything after the value that is not
// JSON white space. In the record case at the end, the object is 32 bytes long, so the NUL after
// it is reported at column 33.
TEST(JsonParse, RefusesMalformedText) {
  const std::string refused[] = {
      "", " ", "{} x", "{}{}", "[1] 2", "1 2", R"({"a":1,})", "[1,]", "{'a':1}", "[1] /* note */",
      "NaN", "[01]",
      "\"\xff\"",           // not UTF-8
      "\"\xc3\"",           // truncated sequence
      "\"\xc0\xaf\"",       // overlong
      "\"\xed\xa0\x80\"",   // encoded surrogate
      R"("\ud800")",        // lone high surrogate
      R"("\udc00")",        // lone low surrogate
      R"("\ud800\u0041")",  // high surrogate not followed by a low one
      R"({"k":"\ud800"})", std::string("\"a\0b\"", 5), "\"tab\there\"", "1e999",
      // Only JSON white space may follow the value; a NUL byte is not the end of the text.
      std::string("{}\0<html>", 8), std::string("{\"a\":1}\0", 8), std::string("[1] \0", 5),
      std::string("\"a\"\0junk", 8), std::string("\0{}", 3),
      // A byte-order mark is not JSON white space, before or after the value.
      "\xEF\xBB\xBF{}", "\xEF\xBB\xBF\"a\"", "{}\xEF\xBB\xBF", "[1]\f", "[1]\v",
      "\xC2\xA0[1]",  // no-break space
  };
  for (const auto& text : refused) {
    auto r = parse(text);
    // PrintToString makes the NUL and high bytes visible in the failure message.
    ASSERT_FALSE(r) << testing::PrintToString(text);
    EXPECT_FALSE(r.error().empty());
  }
  // A number out of range is reported by byte offset rather than by line and column.
  EXPECT_EQ(parse("[1e999]").error(), "number out of range at byte 6");
  // Columns count from 1, so in "{} x" the x is column 4.
  EXPECT_EQ(parse("{} x").error(),
            "parse error at line 1, column 4: unexpected text after the value");
  EXPECT_EQ(parse(std::string("{\n}\0", 4)).error(),
            "parse error at line 2, column 2: unexpected text after the value");
  // The byte-order mark is refused at its first byte, before any value has been read.
  EXPECT_EQ(parse("\xEF\xBB\xBF{}").error(),
            "parse error at line 1, column 1: unexpected character");
  // The same refusal for a record read from text.
  EXPECT_EQ(error_of<Example>(std::string(R"({"name":"n","count":1,"tags":[]})") + '\0' + "<p>"),
            "parse error at line 1, column 33: unexpected text after the value");
}

TEST(JsonParse, AcceptsValidUnicode) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"ação\"", "ação"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<std::string>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.value);
  }
}

// Each text fails at a different point: an invalid byte, a string that never ends, a lone
// surrogate, an unknown escape, a raw control byte, and text after the value. The error must still
// carry a position and never the string's own characters.
TEST(JsonParse, ErrorsNeverEchoStringValues) {
  const std::string texts[] = {
      "{\"token\":\"s3cr3t\xff\"}",   "{\"token\":\"s3cr3t",        R"({"token":"s3cr3t\ud800"})",
      R"({"token":"s3cr3t\x"})",      "{\"token\":\"s3cr3t\x01\"}", R"({"token":"s3cr3t"} "s3cr3t)",
      R"({"token":"s3cr3t"} s3cr3t)",
  };
  for (const auto& text : texts) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().find("s3cr3t"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("line 1, column"), std::string::npos) << r.error();
  }
}

// An array is packed into a binary node only when it is non-empty and every element is an integer
// token from 0 to 255. A float token, a negative value, a larger number or any other element type
// leaves the whole array plain, and so does [-0] and [1e2].
TEST(JsonParse, PacksArraysOfSmallIntegers) {
  const struct {
    std::string text;
    bool packed;  // the top-level value
    // Defaults to the input, since a packed array is written back as the same list of numbers.
    std::string written = text;
  } cases[] = {
      {"[0,1,255]", true},
      {"[7]", true},
      {"[]", false},
      {"[1,2,300]", false},
      {"[300,1]", false},
      {"[1,2.0]", false},
      {"[1e2]", false, "[100.0]"},
      {"[1,-1]", false},
      {"[-0]", false, "[0]"},
      {"[1,\"a\"]", false},
      {"[1,[2]]", false},
      {"[[1,2],[3]]", false},
      {"[1,null]", false},
      {"[1,true]", false},
      {"[1,{}]", false},
      {"[256]", false},
      {R"({"bytes":[255,216,255],"more":[[1],[2,"x"]]})", false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->is_binary(), c.packed) << c.text;
    EXPECT_EQ(to_text(*r), c.written);
    // Once unpacked the DOM equals nlohmann's own reading, element types included.
    Json plain = Json::parse(c.text);
    // After unpack, the DOM must equal nlohmann's own parse, and its dump must match too, so the
    // element types come back exactly.
    unpack(*r);
    EXPECT_EQ(*r, plain) << c.text;
    EXPECT_EQ(r->dump(), plain.dump()) << c.text;
  }
  // Each array is judged on its own: "more"[0] is packed, "more"[1] holds a string and stays
  // plain, and "more" itself holds arrays and stays plain.
  auto nested = parse(R"({"bytes":[255,216,255],"more":[[1],[2,"x"]]})");
  EXPECT_TRUE((*nested)["bytes"].is_binary());
  EXPECT_TRUE((*nested)["more"][0].is_binary());
  EXPECT_TRUE((*nested)["more"][1].is_array());
}

// `{"a":[[[...]]],"b":0}` of `size` bytes.
std::string deep_arrays(std::size_t size) {
  // The fixed parts, {"a": and ,"b":0}, take 12 bytes, and each level adds two brackets. For
  // example, size 131012 gives depth 65500, and 12 + 2 × 65500 = 131012; an odd size comes out one
  // byte short.
  const std::size_t depth = (size - 12) / 2;
  return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"b":0})";
}

// `{"a":{"a":...,"b":1}...,"b":1}` nested `depth` objects deep, the innermost value a string
// that pads the text to `size` bytes.
std::string deep_objects(std::size_t depth, std::size_t size) {
  // Each level adds {"a": (5 bytes) before and ,"b":1} (7 bytes) after.
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += R"({"a":)";
    close += R"(,"b":1})";
  }
  // The 2 counts the quotes around the padding. For depth 64, used is 770, so size 131072 leaves
  // 130302 x's; if size does not exceed used, the padding is empty and the text runs past size.
  const std::size_t used = open.size() + close.size() + 2;
  return open + '"' + std::string(size > used ? size - used : 0, 'x') + '"' + close;
}

// Arrays and objects count alike toward the limit of 64 levels. The case names "at the cap" refer
// to kCap and the sizes near it: even texts of those sizes, deep enough, are refused for depth,
// while 64 levels padded to exactly kCap bytes are read.
TEST(JsonParse, NestingDepthIsBounded) {
  constexpr std::size_t kCap = 131072;
  const struct {
    std::string name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"64 arrays", std::string(64, '[') + std::string(64, ']'), true},
      {"65 arrays", std::string(65, '[') + std::string(65, ']'), false},
      {"64 objects at the cap", deep_objects(64, kCap), true},
      {"65 objects", deep_objects(65, 1000), false},
      {"arrays at the cap", deep_arrays(131012), false},
      {"objects at the cap", deep_objects(10921, 131065), false},
      {"100000 arrays", std::string(100000, '[') + "1" + std::string(100000, ']'), false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    if (c.accepted) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(to_text(*r), c.text) << c.name;
      // An accepted text must come back byte for byte and equal nlohmann's own reading.
      EXPECT_EQ(*r, Json::parse(c.text)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find("nested deeper than 64 levels"), std::string::npos) << c.name;
    }
  }
  // The 65th opening bracket is at column 65, so the error is raised on the first level past the
  // limit.
  EXPECT_EQ(parse(std::string(65, '[') + std::string(65, ']')).error(),
            "parse error at line 1, column 65: nested deeper than 64 levels");
  // These checks confirm the helpers hit their sizes exactly, which the case names depend on.
  EXPECT_EQ(deep_arrays(131012).size(), 131012u);
  EXPECT_EQ(deep_objects(10921, 131065).size(), 131065u);
  EXPECT_EQ(deep_objects(64, kCap).size(), kCap);
  // A record read from such a text fails as a read failure, and a shallow one goes on to decode.
  EXPECT_NE(error_of<Example>(deep_arrays(131012)).find("nested deeper"), std::string::npos);
  // The 64-deep object passes the reader, so the failure comes from Example's decoding, which
  // finds no top-level "name".
  EXPECT_EQ(error_of<Example>(deep_objects(64, kCap)), R"(member "name": missing)");
}

}  // namespace
}  // namespace zelvo::json
