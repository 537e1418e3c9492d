#pragma once

// Text and bytes are the same memory in many places (tokens hashed, keychain items, request
// bodies); these views say so without a copy.

#include <cstdint>
#include <span>
#include <string_view>

namespace zelvo {

inline std::span<const std::uint8_t> byte_view(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_view(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zelvo
