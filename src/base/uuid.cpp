/*
 * Builds a random version 4 UUID text from libsodium's random bytes, after making sure the library
 * is initialised.
 */
#include "base/uuid.hpp"

#include "base/sodium_init.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace zelvo {

std::string random_uuid_like() {
  ensure_sodium();
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  // Sets the version nibble to 4 and the top variant bits to 10.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace zelvo
