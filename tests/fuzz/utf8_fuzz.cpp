// UTF-8: validity and counting against GLib, the lossy decoder against one written here from the
// table of well-formed byte sequences (Unicode 15, table 3-7) and against the form reader's, and
// trimming against the White_Space property.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "platform/url.hpp"

namespace {

struct Range {
  unsigned char low, high;
};
struct Row {
  Range lead;
  Range second;
  std::size_t length;
};
// Table 3-7: each row gives the lead, the second byte's range and the length; any further byte
// lies in 80..BF.
constexpr Row kWellFormed[] = {
    {{0x00, 0x7F}, {0, 0}, 1},       {{0xC2, 0xDF}, {0x80, 0xBF}, 2},
    {{0xE0, 0xE0}, {0xA0, 0xBF}, 3}, {{0xE1, 0xEC}, {0x80, 0xBF}, 3},
    {{0xED, 0xED}, {0x80, 0x9F}, 3}, {{0xEE, 0xEF}, {0x80, 0xBF}, 3},
    {{0xF0, 0xF0}, {0x90, 0xBF}, 4}, {{0xF1, 0xF3}, {0x80, 0xBF}, 4},
    {{0xF4, 0xF4}, {0x80, 0x8F}, 4},
};

bool in(unsigned char b, Range r) {
  return b >= r.low && b <= r.high;
}

// How many bytes at `i` are a well-formed sequence (the whole length) or the start of one.
std::size_t well_formed_prefix(std::string_view s, std::size_t i, bool& whole) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  whole = false;
  for (const Row& row : kWellFormed) {
    if (!in(byte(0), row.lead)) continue;
    std::size_t k = 1;
    while (k < row.length && i + k < s.size() &&
           in(byte(k), k == 1 ? row.second : Range{0x80, 0xBF}))
      ++k;
    whole = k == row.length;
    return k;
  }
  return 0;
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD.
std::string reference_lossy(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool whole = false;
    const std::size_t n = well_formed_prefix(s, i, whole);
    if (whole) {
      out.append(s.substr(i, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += n == 0 ? 1 : n;
  }
  return out;
}

bool reference_white_space(char32_t c) {
  // GLib's test is the separators plus tab, LF, CR and FF; White_Space adds VT and NEL.
  return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    zelvo::fuzz::expect(zelvo::utf8::is_white_space(c) == reference_white_space(c),
                        "White_Space as Unicode has it");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo;
  using fuzz::expect;
  const std::string_view text = fuzz::text_of(data, size);

  // GLib refuses NUL, which UTF-8 allows.
  std::string without_nul(text);
  for (char& c : without_nul)
    if (c == '\0') c = ' ';
  const bool valid = g_utf8_validate_len(without_nul.data(), without_nul.size(), nullptr);
  expect(utf8::is_valid(text) == valid, "validity as GLib has it");
  const auto count = utf8::count_scalars(text);
  expect(count.has_value() == valid, "counted when valid");
  if (valid) {
    expect(*count == static_cast<std::size_t>(
                         g_utf8_strlen(without_nul.data(), static_cast<gssize>(size))),
           "count as GLib has it");
  }

  const std::string lossy = utf8::decode_lossy(text);
  expect(lossy == reference_lossy(text), "lossy decoding replaces maximal subparts");
  const std::string escaped = "k=" + fuzz::percent_encoded(text);
  const auto pairs = platform::form_pairs(escaped);
  expect(pairs.size() == 1 && pairs[0].second == lossy, "the form reader decodes the same");

  if (valid) {
    const std::string_view trimmed = utf8::trim(text);
    expect(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + size,
           "trimming keeps a part of the text");
    // What was cut is White_Space, and the ends of what is kept are not.
    const auto all_space = [](std::string_view part) {
      for (const char* p = part.data(); p < part.data() + part.size(); p = g_utf8_next_char(p))
        if (!reference_white_space(g_utf8_get_char(p))) return false;
      return true;
    };
    expect(all_space(text.substr(0, trimmed.data() - text.data())),
           "only White_Space cut in front");
    expect(all_space(text.substr(trimmed.data() + trimmed.size() - text.data())),
           "only White_Space cut at the end");
    if (!trimmed.empty()) {
      expect(!reference_white_space(g_utf8_get_char(trimmed.data())),
             "kept text starts with no White_Space");
      const char* last = g_utf8_find_prev_char(trimmed.data(), trimmed.data() + trimmed.size());
      expect(last != nullptr && !reference_white_space(g_utf8_get_char(last)),
             "kept text ends with no White_Space");
    }
  }
  return 0;
}
