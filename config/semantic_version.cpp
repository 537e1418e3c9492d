/*
 * Parses, prints and orders semantic versions. parse_semantic_version first peels off the build
 * part at the first "+". It then takes the pre-release at the first "-" of what remains and
 * requires three numbers in the rest. The split_dots and validation helpers serve the parser, and
 * compare_precedence reuses split_dots to walk pre-release identifiers pair by pair.
 */
#include "config/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace zelvo::config {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// Returns one part per dot and keeps empty parts: "a..b" gives "a", "", "b". An empty text gives
// one empty part, which the validators then reject.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Rejects "01" but accepts "0". from_chars fails on values above the uint64 range, so
// "18446744073709551616" is refused rather than wrapped.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view id : split_dots(text)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    // Only identifiers made entirely of digits must avoid a leading zero: "0a" stays valid, "01"
    // does not.
    if (numeric_without_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return false;
    }
  }
  return true;
}

// "9" against "10" compares by length, so 9 < 10. "1" against "alpha" puts the numeric one lower.
// Two alphanumerics compare byte by byte, which puts "Beta" below "alpha".
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Valid numeric identifiers carry no leading zeros, so the longer one is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // When either side lacks a pre-release, comparing the two booleans puts the bare version higher:
  // "1.0.0" > "1.0.0-rc.1". Two bare versions compare equal.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto ids_a = split_dots(a.pre_release);
  const auto ids_b = split_dots(b.pre_release);
  const std::size_t n = std::min(ids_a.size(), ids_b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(ids_a[i], ids_b[i]); c != 0) return c;
  }
  // When all shared identifiers are equal, the longer list wins, so "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return ids_a.size() <=> ids_b.size();
}

std::expected<SemanticVersion, SemanticVersionError> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(SemanticVersionError::kEmpty);
  SemanticVersion v;
  std::string_view rest = text;
  // Build is cut first so that hyphens inside it are not read as a pre-release marker: in
  // "1.0.0+exp-sha" the hyphen stays in the build. A trailing "+" leaves an empty build, which
  // becomes one empty identifier and so kBadBuild.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::unexpected(SemanticVersionError::kBadBuild);
    v.build = build;
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen starts the pre-release; later ones belong to its identifiers, so
  // "1.0.0-rc-1" has pre-release "rc-1".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::unexpected(SemanticVersionError::kBadPreRelease);
    v.pre_release = pre;
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return std::unexpected(SemanticVersionError::kBadCore);
  }
  return v;
}

}  // namespace zelvo::config
