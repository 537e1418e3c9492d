// The updater's readers of what the release endpoint serves. An input is a name, a line feed,
// then the body:
//   signature  a signature file: what is accepted writes back as the same lines
//   release    a release record: what is accepted holds its rules and is the record's fields
//   signed     bytes signed here with a fixed key: the signature holds for them and for nothing
//              else, and not once its trusted comment is altered
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "base/byte_view.hpp"
#include "config/semantic_version.hpp"
#include "platform/crypto.hpp"
#include "platform/url.hpp"
#include "record_support.hpp"
#include "updater/minisign.hpp"
#include "updater/updater_internal.hpp"

namespace zelvo::fuzz {
namespace {

namespace up = updater;

// Copies the text byte for byte into a vector, so input text can be passed where the updater and
// crypto calls take bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The four lines of a signature file, from its parts, the last line feed included.
std::string signature_file(std::string_view untrusted, const up::MinisignSignature& signature) {
  // The second line's bytes are the two-letter algorithm tag (ED when prehashed, Ed otherwise),
  // then the key id, then the signature bytes, and the whole run is base64-encoded as one line.
  std::vector<std::uint8_t> line = bytes_of(signature.prehashed ? "ED" : "Ed");
  line.insert(line.end(), signature.key_id.begin(), signature.key_id.end());
  line.insert(line.end(), signature.signature.begin(), signature.signature.end());
  return std::string(untrusted) + "\n" + base64::encode_standard(line) +
         "\ntrusted comment: " + signature.trusted_comment + "\n" +
         base64::encode_standard(signature.global_signature) + "\n";
}

void read_signature(std::string_view text) {
  const auto signature = up::parse_minisign_signature(text);
  if (!signature) return;
  // Only the first line is taken from the input as written, because the parsed signature does not
  // carry it. Everything after it is rebuilt from the parsed fields.
  const std::string written = signature_file(text.substr(0, text.find('\n')), *signature);
  // An input without its last line feed is also accepted, so the written text may be the input
  // plus one line feed.
  expect(written == text || written == std::string(text) + "\n",
         "an accepted signature file writes back the same");
  // Writing, reading and writing again must give the same text, so after one pass reading and
  // writing no longer change anything.
  const auto again = up::parse_minisign_signature(written);
  expect(again && signature_file(text.substr(0, text.find('\n')), *again) == written,
         "a written signature file reads back");
}

void read_release(std::string_view text) {
  // The release is read with 1.0.0 as the current version. The same text is also decoded straight
  // into a ReleaseRecord, so each accepted field can be compared with what the record holds.
  const auto release = up::read_release(text, "1.0.0");
  const auto record = json::decode_text<up::ReleaseRecord>(text);
  // Rejected input gets no checks, but the decoder above has already run on it.
  if (!release) return;
  expect(record.has_value(), "an accepted release is a release record");
  expect(release->version == record->version && release->url == record->url &&
             release->signature == record->signature && release->date == record->pub_date &&
             release->body == record->notes && release->current_version == "1.0.0",
         "a release is its record's fields");
  expect(config::parse_semantic_version(release->version).has_value(), "a semantic version");
  const auto url = platform::Url::parse(release->url);
  expect(url && url->scheme() == "https", "an https bundle");
  expect(up::parse_minisign_signature(release->signature).has_value(), "a signature file");
  // A date is optional, but when present it is at most 64 bytes.
  expect(!release->date || release->date->size() <= 64, "a short date");
  expect_round_trip(*record);
}

// The key is built once, on first use, from a fixed seed (1, 8, 15, … from i * 7 + 1), so every
// run signs with the same key.
const crypto::SigningKey& signing_key() {
  static const crypto::SigningKey key = [] {
    std::array<std::uint8_t, crypto::kSeedSize> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
      seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return crypto::SigningKey::from_seed(seed);
  }();
  return key;
}

// Each input is signed here both ways, prehashed and not. Verification must then accept exactly
// those bytes and refuse every change tried below.
void read_signed(std::string_view body) {
  const std::vector<std::uint8_t> file = bytes_of(body);
  config::MinisignPublicKey key;
  key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  key.ed25519 = signing_key().public_key();
  for (const bool prehashed : {true, false}) {
    up::MinisignSignature made;
    made.prehashed = prehashed;
    made.key_id = key.key_id;
    std::array<std::uint8_t, 64> digest{};
    // A plain signature covers the file itself. A prehashed one covers the file's 64-byte BLAKE2b
    // digest from libsodium's generichash.
    std::span<const std::uint8_t> message = file;
    if (prehashed) {
      crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
      message = digest;
    }
    const auto signature = signing_key().sign(message);
    std::copy_n(signature->data(), made.signature.size(), made.signature.begin());
    made.trusted_comment = "timestamp:1 file:bundle";
    // The global signature covers the signature bytes followed by the trusted_comment bytes, which
    // is why a changed comment must fail below.
    std::vector<std::uint8_t> covered(made.signature.begin(), made.signature.end());
    const auto comment = byte_view(made.trusted_comment);
    covered.insert(covered.end(), comment.begin(), comment.end());
    const auto global = signing_key().sign(covered);
    std::copy_n(global->data(), made.global_signature.size(), made.global_signature.begin());

    // The made signature goes through the text form and the parser, so verification sees the same
    // fields a real file would give.
    const auto parsed = up::parse_minisign_signature(signature_file("untrusted comment: x", made));
    expect(parsed.has_value(), "a made signature file reads");
    expect(up::verify_minisign(key, *parsed, file).has_value(), "a signature holds for its bytes");
    std::vector<std::uint8_t> other = file;
    other.push_back(0);
    expect(!up::verify_minisign(key, *parsed, other), "nor for one more byte");
    // The one-fewer and changed-byte cases need at least one byte. For a 5-byte file, bit 0 of
    // byte 2 is flipped.
    if (!file.empty()) {
      other.assign(file.begin(), file.end() - 1);
      expect(!up::verify_minisign(key, *parsed, other), "nor for one byte fewer");
      other = file;
      other[file.size() / 2] ^= 1;
      expect(!up::verify_minisign(key, *parsed, other), "nor for a byte changed");
    }
    up::MinisignSignature altered = *parsed;
    altered.trusted_comment += ' ';
    // Only the comment differs, so the error must be CommentMismatch in particular, not just any
    // failure.
    expect(up::verify_minisign(key, altered, file).error() == up::SignatureProblem::CommentMismatch,
           "nor with its comment altered");
    altered = *parsed;
    // Flipping prehashed alone makes verification check the signature over the other message: the
    // digest instead of the file, or the reverse.
    altered.prehashed = !prehashed;
    expect(!up::verify_minisign(key, altered, file), "nor under the other algorithm");
    altered = *parsed;
    altered.key_id[0] ^= 1;
    // With only the key id changed, the error must be OtherKey in particular.
    expect(up::verify_minisign(key, altered, file).error() == up::SignatureProblem::OtherKey,
           "nor under another key id");
  }
}

// Each name is what an input carries before its first line feed; the rest of the input is the body
// handed to that reader.
const std::array<std::pair<std::string_view, Reader>, 3> kReaders = {{
    {"signature", read_signature},
    {"release", read_release},
    {"signed", read_signed},
}};

}  // namespace
}  // namespace zelvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zelvo::fuzz::read_named(zelvo::fuzz::text_of(data, size), zelvo::fuzz::kReaders);
}
