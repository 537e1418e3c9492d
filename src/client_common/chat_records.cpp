/*
 * Checks the shape of a client message id and encodes a chat reply as JSON.
 */
#include "client_common/chat_records.hpp"

namespace zelvo::client_common {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool valid_completion_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;  // the dashes are not tested
    // Position 14 must be 4 and position 19 one of 8, 9, a, b, in lowercase only; every other
    // position takes hex digits of either case.
    if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!is_hex_digit(c)) {
      return false;
    }
  }
  return true;
}

json::Json VexaDesktopChatCompletion::body() const {
  return json::encode(*this);
}

}  // namespace zelvo::client_common
