#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zelvo::config {

// Release endpoint path under the service base URL; the updater fills the variables when it
// checks.
inline constexpr std::string_view kReleaseEndpointPath =
    "/api/desktop/releases/v1/{{target}}/{{arch}}/{{current_version}}";

// The service base URL followed by the release endpoint path, variables unfilled.
std::string release_endpoint_template();

// Operating system and processor of this build, as the release service names them ("linux",
// "x86_64" or "aarch64"). Fixed at build time from the target platform.
std::string_view updater_target();
std::string_view updater_arch();

// Replaces every "{{target}}", "{{arch}}" and "{{current_version}}"; any other text, other
// double-brace variables included, is kept as written. Replacement values are not rescanned.
std::string expand_release_endpoint(std::string_view endpoint_template, std::string_view target,
                                    std::string_view arch, std::string_view current_version);

// The endpoint this build asks: its own target, arch and version.
std::string release_endpoint_for_this_build();

// The update-signing public key: standard Base64 of a minisign public-key file. Only the public
// half of the pair exists anywhere in this project.
std::string_view updater_public_key();

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};  // as stored: least significant byte first
  std::array<std::uint8_t, 32> ed25519{};

  // The key id as minisign prints it: upper-case hexadecimal of the little-endian number.
  std::uint64_t key_id_number() const;
};

enum class PublicKeyError : std::uint8_t {
  kNotBase64,       // the outer text is not strict, padded standard Base64
  kBadLayout,       // not exactly two lines, each ending in a line feed
  kBadComment,      // no "untrusted comment: " prefix or no key id at its end
  kBadKeyLine,      // the second line is not Base64 of exactly 42 bytes
  kWrongAlgorithm,  // the algorithm tag is not "Ed"
  kKeyIdMismatch,   // the comment names another key id than the key line carries
};

// Reads the form above: the Base64 text decodes to two lines, an untrusted comment ending in the
// key id in upper-case hexadecimal (sixteen digits, or without leading zeros as minisign writes
// it), then the Base64 of the tag "Ed", the 8-byte key id and the 32-byte Ed25519 key.
std::expected<MinisignPublicKey, PublicKeyError> parse_minisign_public_key(std::string_view text);

}  // namespace zelvo::config
