#include "base/json_record.hpp"

#include <charconv>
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

// Builds the DOM from nlohmann's SAX events: refuses duplicate members and packs byte arrays.
class DomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool value) { return put(Json(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return put(Json(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) {
    if (value <= 255 && !frames_.empty() && frames_.back().packing) {
      bytes_.push_back(static_cast<std::uint8_t>(value));
      return true;
    }
    return put(Json(value)) != nullptr;
  }
  bool number_float(number_float_t value, const string_t& /*token*/) {
    return put(Json(value)) != nullptr;
  }
  // The lexer clears its buffer before the next token, so the text can be taken.
  bool string(string_t& value) { return put(Json(std::move(value))) != nullptr; }
  bool binary(binary_t& /*value*/) { return false; }  // JSON text has none

  bool start_object(std::size_t /*elements*/) {
    Json* node = put(Json::object());
    frames_.push_back(Frame{node, false, nullptr, nullptr});
    return true;
  }

  bool key(string_t& name) {
    Frame& frame = frames_.back();
    auto& members = frame.node->get_ref<Json::object_t&>();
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
    // Appended directly: ordered_map's own emplace searches linearly, which the check above avoids.
    members.emplace_back(std::move(name), nullptr);
    frame.pending = &members.back().second;
    return true;
  }

  bool end_object() {
    frames_.pop_back();
    return true;
  }

  bool start_array(std::size_t /*elements*/) {
    Json* node = put(Json::array());
    frames_.push_back(Frame{node, true, nullptr, nullptr});
    return true;
  }

  bool end_array() {
    Frame& frame = frames_.back();
    if (frame.packing && !bytes_.empty()) {
      *frame.node = Json::binary(std::move(bytes_));
      bytes_ = {};
    }
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (ex.id == 406) {
      // Number overflow: nlohmann's text repeats the token.
      error_ = "number out of range at byte " + std::to_string(position);
      return false;
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while
    // parsing value - invalid string: ...; last read: '<token>'". The token may be part of a
    // secret string, so it is cut out.
    std::string text = ex.what();
    if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != text.npos) {
      text.erase(0, end + 2);
    }
    const std::string echo = "; last read: '" + last_token + "'";
    if (auto at = text.find(echo); at != text.npos) text.erase(at, echo.size());
    error_ = std::move(text);
    return false;
  }

  Json& root() { return root_; }
  std::string& error() { return error_; }

 private:
  // Below this many members a linear search for duplicates is cheaper than hashing.
  static constexpr std::size_t kLinearLimit = 32;

  struct Frame {
    Json* node;
    // An array that so far holds only integers 0..255, collected in bytes_. Only the innermost
    // open array can be packing: anything else put into an array unpacks it first.
    bool packing;
    Json* pending;  // an object's member waiting for its value
    std::unique_ptr<std::unordered_set<std::string>> names;  // once the object is large
  };

  // Places a value where the parser is and returns it (the new container, for a container).
  Json* put(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.node->is_object()) {
      *frame.pending = std::move(value);
      return frame.pending;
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

  // Where the parser is, for messages: `member "a"[3] `.
  std::string path() const {
    std::string out;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Json& node = *frames_[i].node;
      if (node.is_object()) {
        if (!out.empty()) out += ' ';
        out += "member " + quoted_name(node.get_ref<const Json::object_t&>().back().first);
      } else {
        out += '[';
        append_number(out, node.get_ref<const Json::array_t&>().size() - 1);
        out += ']';
      }
    }
    if (!out.empty()) out += ": ";
    return out;
  }

  Json root_;
  std::vector<Frame> frames_;
  std::vector<std::uint8_t> bytes_;
  std::string error_;
};

void write_leaf(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_unsigned:
      append_number(out, value.get<std::uint64_t>());
      break;
    case Json::value_t::number_integer: {
      char digits[21];
      auto end = std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
      out.append(digits, end);
      break;
    }
    default:  // strings and floats, in nlohmann's form
      out += value.dump(-1, ' ', false, Json::error_handler_t::strict);
      break;
  }
}

void write_bytes(std::string& out, const Json::binary_t& bytes) {
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    append_number(out, bytes[i]);
  }
  out += ']';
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
  DomBuilder builder;
  const char* begin = text.data();
  if (!Json::sax_parse(begin, begin + text.size(), &builder)) {
    return std::unexpected(std::move(builder.error()));
  }
  return std::move(builder.root());
}

void unpack(Json& value) {
  for_each_node(value, [](Json& node) {
    if (node.is_binary()) node = unpacked(node.get_binary());
  });
}

std::string to_text(const Json& value) {
  std::string out;
  struct Frame {
    const Json* node;
    std::size_t next;
  };
  std::vector<Frame> frames;
  // Writes a value, or opens it when it is a non-empty container.
  auto open = [&](const Json& node) {
    if (node.is_object() && !node.empty()) {
      out += '{';
      frames.push_back({&node, 0});
    } else if (node.is_array() && !node.empty()) {
      out += '[';
      frames.push_back({&node, 0});
    } else if (node.is_object()) {
      out += "{}";
    } else if (node.is_array()) {
      out += "[]";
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
      out += node.is_object() ? '}' : ']';
      frames.pop_back();
      continue;
    }
    if (i != 0) out += ',';
    if (node.is_object()) {
      const auto& member = *(node.get_ref<const Json::object_t&>().begin() + i);
      out += Json(member.first).dump(-1, ' ', false, Json::error_handler_t::strict);
      out += ':';
      open(member.second);
    } else {
      open(node.get_ref<const Json::array_t&>()[i]);
    }
  }
  return out;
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
