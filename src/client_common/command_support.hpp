#pragma once

// What every command body of both clients shares: the window gate's label, the sentence result,
// and the word test and answer of its records.

#include <initializer_list>
#include <string>
#include <string_view>

#include "client_common/client_common.hpp"

namespace zelvo::client_common {

inline constexpr std::string_view kMainWindow = "main";

inline CommandResult sentence(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Whether an answer's word is one of the allowed ones, compared byte for byte.
inline bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view word : allowed) {
    if (value == word) return true;
  }
  return false;
}

// A record answer as JSON, or the one sentence for every failure.
template <class T>
CommandResult answer_or(const PairingResult<T>& result, std::string_view failure) {
  if (!result) return sentence(failure);
  return json::encode(*result);
}

}  // namespace zelvo::client_common
