#pragma once

// What the targets share: the input as text, and a broken property as a crash libFuzzer keeps.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zelvo::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* property) {
  std::fprintf(stderr, "broken: %s\n", property);
  std::abort();
}

inline void expect(bool holds, const char* property) {
  if (!holds) fail(property);
}

}  // namespace zelvo::fuzz
