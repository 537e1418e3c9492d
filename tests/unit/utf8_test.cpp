#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelvo::utf8 {
namespace {

TEST(Utf8, ValidityAndScalarCount) {
  struct Case {
    std::string text;
    std::optional<std::size_t> scalars;  // nullopt: invalid
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"ação", 4},
      {"\xE2\x82\xAC", 1},                 // U+20AC
      {"\xF0\x9F\x98\x80!", 2},            // U+1F600
      {"\xF4\x8F\xBF\xBF", 1},             // U+10FFFF, the last scalar
      {"\xEF\xBB\xBF", 1},                 // U+FEFF
      {std::string("a\0b", 3), 3},         // NUL is a scalar
      {"\xC0\x80", std::nullopt},          // overlong NUL
      {"\xC1\xBF", std::nullopt},          // overlong
      {"\xE0\x80\xAF", std::nullopt},      // overlong "/"
      {"\xF0\x8F\xBF\xBF", std::nullopt},  // overlong U+FFFF
      {"\xED\xA0\x80", std::nullopt},      // U+D800 surrogate
      {"\xED\xBF\xBF", std::nullopt},      // U+DFFF surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt},
      {"\xFF", std::nullopt},
      {"\x80", std::nullopt},       // lone continuation
      {"\xE2\x82", std::nullopt},   // truncated at the end
      {"\xE2(\xAC", std::nullopt},  // broken continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(count_scalars(c.text), c.scalars);
    EXPECT_EQ(is_valid(c.text), c.scalars.has_value());
  }
}

TEST(Utf8, TrimRemovesExactlyWhiteSpace) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\r x \r\n", "x"},
      {"\xC2\x85"
       "a"
       "\xC2\xA0",
       "a"},  // U+0085, U+00A0
      {"\xE1\x9A\x80"
       "a b"
       "\xE3\x80\x80",
       "a b"},  // U+1680, U+3000
      {"\xE2\x80\x80\xE2\x80\x8A"
       "a"
       "\xE2\x80\xA8\xE2\x80\xA9",
       "a"},  // U+2000, 200A, 2028, 2029
      {"\xE2\x80\xAF"
       "a"
       "\xE2\x81\x9F",
       "a"},  // U+202F, U+205F
      {"\xE2\x80\x8B"
       "a"
       "\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a"
       "\xE2\x80\x8B"},  // U+200B stays
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},  // U+FEFF stays
      {" \xE2\x80\x8B ", "\xE2\x80\x8B"},
      {"a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},                      // inner space stays
      {"\xC3\xA3 ", "\xC3\xA3"},  // multibyte last scalar kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim(c.text), c.trimmed);
  }
}

TEST(Utf8, WhiteSpaceTableBoundaries) {
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x1FFF, 0x200B, 0x2027, 0x202A,
                     0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"ação 🙂", "ação 🙂"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\x80\x80", r + r},                  // lone continuation bytes, one each
      {"\xC0\xAF", r + r},                  // overlong lead
      {"\xE2\x82", r},                      // a truncated sequence is one subpart
      {"\xE2\x82x", r + "x"},               //
      {"\xE0\x80\x80", r + r + r},          // E0 needs A0..BF second
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF0\x9F\x99", r},                  // truncated emoji at the end
      {"\xF0\x9F\x99\xC3\xA7", r + "ç"},    //
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_lossy(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace zelvo::utf8
