#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zelvo::config {

// A semantic version (semver.org 2.0.0). The updater compares the running version with the
// versions it is offered, so ordering follows the standard's precedence rules.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers after "-", empty when none
  std::string build;        // after "+", empty when none; ignored by the ordering

  std::string to_string() const;

  // Equality is textual on every part, build included; ordering ignores the build part.
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Precedence: core numbers, then a version without pre-release above one with it, then the
// pre-release identifiers one by one (numeric below alphanumeric, numbers compared as numbers).
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

enum class SemanticVersionError : std::uint8_t {
  kEmpty,
  kBadCore,        // not three dot-separated numbers, a leading zero, or out of range
  kBadPreRelease,  // an empty identifier, a character outside [0-9A-Za-z-] or a leading zero
  kBadBuild,       // an empty identifier or a character outside [0-9A-Za-z-]
};

// Strict: no leading "v", no surrounding white space, no leading zeros in numbers.
std::expected<SemanticVersion, SemanticVersionError> parse_semantic_version(std::string_view text);

}  // namespace zelvo::config
