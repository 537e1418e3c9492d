/*
 * Tests parsing and verifying minisign signature files against a fixed test public key. The
 * fixture's check runs parsing and then verification, so one call reports a problem from either
 * stage as a SignatureProblem. with_line and line_of rewrite or read one line of the four-line
 * signature text, which lets each case tamper with exactly one part. The cases cover prehashed and
 * legacy signatures, a changed file, trusted comment or key, and malformed layouts.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/byte_view.hpp"
#include "common/update_bundles.hpp"

namespace zelvo::updater {
namespace {

using testing::MinisignKeys;

class Minisign : public ::testing::Test {
 protected:
  // The result of parsing the key is dereferenced without a check, so the test key must always
  // parse.
  config::MinisignPublicKey key() const {
    return *config::parse_minisign_public_key(keys_->public_key());
  }

  std::expected<void, SignatureProblem> check(std::string_view signature_text,
                                              std::string_view file) {
    const auto signature = parse_minisign_signature(signature_text);
    // A parse failure is returned unchanged, so a case can expect Malformed and FileMismatch from
    // the same call.
    if (!signature) return std::unexpected(signature.error());
    return verify_minisign(key(), *signature, byte_view(file));
  }

  // Pointers to the shared key pairs from the test helpers; other_keys_ signs with a different
  // key, which the OtherKey and forged-id cases need.
  const MinisignKeys* keys_ = &testing::signing_keys();
  const MinisignKeys* other_keys_ = &testing::other_signing_keys();
};

// Replaces line `index` (0-based) of a signature file.
std::string with_line(std::string text, std::size_t index, std::string_view line) {
  // start moves past `index` line feeds; for example, index 2 puts it at the first character of
  // the trusted comment line.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i)
    start = text.find('\n', start) + 1;
  // On a last line that has no line feed, end is npos and the replacement runs to the end of the
  // text.
  const std::size_t end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

std::string line_of(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i)
    start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST_F(Minisign, PrehashedAndLegacySignaturesOfMinisignVerify) {
  const std::string file = "the bundle\n";
  const std::string prehashed = keys_->sign(file);
  // The true argument asks for a legacy signature, which the check below confirms is not
  // prehashed.
  const std::string legacy = keys_->sign(file, true);
  ASSERT_TRUE(parse_minisign_signature(prehashed));
  EXPECT_TRUE(parse_minisign_signature(prehashed)->prehashed);
  EXPECT_FALSE(parse_minisign_signature(legacy)->prehashed);
  // The trusted comment is returned without its "trusted comment: " prefix.
  EXPECT_EQ(parse_minisign_signature(prehashed)->trusted_comment, "timestamp:1 file:bundle.tar.gz");
  EXPECT_TRUE(check(prehashed, file));
  EXPECT_TRUE(check(legacy, file));
  // The final line feed may be missing.
  EXPECT_TRUE(check(prehashed.substr(0, prehashed.size() - 1), file));
  // The untrusted comment is not covered.
  EXPECT_TRUE(check(with_line(prehashed, 0, "untrusted comment: anything"), file));
  // An empty file must still sign and verify.
  EXPECT_TRUE(check(keys_->sign(""), ""));
}

TEST_F(Minisign, AlteredFilesCommentsAndOtherKeysAreRefused) {
  const std::string file = "the bundle\n";
  const std::string prehashed = keys_->sign(file);
  const std::string legacy = keys_->sign(file, true);
  // Signed by a different key pair, so its embedded key id differs from ours.
  const std::string by_other = other_keys_->sign(file);

  // The other key's signature under our key id: only the Ed25519 check can tell.
  auto forged = *base64::decode_standard(line_of(by_other, 1));
  const auto ours = *base64::decode_standard(line_of(prehashed, 1));
  // In the decoded signature line, bytes 2 to 9 are the 8-byte key id; copying ours in makes the
  // key-id check pass.
  std::copy_n(ours.begin() + 2, 8, forged.begin() + 2);

  struct Case {
    const char* what;
    std::string signature;
    std::string file;
    SignatureProblem expected;
  };
  const Case cases[] = {
      {"one byte of the file", prehashed, "the bundlf\n", SignatureProblem::FileMismatch},
      {"one byte more", prehashed, file + "x", SignatureProblem::FileMismatch},
      {"legacy, one byte", legacy, "The bundle\n", SignatureProblem::FileMismatch},
      {"trusted comment", with_line(prehashed, 2, "trusted comment: timestamp:2 file:x"), file,
       SignatureProblem::CommentMismatch},
      {"trusted comment, one byte",
       with_line(prehashed, 2, "trusted comment: timestamp:1 file:bundle.tar.gZ"), file,
       SignatureProblem::CommentMismatch},
      {"another key", by_other, file, SignatureProblem::OtherKey},
      {"another key under our id", with_line(by_other, 1, base64::encode_standard(forged)), file,
       SignatureProblem::FileMismatch},
      {"prehashed tag on a legacy signature",
       with_line(legacy, 1, "RU" + line_of(legacy, 1).substr(2)), file,
       SignatureProblem::FileMismatch},
  };
  for (const auto& c : cases) {
    const auto result = check(c.signature, c.file);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
  }
}

TEST_F(Minisign, MalformedSignatureFilesAreRefused) {
  const std::string good = keys_->sign("x");
  // The Base64 signature line of a valid file, reused to build variants that are cut short, given
  // a bad character or given a different algorithm tag.
  const std::string sig_line = line_of(good, 1);
  struct Case {
    const char* what;
    std::string text;
    SignatureProblem expected;
  };
  // A file must have exactly four lines; only the final line feed is optional, so even an empty
  // fifth line is refused.
  const Case cases[] = {
      {"empty", "", SignatureProblem::Malformed},
      {"three lines", good.substr(0, good.find("trusted comment:")), SignatureProblem::Malformed},
      {"a fifth line", good + "extra\n", SignatureProblem::Malformed},
      {"an empty fifth line", good + "\n", SignatureProblem::Malformed},
      {"no untrusted prefix", with_line(good, 0, "comment: x"), SignatureProblem::Malformed},
      {"no trusted prefix", with_line(good, 2, "trusted: x"), SignatureProblem::Malformed},
      {"CR line ends", with_line(good, 1, sig_line + "\r"), SignatureProblem::Malformed},
      {"signature line cut", with_line(good, 1, sig_line.substr(4)), SignatureProblem::Malformed},
      {"signature not Base64", with_line(good, 1, "!" + sig_line.substr(1)),
       SignatureProblem::Malformed},
      {"global signature short", with_line(good, 3, "AAAA"), SignatureProblem::Malformed},
      {"unknown algorithm", with_line(good, 1, "RV" + sig_line.substr(2)),
       SignatureProblem::UnknownAlgorithm},
  };
  for (const auto& c : cases) {
    // Only parsing runs here, so each of these is refused before any key or file is involved.
    const auto result = parse_minisign_signature(c.text);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zelvo::updater
