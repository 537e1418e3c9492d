#include "base/json_reader.hpp"

#include "base/json_builder.hpp"
#include "base/secret.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zelvo::json {

namespace {

// Deepest nesting of arrays and objects the reader takes. No record nests more than six levels;
// 64 leaves room for free-form Json members while keeping every walk that nlohmann does by
// recursion over a parsed value (destroying, comparing, dumping) to a few KiB of stack.
constexpr std::size_t kMaxDepth = 64;

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Length of the strict UTF-8 sequence starting at p, or 0 when there is none.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c == 0xE0) {
    n = 3;
    low = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    n = 3;
  } else if (c == 0xED) {
    n = 3;
    high = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    n = 4;
    low = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    n = 4;
    high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < n || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

void append_utf8(SecretString& out, char32_t cp) {
  char bytes[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    bytes[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.append(std::string_view(bytes, n));
}

// Whether a number that does not fit a double is too large (rather than too small).
bool too_large(const unsigned char* p, const unsigned char* end) {
  if (*p == '-') ++p;
  long long significant = 0;    // integer digits after leading zeros
  long long leading_zeros = 0;  // zeros right after the point when the integer part is 0
  bool seen = false;
  for (; p < end && is_digit(*p); ++p) {
    if (*p != '0' || seen) {
      seen = true;
      ++significant;
    }
  }
  if (p < end && *p == '.') {
    for (++p; !seen && p < end && *p == '0'; ++p)
      ++leading_zeros;
    while (p < end && is_digit(*p))
      ++p;
  }
  long long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return (seen ? significant : -leading_zeros) + exponent > 0;
}

// The strict reader: reads the text in one pass without recursion and hands each value to the
// DomBuilder. Strings from the text are made once at their final size, and every scratch copy is
// wiped, so a token read here leaves nothing behind when released.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        at_(begin_),
        end_(begin_ + text.size()) {}

  std::expected<Json, std::string> read() {
    if (!read_text()) {
      dom_.wipe();
      return std::unexpected(std::move(error_));
    }
    return dom_.take();
  }

 private:
  bool read_text() {
    skip_space();
    if (!value()) return false;
    while (dom_.depth() != 0) {
      const bool object = dom_.in_object();
      bool& first = first_[dom_.depth() - 1];
      skip_space();
      if (at_ == end_) return fail("unexpected end of input");
      const unsigned char close = object ? '}' : ']';
      if (*at_ == close) {
        ++at_;
        dom_.close();
        continue;
      }
      if (!first) {
        if (*at_ != ',') {
          return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        ++at_;
        skip_space();
      }
      first = false;
      if (object) {
        if (at_ == end_ || *at_ != '"') return fail("expected a member name");
        std::string name;
        if (!read_string(name) || !dom_.add_member(std::move(name), error_)) return false;
        skip_space();
        if (at_ == end_ || *at_ != ':') return fail("expected ':'");
        ++at_;
        skip_space();
      } else if (dom_.packing() && byte_run()) {
        continue;
      }
      if (!value()) return false;
    }
    skip_space();
    // A NUL byte, a byte-order mark or anything else after the value is not JSON.
    if (at_ != end_) return fail("unexpected text after the value");
    return true;
  }

  void skip_space() {
    while (at_ != end_ && is_space(*at_))
      ++at_;
  }

  bool value() {
    if (at_ == end_) return fail("unexpected end of input");
    switch (*at_) {
      case '{':
      case '[':
        return open(*at_++ == '{');
      case '"': {
        std::string text;
        return read_string(text) && add(Json(std::move(text)));
      }
      case 't':
        return literal("true") && add(Json(true));
      case 'f':
        return literal("false") && add(Json(false));
      case 'n':
        return literal("null") && add(Json(nullptr));
      default:
        if (*at_ == '-' || is_digit(*at_)) return number();
        return fail("unexpected character");
    }
  }

  bool open(bool object) {
    if (dom_.depth() == kMaxDepth) {
      return fail_at(at_ - 1, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    dom_.open(object);
    first_[dom_.depth() - 1] = true;
    return true;
  }

  bool add(Json&& value) {
    dom_.add(std::move(value));
    return true;
  }

  // At an element of an array that so far holds only bytes: takes the run of byte values that
  // starts here, up to the next element that is not one (left to value()) or the array's end.
  // False when not even the first element is a plain byte value.
  bool byte_run() {
    const unsigned char* separator = nullptr;  // the comma before the element being tried
    for (;;) {
      const unsigned char* p = at_;
      unsigned value = 0;
      bool plain = p != end_ && is_digit(*p);
      if (plain) {
        value = static_cast<unsigned>(*p++ - '0');
        if (value != 0) {
          for (int i = 0; i < 2 && p != end_ && is_digit(*p); ++i)
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
        }
        // Longer numbers, fractions, exponents and leading zeros take the general path.
        plain =
            value <= 255 && (p == end_ || (!is_digit(*p) && *p != '.' && *p != 'e' && *p != 'E'));
      }
      if (!plain) {
        if (separator == nullptr) return false;
        at_ = separator;  // the general loop reads the separator and what follows
        return true;
      }
      dom_.add_byte(static_cast<std::uint8_t>(value));
      at_ = p;
      skip_space();
      if (at_ == end_ || *at_ != ',') return true;
      separator = at_++;
      skip_space();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return fail("invalid literal");
    }
    at_ += word.size();
    return true;
  }

  bool number() {
    const unsigned char* start = at_;
    const unsigned char* p = at_;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end_ || !is_digit(*p)) return fail_at(p, "invalid number");
    if (*p == '0') {
      ++p;
    } else {
      while (p != end_ && is_digit(*p))
        ++p;
    }
    bool integer = true;
    if (p != end_ && *p == '.') {
      integer = false;
      ++p;
      if (p == end_ || !is_digit(*p)) return fail_at(p, "invalid number");
      while (p != end_ && is_digit(*p))
        ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      integer = false;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !is_digit(*p)) return fail_at(p, "invalid number");
      while (p != end_ && is_digit(*p))
        ++p;
    }
    if (p != end_ && is_digit(*p)) return fail_at(p, "invalid number");  // "01"
    at_ = p;
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p);
    if (integer && !negative) {
      std::uint64_t n = 0;
      if (std::from_chars(first, last, n).ec == std::errc()) {
        if (n <= 255 && dom_.packing()) {
          dom_.add_byte(static_cast<std::uint8_t>(n));
          return true;
        }
        return add(Json(n));
      }
    } else if (integer) {
      std::int64_t n = 0;
      if (std::from_chars(first, last, n).ec == std::errc()) return add(Json(n));
    }
    // A fraction, an exponent, or an integer too large for 64 bits: a double.
    double n = 0;
    const auto [end, ec] = std::from_chars(first, last, n);
    if (ec == std::errc::result_out_of_range) {
      if (too_large(start, p)) {
        error_ = "number out of range at byte " + std::to_string(p - begin_);
        return false;
      }
      n = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != last) {
      return fail_at(start, "invalid number");
    }
    return add(Json(n));
  }

  // Reads the string at at_ (its opening quote) into `out`, made once at its final size.
  bool read_string(std::string& out) {
    const unsigned char* p = ++at_;
    while (p != end_ && *p != '"' && *p != '\\' && *p >= 0x20 && *p < 0x80)
      ++p;
    if (p != end_ && *p == '"') {
      out.assign(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(p - at_));
      at_ = p + 1;
      return true;
    }
    scratch_.clear();
    scratch_.append(
        std::string_view(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(p - at_)));
    for (;;) {
      if (p == end_) return fail_at(p, "unterminated string");
      const unsigned char c = *p;
      if (c == '"') break;
      if (c < 0x20) return fail_at(p, "control character in string");
      if (c < 0x80) {
        if (c != '\\') {
          const unsigned char* run = p;
          while (p != end_ && *p != '"' && *p != '\\' && *p >= 0x20 && *p < 0x80)
            ++p;
          scratch_.append(std::string_view(reinterpret_cast<const char*>(run),
                                           static_cast<std::size_t>(p - run)));
          continue;
        }
        const unsigned char* escape = p;
        if (++p == end_) return fail_at(p, "unterminated string");
        switch (*p++) {
          case '"':
            scratch_.push_back('"');
            break;
          case '\\':
            scratch_.push_back('\\');
            break;
          case '/':
            scratch_.push_back('/');
            break;
          case 'b':
            scratch_.push_back('\b');
            break;
          case 'f':
            scratch_.push_back('\f');
            break;
          case 'n':
            scratch_.push_back('\n');
            break;
          case 'r':
            scratch_.push_back('\r');
            break;
          case 't':
            scratch_.push_back('\t');
            break;
          case 'u': {
            char32_t cp = 0;
            if (!hex4(p, cp)) return fail_at(escape, "invalid escape in string");
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(escape, "lone surrogate in string");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              char32_t low = 0;
              if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') {
                return fail_at(escape, "lone surrogate in string");
              }
              p += 2;
              if (!hex4(p, low)) return fail_at(escape, "invalid escape in string");
              if (low < 0xDC00 || low > 0xDFFF) return fail_at(escape, "lone surrogate in string");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(scratch_, cp);
            break;
          }
          default:
            return fail_at(escape, "invalid escape in string");
        }
        continue;
      }
      const std::size_t n = utf8_sequence(p, end_);
      if (n == 0) return fail_at(p, "invalid UTF-8 in string");
      scratch_.append(std::string_view(reinterpret_cast<const char*>(p), n));
      p += n;
    }
    out.reserve(scratch_.size());
    out.assign(scratch_.view());
    scratch_.clear();
    at_ = p + 1;
    return true;
  }

  bool hex4(const unsigned char*& p, char32_t& out) {
    if (end_ - p < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p++;
      unsigned digit = 0;
      if (is_digit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      out = out * 16 + digit;
    }
    return true;
  }

  bool fail(std::string_view what) { return fail_at(at_, what); }

  // Positions only: never a piece of the text, which may be part of a secret.
  bool fail_at(const unsigned char* where, std::string_view what) {
    std::size_t line = 1;
    const unsigned char* line_start = begin_;
    for (const unsigned char* p = begin_; p < where; ++p) {
      if (*p == '\n') {
        ++line;
        line_start = p + 1;
      }
    }
    error_ = "parse error at line " + std::to_string(line) + ", column " +
             std::to_string(where - line_start + 1) + ": " + std::string(what);
    return false;
  }

  const unsigned char* begin_;
  const unsigned char* at_;
  const unsigned char* end_;
  detail::DomBuilder dom_;
  // Whether nothing was read yet inside each open container, by depth.
  std::array<bool, kMaxDepth> first_{};
  SecretString scratch_;  // a string with escapes or non-ASCII text, while it is read
  std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse(std::string_view text) {
  return Reader(text).read();
}

}  // namespace zelvo::json
