/*
 * Wraps libsodium's Ed25519 signing, SHA-256 and random bytes behind fixed-size spans. A
 * SigningKey is derived from a seed and keeps libsodium's full secret key. Its seed and public key
 * are read back out of that buffer. Every function that calls into libsodium first runs
 * ensure_sodium, except sign, which needs a key that from_seed made after doing so.
 */
#include "platform/crypto.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/sodium_init.hpp"

namespace zelvo::crypto {

// Compile-time checks that the header's sizes match libsodium's, so the fixed-extent spans and
// arrays pass straight through to it.
static_assert(crypto_sign_SEEDBYTES == kSeedSize);
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeySize);
static_assert(crypto_sign_BYTES == kSignatureSize);
static_assert(crypto_hash_sha256_BYTES == kSha256Size);

SigningKey SigningKey::from_seed(std::span<const std::uint8_t, kSeedSize> seed) {
  ensure_sodium();
  SigningKey key;
  key.secret_.resize(crypto_sign_SECRETKEYBYTES);
  PublicKey public_key;
  // The separate public key output is discarded; libsodium also writes it into the second half of
  // the secret key, where public_key() reads it.
  crypto_sign_seed_keypair(public_key.data(), key.secret_.data(), seed.data());
  return key;
}

std::span<const std::uint8_t, kSeedSize> SigningKey::seed() const noexcept {
  return std::span<const std::uint8_t, kSeedSize>(secret_.data(), kSeedSize);
}

PublicKey SigningKey::public_key() const noexcept {
  PublicKey out;
  // With a 32-byte seed, the public key occupies bytes 32 through 63 of the 64-byte secret.
  std::copy_n(secret_.data() + kSeedSize, kPublicKeySize, out.begin());
  return out;
}

std::optional<SecretBytes> SigningKey::sign(std::span<const std::uint8_t> message) const {
  SecretBytes signature(kSignatureSize);
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                           secret_.data()) != 0) {
    return std::nullopt;
  }
  return signature;
}

bool verify(std::span<const std::uint8_t, kPublicKeySize> public_key,
            std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, kSignatureSize> signature) noexcept {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) noexcept {
  ensure_sodium();
  Sha256Digest out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

void random_bytes(std::span<std::uint8_t> out) noexcept {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

SecretBytes random_secret(std::size_t size) {
  SecretBytes out(size);
  random_bytes(out.span());
  return out;
}

}  // namespace zelvo::crypto
