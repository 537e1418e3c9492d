// Base64: both strict decoders against a decoder written here from RFC 4648, and both encoders
// against the input bytes they must give back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "fuzz_support.hpp"

namespace {

// Maps a character to its six-bit value in the chosen alphabet and gives -1 for anything else,
// including '=' and the other alphabet's two symbols, so text that mixes alphabets is refused.
int digit(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Unpadded (url) or padded to a multiple of four (standard); the unused bits of the last digit
// must be zero.
std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text, bool url) {
  // The padded form's total length is a multiple of four, so a remainder of 2 or 3 after stripping
  // can only come from exactly two or one '=' respectively, and the counts cannot disagree.
  if (!url) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
      ++padding;
    text.remove_suffix(padding);
    if (padding > 0 && text.size() % 4 == 0) return std::nullopt;  // "====" or "AAAA=="
  }
  // One leftover digit carries only six bits, less than a byte, so that length can never be valid.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  // Takes six bits per digit and sends out a byte whenever eight are held, keeping the rest; for
  // "QQ" (16, 16) the bits reach 1040 over 12 bits, 1040 >> 4 gives 65 ('A'), and 0 is left over.
  for (char c : text) {
    const int d = digit(c, url);
    if (d < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(d);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  // For "QR" the last digit is 17, so 1041 & 15 leaves 1 and the text is refused.
  if (bits != 0) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo;
  using fuzz::expect;
  const std::string_view text = fuzz::text_of(data, size);

  const auto url = base64::decode_url(text);
  const auto url_reference = reference_decode(text, true);
  // Acceptance must match first; the bytes are compared only when both sides accepted.
  expect(url.has_value() == url_reference.has_value(), "url decoding refuses what RFC 4648 does");
  if (url) {
    // The url result is copied out through data() and size() so it can be compared with the
    // reference's vector.
    expect(std::vector<std::uint8_t>(url->data(), url->data() + url->size()) == *url_reference,
           "url decoding gives the bytes");
  }
  expect(base64::decode_standard(text) == reference_decode(text, false),
         "standard decoding matches RFC 4648");

  // Every input, text or not, must survive a round trip through each encoder.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto url_back = base64::decode_url(base64::encode_url(bytes));
  expect(url_back && std::vector<std::uint8_t>(url_back->data(),
                                               url_back->data() + url_back->size()) == bytes,
         "url encoding reads back");
  expect(base64::encode_url_secret(bytes).view() == base64::encode_url(bytes),
         "both url encoders agree");
  const std::string standard = base64::encode_standard(bytes);
  // The announced length must match the encoded length, e.g. 4 for 1 to 3 input bytes.
  expect(standard.size() == base64::standard_encoded_size(size), "standard size as announced");
  expect(base64::decode_standard(standard) == bytes, "standard encoding reads back");
  return 0;
}
