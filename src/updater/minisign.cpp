/*
 * Splits a minisign signature text into its four lines, decodes the Base64 of the second and
 * fourth, and fills a MinisignSignature from fixed offsets. verify_minisign then checks it against
 * a public key in a fixed order. First it checks the key id, then the Ed25519 signature over the
 * file or its BLAKE2b hash, then the global signature. The first stage that fails decides the
 * reported problem.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "base/sodium_init.hpp"
#include "platform/crypto.hpp"

namespace zelvo::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm bytes, an eight-byte key id and a 64-byte Ed25519 signature: 74 bytes in all.
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

// The next line without its line feed; the last line of the text may lack one.
std::optional<std::string_view> take_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  // Example: "a\nb" yields "a" and leaves "b", then yields "b" and leaves nothing. A final line
  // feed also leaves nothing, which makes it optional.
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

std::expected<MinisignSignature, SignatureProblem> parse_minisign_signature(std::string_view text) {
  std::string_view rest = text;
  const auto untrusted = take_line(rest);
  const auto signature_line = take_line(rest);
  const auto trusted = take_line(rest);
  const auto global_line = take_line(rest);
  // take_line keeps returning nothing once the text is used up, so a present fourth line means the
  // first three are present too. A non-empty rest means there are extra lines.
  if (!global_line || !rest.empty() || !untrusted->starts_with(kUntrustedPrefix) ||
      !trusted->starts_with(kTrustedPrefix)) {
    return std::unexpected(SignatureProblem::Malformed);
  }
  const auto signature = base64::decode_standard(*signature_line);
  const auto global = base64::decode_standard(*global_line);
  if (!signature || signature->size() != kSignatureLineBytes || !global || global->size() != 64) {
    return std::unexpected(SignatureProblem::Malformed);
  }

  MinisignSignature out;
  const std::string_view algorithm = text_view(std::span(*signature).first(2));
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm == "Ed") {
    out.prehashed = false;
  } else {
    return std::unexpected(SignatureProblem::UnknownAlgorithm);
  }
  // The key id sits at offsets 2 to 9 and the signature at offsets 10 to 73.
  std::copy_n(signature->begin() + 2, out.key_id.size(), out.key_id.begin());
  std::copy_n(signature->begin() + 10, out.signature.size(), out.signature.begin());
  out.trusted_comment = std::string(trusted->substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), out.global_signature.size(), out.global_signature.begin());
  return out;
}

std::expected<void, SignatureProblem> verify_minisign(const config::MinisignPublicKey& key,
                                                      const MinisignSignature& signature,
                                                      std::span<const std::uint8_t> file) {
  // A key id mismatch is rejected before libsodium is needed.
  if (signature.key_id != key.key_id) return std::unexpected(SignatureProblem::OtherKey);
  ensure_sodium();
  // crypto_generichash_BYTES_MAX is 64 bytes, the BLAKE2b-512 digest that the prehashed form
  // signs.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> message = file;
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
    message = digest;
  }
  if (!crypto::verify(key.ed25519, message, signature.signature)) {
    return std::unexpected(SignatureProblem::FileMismatch);
  }
  // The global signature is checked only after the file signature has passed.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  const auto comment = byte_view(signature.trusted_comment);
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (!crypto::verify(key.ed25519, covered, signature.global_signature)) {
    return std::unexpected(SignatureProblem::CommentMismatch);
  }
  return {};
}

}  // namespace zelvo::updater
