/*
 * Tests the base64 helpers: URL-safe unpadded encoding, standard padded encoding, and the
 * prefixed-token check. Each encoding gets a round-trip or known-answer test, then a list of
 * inputs its decoder must refuse: padding where none belongs, the other alphabet, whitespace,
 * embedded NUL or non-ASCII bytes, impossible lengths and non-zero leftover bits.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Copies the decoded bytes into a std::string so they can be compared with a literal.
std::string text_of(const SecretBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(Base64, UrlRoundTripsEveryLength) {
  std::vector<std::uint8_t> data;
  // Lengths 0 to 69 cover every length modulo 3 many times. The first pass encodes empty input,
  // because the byte is appended after the checks. Bytes wrap modulo 256: n = 1 gives 287, which
  // is stored as 31.
  for (int n = 0; n < 70; ++n) {
    const std::string text = encode_url(data);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = decode_url(text);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(std::vector<std::uint8_t>(back->data(), back->data() + back->size()), data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
  // Unpadded length is ceil(8n / 6): 32 bytes give 256 bits and 43 characters, and 64 bytes give
  // 512 bits and 86 characters.
  EXPECT_EQ(encode_url(std::vector<std::uint8_t>(32, 0xFF)).size(), 43u);
  EXPECT_EQ(encode_url(std::vector<std::uint8_t>(64, 0xFF)).size(), 86u);
  EXPECT_EQ(encode_url(bytes_of("\xFB\xFF")), "-_8");
  EXPECT_EQ(encode_url_secret(bytes_of("\xFB\xFF")).view(), "-_8");
}

TEST(Base64, UrlDecodingIsStrict) {
  // 43 characters carry 258 bits, and only 256 of them are used, so the last character's two low
  // bits must be zero. 'A' has them clear.
  const std::string good43 = std::string(42, 'A') + "A";  // 32 zero bytes
  ASSERT_TRUE(decode_url(good43));
  EXPECT_EQ(decode_url(good43)->size(), 32u);
  EXPECT_EQ(text_of(*decode_url("-_8")), "\xFB\xFF");
  // 45 characters fail because a length that is 1 modulo 4 cannot end on a whole byte.
  const std::string refused[] = {
      std::string(42, 'A') + "B",  // non-zero unused bits in the last character
      "QQ=",                       // padding
      "QQ==",
      "A",                   // impossible length
      std::string(45, 'A'),  // 45 characters: impossible length
      "+/8",                 // standard alphabet
      "QQ Q",
      "QQ\n",
      std::string("Q\0Q", 3),
      "QUJD\xC3\xA3",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(decode_url(text)) << testing::PrintToString(text);
  }
  // Empty text is accepted and decodes to zero bytes.
  EXPECT_TRUE(decode_url(""));
}

// The length defaults to 43 URL characters after the prefix, and the body is only checked for
// length and alphabet. That is why the body in the second case passes even though decode_url
// refuses its last character.
TEST(Base64, PrefixedUrlText) {
  const std::string body(43, 'x');
  EXPECT_TRUE(is_prefixed_url_text("vexa2_rt_" + body, "vexa2_rt_"));
  EXPECT_TRUE(is_prefixed_url_text("p_" + std::string(42, '-') + "B", "p_"));  // not decoded
  EXPECT_FALSE(is_prefixed_url_text("vexa2_rt_" + body + "x", "vexa2_rt_"));
  EXPECT_FALSE(is_prefixed_url_text("vexa_rt_" + body + "x", "vexa2_rt_"));
  EXPECT_FALSE(is_prefixed_url_text("vexa2_rt_" + std::string(42, 'x') + "=", "vexa2_rt_"));
  EXPECT_TRUE(is_prefixed_url_text("id" + std::string(24, 'Z'), "id", 24));
}

TEST(Base64, StandardPaddedEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"\xFB\xFF", "+/8="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode_standard(bytes_of(plain)), encoded);
    // Padded size is 4 × ceil(n / 3): 1 byte gives 4 and 6 bytes give 8.
    EXPECT_EQ(standard_encoded_size(plain.size()), encoded.size());
    EXPECT_EQ(decode_standard(encoded), bytes_of(plain)) << encoded;
  }
  // append_standard adds to the end of the string and keeps the text already there.
  std::string out = "{\"data\":\"";
  append_standard(out, bytes_of("foo"));
  EXPECT_EQ(out, "{\"data\":\"Zm9v");
}

TEST(Base64, StandardDecodingIsStrict) {
  const std::string refused[] = {
      "Zg",   // padding missing
      "Zg=",  // padding short
      "Zg===",
      "Zh==",  // non-zero unused bits
      "Z===",
      "Zm8=Zm9v",  // text after the padding
      "=Zm9",
      "-_8=",  // URL-safe alphabet
      "Zm9v\n",
      "Zm 9v",
      std::string("Zm9\0", 4),
      // libsodium alone reads each of these bytes as "/".
      "QUF\x80",
      "QUF\xFF",
      "\xC3\xA3Zm",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(decode_standard(text)) << testing::PrintToString(text);
  }
  // '/' is valid in the standard alphabet, so this passes while the high bytes above are refused.
  EXPECT_EQ(decode_standard("QUF/"), bytes_of("AA\x7F"));
}

}  // namespace
}  // namespace zelvo::base64
