#include "base/json_record.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace zelvo::json {

namespace {

// Member names in messages: quoted and escaped, never able to throw.
std::string quoted_name(std::string_view name) {
  return Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool starts_with_index(const std::string& path) {
  return !path.empty() && path.front() == '[';
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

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

// The strict reader: builds the DOM in one pass without recursion, refuses duplicate members and
// packs byte arrays. Nodes are only ever moved, never copied (nlohmann's copy recurses and would
// make reading quadratic); strings from the text are made once at their final size, and every
// scratch copy is wiped, so a token read here leaves nothing behind when released.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        at_(begin_),
        end_(begin_ + text.size()) {}

  std::expected<Json, std::string> read() {
    if (!read_text()) {
      // What was read so far may hold secrets.
      detail::wipe_strings(root_);
      for (Frame& frame : frames_) {
        for (auto& member : frame.members)
          detail::wipe_strings(member.second);
      }
      return std::unexpected(std::move(error_));
    }
    return std::move(root_);
  }

 private:
  // Below this many members a linear search for duplicates is cheaper than hashing.
  static constexpr std::size_t kLinearLimit = 32;

  struct Frame {
    Json* node;
    bool object;
    // An array that so far holds only integers 0..255, collected in bytes_. Only the innermost
    // open array can be packing: anything else put into an array unpacks it first.
    bool packing;
    bool first = true;  // nothing read inside yet
    // An object's members until it closes. nlohmann's object is a vector of pairs with a const
    // key, which copies (deeply) when it grows; this one moves.
    std::vector<std::pair<std::string, Json>> members;
    std::unique_ptr<std::unordered_set<std::string>> names;  // once the object is large
  };

  bool read_text() {
    skip_space();
    if (!value()) return false;
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      skip_space();
      if (at_ == end_) return fail("unexpected end of input");
      const unsigned char close = frame.object ? '}' : ']';
      if (*at_ == close) {
        ++at_;
        close_frame();
        continue;
      }
      if (!frame.first) {
        if (*at_ != ',') {
          return fail(frame.object ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        ++at_;
        skip_space();
      }
      frame.first = false;
      if (frame.object) {
        if (at_ == end_ || *at_ != '"') return fail("expected a member name");
        std::string name;
        if (!read_string(name) || !add_member(frame, std::move(name))) return false;
        skip_space();
        if (at_ == end_ || *at_ != ':') return fail("expected ':'");
        ++at_;
        skip_space();
      } else if (frame.packing && byte_run()) {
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
        return read_string(text) && put(Json(std::move(text))) != nullptr;
      }
      case 't':
        return literal("true") && put(Json(true)) != nullptr;
      case 'f':
        return literal("false") && put(Json(false)) != nullptr;
      case 'n':
        return literal("null") && put(Json(nullptr)) != nullptr;
      default:
        if (*at_ == '-' || is_digit(*at_)) return number();
        return fail("unexpected character");
    }
  }

  bool open(bool object) {
    if (frames_.size() == kMaxDepth) {
      return fail_at(at_ - 1, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Json* node = put(object ? Json::object() : Json::array());
    frames_.push_back(Frame{node, object, !object, true, {}, nullptr});
    return true;
  }

  void close_frame() {
    Frame& frame = frames_.back();
    if (frame.object) {
      auto& members = frame.node->get_ref<Json::object_t&>();
      members.reserve(frame.members.size());
      // Appended directly: ordered_map's own emplace searches linearly, and names are unique.
      for (auto& [name, member] : frame.members)
        members.emplace_back(std::move(name), std::move(member));
    } else if (frame.packing && !bytes_.empty()) {
      *frame.node = Json::binary(std::move(bytes_));
      bytes_ = {};
    }
    frames_.pop_back();
  }

  bool add_member(Frame& frame, std::string&& name) {
    auto& members = frame.members;
    if (frame.names == nullptr && members.size() >= kLinearLimit) {
      frame.names = std::make_unique<std::unordered_set<std::string>>();
      frame.names->reserve(members.size() * 2);
      for (const auto& member : members)
        frame.names->insert(member.first);
    }
    bool duplicate = false;
    if (frame.names != nullptr) {
      duplicate = !frame.names->insert(name).second;
    } else {
      for (const auto& member : members) {
        if (member.first == name) {
          duplicate = true;
          break;
        }
      }
    }
    if (duplicate) {
      error_ = path() + "duplicate member " + quoted_name(name);
      return false;
    }
    members.emplace_back(std::move(name), nullptr);
    return true;
  }

  // Places a value where the reader is and returns it (the new container, for a container).
  Json* put(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.object) {
      Json& slot = frame.members.back().second;
      slot = std::move(value);
      return &slot;
    }
    auto& elements = frame.node->get_ref<Json::array_t&>();
    if (frame.packing) {
      frame.packing = false;
      elements.reserve(bytes_.size() + 1);
      for (std::uint8_t b : bytes_)
        elements.emplace_back(static_cast<std::uint64_t>(b));
      bytes_ = {};
    }
    elements.push_back(std::move(value));
    return &elements.back();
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
      bytes_.push_back(static_cast<std::uint8_t>(value));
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
        Frame* frame = frames_.empty() ? nullptr : &frames_.back();
        if (n <= 255 && frame != nullptr && frame->packing) {
          bytes_.push_back(static_cast<std::uint8_t>(n));
          return true;
        }
        return put(Json(n)) != nullptr;
      }
    } else if (integer) {
      std::int64_t n = 0;
      if (std::from_chars(first, last, n).ec == std::errc()) return put(Json(n)) != nullptr;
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
    return put(Json(n)) != nullptr;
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

  // Where the reader is, for messages: `member "a"[3] `.
  std::string path() const {
    std::string out;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& frame = frames_[i];
      if (frame.object) {
        if (!out.empty()) out += ' ';
        out += "member " + quoted_name(frame.members.back().first);
      } else {
        out += '[';
        append_number(out, frame.node->get_ref<const Json::array_t&>().size() - 1);
        out += ']';
      }
    }
    if (!out.empty()) out += ": ";
    return out;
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
  Json root_;
  std::vector<Frame> frames_;
  std::vector<std::uint8_t> bytes_;
  SecretString scratch_;  // a string with escapes or non-ASCII text, while it is read
  std::string error_;
};

// The output of to_text: it may carry secrets (request bodies hold tokens and verifiers), so it
// grows by moving to a larger block and wiping the old one, never by a plain reallocation.
class Output {
 public:
  void room(std::size_t more) {
    if (text_.capacity() - text_.size() >= more) return;
    std::string grown;
    grown.reserve(std::max(text_.capacity() * 2, text_.size() + more));
    grown.append(text_);
    wipe(text_);
    text_.swap(grown);
  }
  void put(char c) {
    room(1);
    text_.push_back(c);
  }
  void put(std::string_view text) {
    room(text.size());
    text_.append(text);
  }
  // After room() only.
  void put_unchecked(std::string_view text) { text_.append(text); }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

void put_number(Output& out, std::uint64_t n, bool checked = true) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  const std::string_view text(digits, static_cast<std::size_t>(end - digits));
  if (checked) {
    out.put(text);
  } else {
    out.put_unchecked(text);
  }
}

// Quoted and escaped the way nlohmann writes with ensure_ascii off.
void write_string(Output& out, const std::string& text) {
  // Invalid UTF-8 is a programming error here; nlohmann's writer throws its type_error for it.
  if (!utf8::is_valid(text)) (void)Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
  out.room(text.size() + 2);
  out.put('"');
  std::size_t plain = 0;  // start of the run not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.put(std::string_view(text).substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out.put("\\\"");
        break;
      case '\\':
        out.put("\\\\");
        break;
      case '\b':
        out.put("\\b");
        break;
      case '\f':
        out.put("\\f");
        break;
      case '\n':
        out.put("\\n");
        break;
      case '\r':
        out.put("\\r");
        break;
      case '\t':
        out.put("\\t");
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.put(std::string_view(escaped, sizeof escaped));
        break;
      }
    }
  }
  out.put(std::string_view(text).substr(plain));
  out.put('"');
}

void write_leaf(Output& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out.put("null");
      break;
    case Json::value_t::boolean:
      out.put(value.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_unsigned:
      put_number(out, value.get<std::uint64_t>());
      break;
    case Json::value_t::number_integer: {
      char digits[21];
      auto end = std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
      out.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
      break;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      break;
    default:  // floats, in nlohmann's form
      out.put(value.dump(-1, ' ', false, Json::error_handler_t::strict));
      break;
  }
}

void write_bytes(Output& out, const Json::binary_t& bytes) {
  out.room(bytes.size() * 4 + 2);
  out.put_unchecked("[");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.put_unchecked(",");
    put_number(out, bytes[i], false);
  }
  out.put_unchecked("]");
}

Json unpacked(const Json::binary_t& bytes) {
  Json out = Json::array();
  auto& elements = out.get_ref<Json::array_t&>();
  elements.reserve(bytes.size());
  for (std::uint8_t b : bytes)
    elements.emplace_back(static_cast<std::uint64_t>(b));
  return out;
}

// Visits every node without recursion: parsed input may nest deeper than the stack allows.
template <class Visit>
void for_each_node(Json& value, Visit&& visit) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    visit(*node);
    if (node->is_object()) {
      for (auto& member : node->get_ref<Json::object_t&>())
        pending.push_back(&member.second);
    } else if (node->is_array()) {
      for (auto& element : node->get_ref<Json::array_t&>())
        pending.push_back(&element);
    }
  }
}

}  // namespace

std::expected<Json, std::string> parse(std::string_view text) {
  return Reader(text).read();
}

void unpack(Json& value) {
  for_each_node(value, [](Json& node) {
    if (node.is_binary()) node = unpacked(node.get_binary());
  });
}

std::string to_text(const Json& value) {
  Output out;
  struct Frame {
    const Json* node;
    std::size_t next;
  };
  std::vector<Frame> frames;
  // Writes a value, or opens it when it is a non-empty container.
  auto open = [&](const Json& node) {
    if (node.is_object() && !node.empty()) {
      out.put('{');
      frames.push_back({&node, 0});
    } else if (node.is_array() && !node.empty()) {
      out.put('[');
      frames.push_back({&node, 0});
    } else if (node.is_object()) {
      out.put("{}");
    } else if (node.is_array()) {
      out.put("[]");
    } else if (node.is_binary()) {
      write_bytes(out, node.get_binary());
    } else {
      write_leaf(out, node);
    }
  };
  open(value);
  while (!frames.empty()) {
    Frame& frame = frames.back();
    const Json& node = *frame.node;
    const std::size_t i = frame.next++;
    if (i == node.size()) {
      out.put(node.is_object() ? '}' : ']');
      frames.pop_back();
      continue;
    }
    if (i != 0) out.put(',');
    if (node.is_object()) {
      const auto& member = *(node.get_ref<const Json::object_t&>().begin() + i);
      write_string(out, member.first);
      out.put(':');
      open(member.second);
    } else {
      open(node.get_ref<const Json::array_t&>()[i]);
    }
  }
  return out.take();
}

namespace detail {

Error&& Error::in_member(std::string_view name) && {
  std::string prefix = "member " + quoted_name(name);
  if (!path.empty() && !starts_with_index(path)) prefix += ' ';
  path.insert(0, prefix);
  return std::move(*this);
}

Error&& Error::at_index(std::size_t index) && {
  std::string prefix = "[";
  append_number(prefix, index);
  prefix += ']';
  if (!path.empty() && !starts_with_index(path)) prefix += ' ';
  path.insert(0, prefix);
  return std::move(*this);
}

std::string Error::text() && {
  if (path.empty()) return std::move(what);
  return std::move(path) + ": " + what;
}

std::unexpected<Error> fail(std::string what) {
  return std::unexpected(Error{{}, std::move(what)});
}

std::unexpected<Error> fail_in_member(std::string_view name, std::string what) {
  return std::unexpected(Error{{}, std::move(what)}.in_member(name));
}

std::unexpected<Error> fail_at_index(std::size_t index, std::string what) {
  return std::unexpected(Error{{}, std::move(what)}.at_index(index));
}

std::unexpected<Error> count_error(std::size_t expected, std::size_t got) {
  std::string what = "expected an array of ";
  append_number(what, expected);
  what += " elements, got ";
  append_number(what, got);
  return fail(std::move(what));
}

std::unexpected<Error> undeclared(std::string_view name) {
  return fail("undeclared member " + quoted_name(name));
}

Result<std::string> read_string(Json& value) {
  if (!value.is_string()) return fail("expected string");
  return std::move(value.get_ref<std::string&>());
}

Result<SecretString> read_secret(Json& value) {
  if (!value.is_string()) return fail("expected string");
  return SecretString::take(std::move(value.get_ref<std::string&>()));
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail("expected boolean");
  return value.get<bool>();
}

Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return fail("integer out of range");
    return n;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail("integer out of range");
    return static_cast<std::uint64_t>(n);
  }
  return fail("expected integer");
}

Result<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return fail("integer out of range");
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < min || n > max) return fail("integer out of range");
    return n;
  }
  return fail("expected integer");
}

Result<double> read_number(const Json& value) {
  if (!value.is_number()) return fail("expected number");
  return value.get<double>();
}

Result<std::vector<std::uint8_t>> read_bytes(Json& value) {
  if (value.is_binary()) {
    return std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary()));
  }
  if (!value.is_array()) return fail("expected array");
  const auto& elements = value.get_ref<const Json::array_t&>();
  std::vector<std::uint8_t> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto b = read_unsigned(elements[i], 255);
    if (!b) return std::unexpected(std::move(b).error().at_index(i));
    out.push_back(static_cast<std::uint8_t>(*b));
  }
  return out;
}

Result<Json::array_t*> array_form(Json& value, std::size_t expected) {
  if (value.is_binary()) {
    // Checked before unpacking so that a long byte array is not blown up into nodes.
    const std::size_t size = value.get_binary().size();
    if (size != expected) return count_error(expected, size);
    value = unpacked(value.get_binary());
  }
  return &value.get_ref<Json::array_t&>();
}

void wipe_strings(Json& value) noexcept {
  // Allocation failure while walking would end the program anyway.
  for_each_node(value, [](Json& node) {
    if (node.is_string()) wipe(node.get_ref<std::string&>());
  });
}

}  // namespace detail

}  // namespace zelvo::json
