/*
 * Walks a parsed DOM either to turn packed byte values back into arrays of numbers or to wipe its
 * strings, and formats member names and numbers for error messages. Both walks share one traversal
 * that keeps its own stack of pending nodes.
 */
#include "base/json_value.hpp"

#include "base/secret.hpp"

#include <charconv>
#include <vector>

namespace zelvo::json {

namespace {

// Visits every node without recursion: parsed input may nest deeper than the stack allows.
template <class Visit>
void for_each_node(Json& value, Visit&& visit) {
  // The stack holds pointers into the DOM, so nothing may resize it during a walk; children are
  // pushed after visit(), so a node that visit() replaces is walked in its new form.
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

void unpack(Json& value) {
  for_each_node(value, [](Json& node) {
    // The replacement array is then pushed and its number elements visited, which leaves them
    // unchanged.
    if (node.is_binary()) node = detail::unpacked(node.get_binary());
  });
}

namespace detail {

Json unpacked(const Json::binary_t& bytes) {
  Json out = Json::array();
  auto& elements = out.get_ref<Json::array_t&>();
  elements.reserve(bytes.size());
  for (std::uint8_t b : bytes)
    elements.emplace_back(static_cast<std::uint64_t>(b));
  return out;
}

void wipe_strings(Json& value) noexcept {
  // Allocation failure while walking would end the program anyway.
  for_each_node(value, [](Json& node) {
    if (node.is_string()) wipe(node.get_ref<std::string&>());
  });
}

std::string quoted_name(std::string_view name) {
  return Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_number(std::string& out, std::uint64_t n) {
  // Twenty places hold the largest 64-bit value, 18446744073709551615, so to_chars always has
  // room.
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace detail

}  // namespace zelvo::json
