/*
 * Writes a DOM as compact JSON text into a buffer that wipes each block it outgrows. to_text walks
 * the tree with its own stack of frames instead of recursion, opening containers and passing
 * leaves to write_leaf, packed byte values to write_bytes, and member names and strings to
 * write_string. All writing goes through Output; put_unchecked relies on an earlier room() call
 * having made space.
 */
#include "base/json_writer.hpp"

#include "base/secret.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelvo::json {

namespace {

// The output of to_text: it may carry secrets (request bodies hold tokens and verifiers), so it
// grows by moving to a larger block and wiping the old one, never by a plain reallocation.
class Output {
 public:
  void room(std::size_t more) {
    if (text_.capacity() - text_.size() >= more) return;
    std::string grown;
    // Growth at least doubles the capacity: with capacity 16, size 10 and 100 more, the new block
    // holds 110; with capacity 16, size 16 and one more, it holds 32.
    grown.reserve(std::max(text_.capacity() * 2, text_.size() + more));
    grown.append(text_);
    // The old text is wiped before the swap, so the block given back holds no copy of it.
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
  // Runs of bytes that need no escape, including every byte of 0x80 and above, are copied in one
  // piece: for a"b the output gets a, then \", then b.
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
      // Twenty-one places cover the minus sign and the nineteen digits of the most negative 64-bit
      // value.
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
  // Each byte needs at most three digits and a comma, plus two brackets, so one room() covers the
  // whole array: bytes 255, 0, 7 reserve 14 places for the nine of [255,0,7].
  out.room(bytes.size() * 4 + 2);
  out.put_unchecked("[");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.put_unchecked(",");
    put_number(out, bytes[i], false);
  }
  out.put_unchecked("]");
}

}  // namespace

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
    // frame refers into frames, which open() may grow; it is not touched after that call.
    Frame& frame = frames.back();
    const Json& node = *frame.node;
    // next counts the children already started; once it reaches the size, the closing bracket is
    // written and the frame popped.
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

}  // namespace zelvo::json
