/*
 * Builds the release-check address and reads the update-signing public key. The endpoint path is
 * expanded by one left-to-right scan that substitutes the three known variables.
 * parse_minisign_public_key decodes the outer Base64, checks the two-line layout and decodes the
 * key line into tag, key id and Ed25519 key. It then requires the comment's last word to name that
 * same key id, using key_id_number and upper_hex.
 */
#include "config/updater_settings.hpp"

#include <algorithm>
#include <optional>

#include "base/base64.hpp"
#include "config/build_settings.hpp"
#include "updater_build.hpp"

namespace zelvo::config {
namespace {

constexpr std::string_view kCommentPrefix = "untrusted comment: ";
// 2 tag bytes, 8 key-id bytes and 32 key bytes. Their Base64 is 14 groups of four, the 56
// characters of kKeyLineChars.
constexpr std::size_t kKeyBytes = 42;  // tag, key id, key
constexpr std::size_t kKeyLineChars = 56;
// 1024 bytes need 342 three-byte groups of four characters each: 1368.
constexpr std::size_t kMaxTextChars = 1368;  // a file of 1024 bytes

// Always renders sixteen digits, then strips leading zeros if asked: 0x1A gives "000000000000001A"
// or "1A". Zero gives "0" rather than an empty text.
std::string upper_hex(std::uint64_t value, bool pad_to_sixteen) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  if (pad_to_sixteen) return out;
  const std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

}  // namespace

std::string release_endpoint_template() {
  return std::string(kServiceBaseUrl) + std::string(kReleaseEndpointPath);
}

std::string_view updater_target() {
  return ZELVO_UPDATER_TARGET;
}
std::string_view updater_arch() {
  return ZELVO_UPDATER_ARCH;
}
std::string_view updater_public_key() {
  return ZELVO_UPDATER_PUBLIC_KEY;
}

std::string expand_release_endpoint(std::string_view endpoint_template, std::string_view target,
                                    std::string_view arch, std::string_view current_version) {
  struct Variable {
    std::string_view name;
    std::string_view value;
  };
  const Variable variables[] = {
      {"{{target}}", target}, {"{{arch}}", arch}, {"{{current_version}}", current_version}};
  std::string out;
  // Only a capacity hint; the result may be longer or shorter.
  out.reserve(endpoint_template.size() + target.size() + arch.size() + current_version.size());
  std::size_t i = 0;
  // At each position, the first variable whose name starts there is substituted and skipped whole;
  // otherwise one character is copied. Values are appended and never scanned, so a value
  // containing "{{arch}}" stays literal.
  while (i < endpoint_template.size()) {
    const std::string_view rest = endpoint_template.substr(i);
    const auto hit = std::find_if(std::begin(variables), std::end(variables),
                                  [rest](const Variable& v) { return rest.starts_with(v.name); });
    if (hit != std::end(variables)) {
      out += hit->value;
      i += hit->name.size();
    } else {
      out += endpoint_template[i];
      ++i;
    }
  }
  return out;
}

std::string release_endpoint_for_this_build() {
  return expand_release_endpoint(release_endpoint_template(), updater_target(), updater_arch(),
                                 kVersion);
}

// Folds bytes from the last to the first, so key_id[0] ends in the lowest eight bits: bytes 01 02
// 00 00 00 00 00 00 give 0x0201.
std::uint64_t MinisignPublicKey::key_id_number() const {
  std::uint64_t value = 0;
  for (std::size_t i = key_id.size(); i-- > 0;)
    value = (value << 8) | key_id[i];
  return value;
}

std::expected<MinisignPublicKey, PublicKeyError> parse_minisign_public_key(std::string_view text) {
  // Text over the limit is reported as kNotBase64 without being decoded.
  const auto file = text.size() <= kMaxTextChars ? base64::decode_standard(text) : std::nullopt;
  if (!file) return std::unexpected(PublicKeyError::kNotBase64);
  const std::string_view content(reinterpret_cast<const char*>(file->data()), file->size());

  const std::size_t first_end = content.find('\n');
  if (first_end == std::string_view::npos) return std::unexpected(PublicKeyError::kBadLayout);
  const std::string_view comment = content.substr(0, first_end);
  const std::string_view after = content.substr(first_end + 1);
  const std::size_t second_end = after.find('\n');
  // The second line must end at the text's final byte. Anything after a second line feed, or a
  // missing final line feed, gives kBadLayout.
  if (second_end == std::string_view::npos || second_end + 1 != after.size()) {
    return std::unexpected(PublicKeyError::kBadLayout);
  }
  const std::string_view key_line = after.substr(0, second_end);

  if (!comment.starts_with(kCommentPrefix)) return std::unexpected(PublicKeyError::kBadComment);
  if (key_line.size() != kKeyLineChars) return std::unexpected(PublicKeyError::kBadKeyLine);
  const auto key = base64::decode_standard(key_line);
  if (!key || key->size() != kKeyBytes) return std::unexpected(PublicKeyError::kBadKeyLine);
  if ((*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected(PublicKeyError::kWrongAlgorithm);
  }

  MinisignPublicKey out;
  // After the two tag bytes, bytes 2 to 9 are the key id and bytes 10 to 41 the Ed25519 key.
  std::copy_n(key->begin() + 2, out.key_id.size(), out.key_id.begin());
  std::copy_n(key->begin() + 10, out.ed25519.size(), out.ed25519.begin());
  const std::string_view comment_text = comment.substr(kCommentPrefix.size());
  // The key id is the last space-separated word of the comment, or the whole comment text when it
  // holds no space.
  const std::size_t space = comment_text.rfind(' ');
  const std::string_view tail =
      space == std::string_view::npos ? comment_text : comment_text.substr(space + 1);
  const bool tail_is_hex =
      !tail.empty() && tail.size() <= 16 && std::all_of(tail.begin(), tail.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      });
  if (!tail_is_hex) return std::unexpected(PublicKeyError::kBadComment);
  const std::uint64_t id = out.key_id_number();
  // Both forms are accepted, so for id 0x1A either "1A" or "000000000000001A" matches, but "01A"
  // does not.
  if (tail != upper_hex(id, true) && tail != upper_hex(id, false)) {
    return std::unexpected(PublicKeyError::kKeyIdMismatch);
  }
  return out;
}

}  // namespace zelvo::config
