#pragma once

// minisign signature files: Ed25519 over the BLAKE2b-512 hash of the file ("ED", the default)
// or over the file itself ("Ed", legacy), plus a global signature over the signature followed by
// the trusted comment, so the comment cannot be altered either.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "config/updater_settings.hpp"

namespace zelvo::updater {

struct MinisignSignature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: ", without the line feed
  std::array<std::uint8_t, 64> global_signature{};
};

enum class SignatureProblem : std::uint8_t {
  Malformed,         // not the four lines of a signature file
  UnknownAlgorithm,  // neither "ED" nor "Ed"
  OtherKey,          // made with a key of another id
  FileMismatch,      // the signature does not cover these bytes
  CommentMismatch,   // the trusted comment or its global signature was altered
};

// Four lines: "untrusted comment: ...", the Base64 of algorithm, key id and signature, "trusted
// comment: ...", the Base64 of the global signature; the last line feed may be missing.
std::expected<MinisignSignature, SignatureProblem> parse_minisign_signature(std::string_view text);

std::expected<void, SignatureProblem> verify_minisign(const config::MinisignPublicKey& key,
                                                      const MinisignSignature& signature,
                                                      std::span<const std::uint8_t> file);

}  // namespace zelvo::updater
