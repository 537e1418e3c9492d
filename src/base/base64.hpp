#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace zelvo::base64 {

// URL-safe alphabet, no padding.
std::string encode_url(std::span<const std::uint8_t> bytes);
SecretString encode_url_secret(std::span<const std::uint8_t> bytes);

// Strict URL-safe decoding: padding, characters outside the alphabet, an impossible length and
// non-zero unused bits in the last character are all refused.
std::optional<SecretBytes> decode_url(std::string_view text);

// Whether every character is one of the 64 URL-safe characters.
bool is_url_alphabet(std::string_view text) noexcept;

// Whether the text is `prefix` followed by exactly `count` URL-safe characters. The form of the
// service's identifiers and tokens; nothing is decoded.
bool is_prefixed_url_text(std::string_view text, std::string_view prefix,
                          std::size_t count = 43) noexcept;

// Standard alphabet with padding.
std::string encode_standard(std::span<const std::uint8_t> bytes);
// Appends to `out` without an intermediate copy; the result is the standard padded text.
void append_standard(std::string& out, std::span<const std::uint8_t> bytes);
std::size_t standard_encoded_size(std::size_t byte_count) noexcept;
// Strict standard decoding: missing or misplaced padding, characters outside the alphabet and
// non-zero unused bits are all refused.
std::optional<std::vector<std::uint8_t>> decode_standard(std::string_view text);

}  // namespace zelvo::base64
