#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/secret.hpp"

namespace zelvo::crypto {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kSha256Size = 32;

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// An Ed25519 signing key (RFC 8032) built from a 32-byte seed; its secret bytes are wiped when
// released.
class SigningKey {
 public:
  static SigningKey from_seed(std::span<const std::uint8_t, kSeedSize> seed);

  std::span<const std::uint8_t, kSeedSize> seed() const noexcept;
  PublicKey public_key() const noexcept;
  // The 64-byte signature; nullopt only if the signer reports a failure.
  std::optional<SecretBytes> sign(std::span<const std::uint8_t> message) const;

 private:
  SigningKey() = default;
  SecretBytes secret_;  // seed followed by the public key
};

bool verify(std::span<const std::uint8_t, kPublicKeySize> public_key,
            std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, kSignatureSize> signature) noexcept;

Sha256Digest sha256(std::span<const std::uint8_t> data) noexcept;

// Bytes from the operating system's random source.
void random_bytes(std::span<std::uint8_t> out) noexcept;
SecretBytes random_secret(std::size_t size);

}  // namespace zelvo::crypto
