#pragma once

// The chat records both clients share: the reply as the front end receives it, the text limit of
// a message and the form of a client message id.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "base/utf8.hpp"

namespace zelvo::client_common {

inline constexpr std::size_t kChatTextLimit = 32'000;  // Unicode scalar values

// Characters are counted, not bytes; text that is not UTF-8 fails.
inline bool within_chat_text_limit(std::string_view text) {
  const auto count = utf8::count_scalars(text);
  return count && *count <= kChatTextLimit;
}

// A 36-character client message id as the completion path accepts it.
bool valid_completion_id(std::string_view id);

struct VexaDesktopChatCompletion {
  std::string content;

  json::Json body() const;
};

}  // namespace zelvo::client_common

template <>
struct zelvo::json::Record<zelvo::client_common::VexaDesktopChatCompletion> {
  using T = zelvo::client_common::VexaDesktopChatCompletion;
  static constexpr auto fields = std::make_tuple(field("content", &T::content));
};
