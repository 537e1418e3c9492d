#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvo::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool is_valid(std::string_view text) noexcept;
bool is_valid(std::span<const std::uint8_t> bytes) noexcept;

// Number of Unicode scalar values; nullopt when the text is not valid UTF-8.
std::optional<std::size_t> count_scalars(std::string_view text) noexcept;

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// The bytes as UTF-8 text, each invalid sequence (its maximal subpart) replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The text without White_Space characters at either end. The text must be valid UTF-8.
std::string_view trim(std::string_view text) noexcept;

}  // namespace zelvo::utf8
