/*
 * Checks, counts, trims and repairs UTF-8 text. A private decoder reads one scalar value strictly,
 * rejecting overlong forms, surrogates and values above U+10FFFF, and serves validation, counting
 * and trimming. A backward variant finds a sequence's lead from its end so the tail can be
 * trimmed. decode_lossy returns valid input unchanged; otherwise it walks the bytes with a
 * separate routine that measures each invalid sequence as its maximal subpart, so each such
 * subpart becomes one U+FFFD.
 */
#include "base/utf8.hpp"

#include <string>

#include "base/byte_view.hpp"

namespace zelvo::utf8 {
namespace {

// Decodes one scalar value at `i`; returns its length, or 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  // Leads C2..DF start two-byte forms; C0 and C1 could only encode values below 0x80, so they are
  // refused at the lead.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;  // continuation byte, C0/C1 overlong lead, or F5..FF
  }
  // Too few bytes remain for the length the lead announces, e.g. E2 as the last byte leaves 1 < 3.
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The per-length minimum rejects overlong forms (E0 80 80 decodes to 0, below 0x800); the other
  // tests reject surrogates and values past U+10FFFF, which F4 90 80 80 reaches as 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Decodes the scalar value that ends just before `end` in valid UTF-8; returns its length.
std::size_t decode_before(std::string_view s, std::size_t end, char32_t& out) noexcept {
  // Steps back over continuation bytes to the lead; if the decoded length does not end exactly at
  // `end`, the bytes are broken and 0 is returned, which stops the trim.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  const std::size_t len = decode(s, start, out);
  return len == end - start ? len : 0;
}

// How many bytes at `i` make one invalid sequence (its maximal subpart, so at least one), or 0
// when a whole valid sequence starts there. `i` holds a byte above 0x7F.
std::size_t invalid_sequence_length(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 needs a second byte of at least A0 (below is overlong) and ED at most 9F (above is a
    // surrogate); F0 and F4 likewise bound four-byte forms to U+10000..U+10FFFF.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5..FF each count as a one-byte invalid sequence.
    return 1;
  }
  std::size_t taken = 1;
  // Counts the lead plus each following byte within its allowed range, stopping at the first
  // misfit or the end of input. Example: E2 82 41 takes 2, so E2 82 becomes one replacement and 41
  // is read next.
  while (taken < length && i + taken < bytes.size()) {
    const unsigned char next = byte(i + taken);
    const unsigned char low = taken == 1 ? second_low : 0x80;
    const unsigned char high = taken == 1 ? second_high : 0xBF;
    if (next < low || next > high) break;
    ++taken;
  }
  return taken == length ? 0 : taken;
}

}  // namespace

bool is_valid(std::string_view text) noexcept {
  return count_scalars(text).has_value();
}

bool is_valid(std::span<const std::uint8_t> bytes) noexcept {
  return is_valid(text_view(bytes));
}

std::optional<std::size_t> count_scalars(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      ++count;
      continue;
    }
    char32_t cp;
    const std::size_t len = decode(text, i, cp);
    if (len == 0) return std::nullopt;
    i += len;
    ++count;
  }
  return count;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t len = decode(text, begin, cp);
    // Stops at the first character that is not white space, and also at invalid bytes, which are
    // kept.
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  // Stopping at `begin` means text made only of white space trims to empty and is not scanned
  // twice.
  while (end > begin) {
    char32_t cp;
    const std::size_t len = decode_before(text, end, cp);
    if (len == 0 || !is_white_space(cp)) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string decode_lossy(std::string_view bytes) {
  // Valid input is copied as is, skipping the per-byte walk.
  if (is_valid(bytes)) return std::string(bytes);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  // Only an initial guess; each invalid byte can turn into three, and the string grows as needed.
  text.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      text.push_back(bytes[i++]);
      continue;
    }
    const std::size_t invalid = invalid_sequence_length(bytes, i);
    if (invalid == 0) {
      // A whole, valid sequence: its length follows from the lead byte.
      const auto lead = static_cast<unsigned char>(bytes[i]);
      // A result of 0 means the lead and all of its continuation bytes matched, so the lead alone
      // gives the length.
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append(kReplacement);
      i += invalid;
    }
  }
  return text;
}

}  // namespace zelvo::utf8
