// The updater's public-key reader, given the Base64 text as configured and, to reach the file's
// layout quickly, the Base64 of the input itself. A key it accepts must be what the file says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "config/updater_settings.hpp"
#include "fuzz_support.hpp"

namespace {

using zelvo::fuzz::expect;

// Gives sixteen uppercase hex digits with leading zeros; for example, 0x1F becomes
// "000000000000001F".
std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

void check(std::string_view text) {
  const auto key = zelvo::config::parse_minisign_public_key(text);
  if (!key) return;
  const auto file = zelvo::base64::decode_standard(text);
  expect(file.has_value(), "an accepted key is standard Base64");
  const std::string content(file->begin(), file->end());
  // The first newline ends the comment, and the only other newline must be the last character.
  const std::size_t first = content.find('\n');
  expect(first != std::string::npos && content.back() == '\n' &&
             content.find('\n', first + 1) == content.size() - 1,
         "an accepted file has two lines");
  const std::string comment = content.substr(0, first);
  const std::string padded = hex(key->key_id_number());
  // Drops leading zeros but keeps at least the last digit: an all-zero id gives npos, which the
  // min turns into 15, leaving "0"; 0x1F gives "1F".
  const std::string short_form =
      padded.substr(std::min(padded.find_first_not_of('0'), std::size_t{15}));
  expect(comment.starts_with("untrusted comment: ") &&
             (comment.ends_with(padded) || comment.ends_with(short_form)),
         "the comment names the key id");
  // This is the second line without its newline, which starts at first + 1 and is size - first - 2
  // characters long.
  const auto raw = zelvo::base64::decode_standard(
      std::string_view(content).substr(first + 1, content.size() - first - 2));
  // The offsets checked below fix the layout: two tag bytes, eight key-id bytes at 2, and
  // thirty-two key bytes at 10, which makes 42.
  expect(raw && raw->size() == 42 && (*raw)[0] == 'E' && (*raw)[1] == 'd', "an Ed key line");
  expect(std::equal(key->key_id.begin(), key->key_id.end(), raw->begin() + 2) &&
             std::equal(key->ed25519.begin(), key->ed25519.end(), raw->begin() + 10),
         "the key is the key line's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(zelvo::fuzz::text_of(data, size));
  // Random bytes rarely form valid Base64, so encoding the input lets the fuzzer work directly on
  // the file content the reader decodes.
  check(zelvo::base64::encode_standard({data, size}));
  return 0;
}
