#include "base/base64.hpp"

#include <sodium.h>

#include <algorithm>

namespace zelvo::base64 {
namespace {

constexpr int kUrl = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr int kStandard = sodium_base64_VARIANT_ORIGINAL;

// Encodes into `out` starting at `offset`, which must leave room for the text.
void encode_at(char* out, std::span<const std::uint8_t> bytes, int variant) {
  // sodium writes a terminating NUL; the caller's buffer always has room for it.
  sodium_bin2base64(out, sodium_base64_ENCODED_LEN(bytes.size(), variant), bytes.data(),
                    bytes.size(), variant);
}

bool is_alphanumeric(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_standard_alphabet(std::string_view text) noexcept {
  return std::ranges::all_of(
      text, [](char c) { return is_alphanumeric(c) || c == '+' || c == '/' || c == '='; });
}

// libsodium reads every byte from 0x80 up as a digit, so the text must have been checked against
// its alphabet first. Bad padding, non-zero unused bits and anything left over are refused
// (without an end pointer libsodium refuses leftovers).
template <class Bytes>
std::optional<Bytes> decode_checked(std::string_view text, int variant) {
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        variant) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

std::string encode_url(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kUrl), '\0');
  encode_at(out.data(), bytes, kUrl);
  out.resize(out.size() - 1);
  return out;
}

SecretString encode_url_secret(std::span<const std::uint8_t> bytes) {
  const std::size_t len = sodium_base64_ENCODED_LEN(bytes.size(), kUrl);
  SecretBytes text(len);
  encode_at(reinterpret_cast<char*>(text.data()), bytes, kUrl);
  return SecretString(std::string_view(reinterpret_cast<const char*>(text.data()), len - 1));
}

std::optional<SecretBytes> decode_url(std::string_view text) {
  if (!is_url_alphabet(text)) return std::nullopt;
  return decode_checked<SecretBytes>(text, kUrl);
}

bool is_url_alphabet(std::string_view text) noexcept {
  return std::ranges::all_of(text,
                             [](char c) { return is_alphanumeric(c) || c == '-' || c == '_'; });
}

bool is_prefixed_url_text(std::string_view text, std::string_view prefix,
                          std::size_t count) noexcept {
  return text.size() == prefix.size() + count && text.starts_with(prefix) &&
         is_url_alphabet(text.substr(prefix.size()));
}

std::size_t standard_encoded_size(std::size_t byte_count) noexcept {
  return sodium_base64_ENCODED_LEN(byte_count, kStandard) - 1;
}

std::string encode_standard(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_standard(out, bytes);
  return out;
}

void append_standard(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  const std::size_t len = standard_encoded_size(bytes.size());
  out.resize(start + len + 1);
  encode_at(out.data() + start, bytes, kStandard);
  out.resize(start + len);
}

std::optional<std::vector<std::uint8_t>> decode_standard(std::string_view text) {
  if (!is_standard_alphabet(text)) return std::nullopt;
  return decode_checked<std::vector<std::uint8_t>>(text, kStandard);
}

}  // namespace zelvo::base64
