/*
 * Tests the updater settings: the release endpoint template and its expansion for this build, and
 * the parsing of minisign public keys given as the Base64 of the whole key file. The hand-built
 * files made by key_file, wrapped once more by b64, drive the error cases. Each malformed form
 * must fail with the PublicKeyError of the first layer it breaks. When minisign is installed, the
 * MinisignKeys fixture runs it in a temporary directory to show that real key files parse and that
 * a parsed key verifies a real signature with libsodium.
 */
#include "config/updater_settings.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "config/build_settings.hpp"

namespace zelvo::config {
namespace {

#if defined(__x86_64__)
// The architecture name updater_arch must report for the CPU this test is built for.
constexpr std::string_view kThisArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kThisArch = "aarch64";
#endif

TEST(ReleaseEndpoint, TemplateSitsOnTheServiceBaseUrl) {
  EXPECT_EQ(release_endpoint_template(),
            std::string(kServiceBaseUrl) +
                "/api/desktop/releases/v1/{{target}}/{{arch}}/{{current_version}}");
}

TEST(ReleaseEndpoint, ThisBuildAsksForItsOwnPlatform) {
  EXPECT_EQ(updater_target(), "linux");
  EXPECT_EQ(updater_arch(), kThisArch);
  // The endpoint for this build fills target "linux", this CPU's architecture and the current
  // version "2.4.22" into the template.
  EXPECT_EQ(release_endpoint_for_this_build(), std::string(kServiceBaseUrl) +
                                                   "/api/desktop/releases/v1/linux/" +
                                                   std::string(kThisArch) + "/2.4.22");
}

TEST(ReleaseEndpoint, Expansion) {
  struct Row {
    const char* tmpl;
    const char* want;
  };
  // Only the three names written in lower case inside double braces are replaced. Unknown names
  // such as {{bundle_type}}, an unclosed "{{target}" and upper case stay as written. In
  // "{{{target}}}" the outer braces are kept, which gives "{linux}".
  const Row rows[] = {
      {"https://h/{{target}}/{{arch}}/{{current_version}}", "https://h/linux/x86_64/2.4.22"},
      {"{{arch}}{{arch}}-{{target}}", "x86_64x86_64-linux"},
      {"https://h/{{bundle_type}}/{{target}}", "https://h/{{bundle_type}}/linux"},
      {"{{target}", "{{target}"},
      {"{{{target}}}", "{linux}"},
      {"{{TARGET}}", "{{TARGET}}"},
      {"", ""},
      {"no variables", "no variables"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(expand_release_endpoint(row.tmpl, "linux", "x86_64", "2.4.22"), row.want) << row.tmpl;
  }
  // A value that looks like a variable is inserted as it is, not expanded again.
  EXPECT_EQ(expand_release_endpoint("{{target}}/{{arch}}", "{{arch}}", "a", "v"), "{{arch}}/a");
}

// ---- Public key -------------------------------------------------------------------------------

constexpr std::uint8_t kKnownKeyId[8] = {0xDC, 0x9E, 0x89, 0xED, 0xCE, 0xB6, 0x07, 0xD2};

// Encodes raw bytes with the standard Base64 alphabet and padding.
std::string b64(std::string_view raw) {
  return base64::encode_standard({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

// A minisign public-key file: comment line, then the Base64 of tag, key id and key.
std::string key_file(std::string_view comment, std::string_view tag, const std::uint8_t (&id)[8],
                     std::uint8_t key_fill = 0x42) {
  // The key line holds the tag, the 8 id bytes and 32 key bytes. With a 2-byte tag that is 42
  // bytes, which encode to 56 characters with no padding.
  std::string raw(tag);
  raw.append(reinterpret_cast<const char*>(id), 8);
  raw.append(32, static_cast<char>(key_fill));
  // Returns the key file itself. The tests wrap it in b64 again because the parser takes the whole
  // file Base64-encoded.
  return std::string(comment) + "\n" + b64(raw) + "\n";
}

// The key a default build ships with. Test builds of the application configure their own.
constexpr std::string_view kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDIwN0I2Q0VFRDg5OUVEQwpSV1Rjbm9udHpyWUgw"
    "cjRac3poekphb1AwaEFxZ0RGY1FseFFDcW5VQmgwakoreW0xaG54QjBkMgo=";

TEST(UpdaterPublicKey, TheConfiguredKeyParses) {
  EXPECT_TRUE(parse_minisign_public_key(updater_public_key()));
}

TEST(UpdaterPublicKey, TheReleaseKeyReadsAsItsIdAndKey) {
  const std::string_view text = kReleaseKey;
  // Pins the length of the encoded release key file at 152 characters.
  EXPECT_EQ(text.size(), 152u);
  const auto key = parse_minisign_public_key(text);
  ASSERT_TRUE(key) << static_cast<int>(key.error());
  EXPECT_TRUE(std::equal(key->key_id.begin(), key->key_id.end(), std::begin(kKnownKeyId)));
  // key_id_number reads the 8 id bytes little-endian: DC 9E 89 ED CE B6 07 D2 gives
  // 0xD207B6CEED899EDC.
  EXPECT_EQ(key->key_id_number(), 0xD207B6CEED899EDCull);
  // The key bytes are those of the file's second line, after the tag and the id.
  const std::string second_line = "RWTcnontzrYH0r4ZszhzJaoP0hAqgDFcQlxQCqnUBh0jJ+ym1hnxB0d2";
  // The 42 decoded bytes are the 2-byte tag, the 8-byte id and the 32-byte Ed25519 key, so the key
  // starts at offset 10.
  std::vector<unsigned char> raw(42);
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), second_line.data(), second_line.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(len, 42u);
  EXPECT_TRUE(std::equal(key->ed25519.begin(), key->ed25519.end(), raw.begin() + 10));
}

TEST(UpdaterPublicKey, AcceptsBothWaysOfWritingTheKeyId) {
  const std::uint8_t id[8] = {0xD1, 0x0A, 0x93, 0x54, 0x5B, 0x08, 0x7B, 0x0D};
  // The id written with 15 hex digits (leading zero dropped) and with 16 must both parse. The id
  // bytes read little-endian give 0x0D7B085B54930AD1.
  for (const char* written : {"D7B085B54930AD1", "0D7B085B54930AD1"}) {
    const auto key = parse_minisign_public_key(
        b64(key_file(std::string("untrusted comment: minisign public key ") + written, "Ed", id)));
    ASSERT_TRUE(key) << written;
    EXPECT_EQ(key->key_id_number(), 0x0D7B085B54930AD1ull);
    // key_file fills the key with 0x42 by default.
    EXPECT_EQ(key->ed25519[0], 0x42);
  }
}

TEST(UpdaterPublicKey, RefusesMalformedKeys) {
  const std::string good_comment = "untrusted comment: minisign public key D207B6CEED899EDC";
  const std::string good = std::string(updater_public_key());
  const std::string raw_line = "RWTcnontzrYH0r4ZszhzJaoP0hAqgDFcQlxQCqnUBh0jJ+ym1hnxB0d2";
  struct Row {
    const char* name;
    std::string text;
    PublicKeyError error;
  };
  const std::uint8_t other_id[8] = {0xDD, 0x9E, 0x89, 0xED, 0xCE, 0xB6, 0x07, 0xD2};
  // The expected errors follow the parse layers. First comes the outer Base64 (kNotBase64), then
  // exactly two lines each ending in a line feed (kBadLayout), then the comment prefix with an
  // upper-case hex id of at most 16 digits (kBadComment). After that come the 42-byte key line
  // (kBadKeyLine), the "Ed" tag (kWrongAlgorithm), and a match between the comment's id and the
  // key line's id (kKeyIdMismatch). Empty text fails as kBadLayout, not as kNotBase64.
  const Row rows[] = {
      {"empty", "", PublicKeyError::kBadLayout},
      {"not base64", "!!!!", PublicKeyError::kNotBase64},
      {"padding removed", good.substr(0, good.size() - 1), PublicKeyError::kNotBase64},
      {"space inside", good.substr(0, 8) + " " + good.substr(8), PublicKeyError::kNotBase64},
      {"url-safe alphabet", "-_8=", PublicKeyError::kNotBase64},
      {"raw file, not encoded", good_comment + "\n" + raw_line + "\n", PublicKeyError::kNotBase64},
      {"one line", b64(good_comment + "\n"), PublicKeyError::kBadLayout},
      {"no final line feed", b64(good_comment + "\n" + raw_line), PublicKeyError::kBadLayout},
      {"three lines", b64(good_comment + "\n" + raw_line + "\nextra\n"),
       PublicKeyError::kBadLayout},
      {"comment prefix missing", b64("minisign public key D207B6CEED899EDC\n" + raw_line + "\n"),
       PublicKeyError::kBadComment},
      {"comment without id", b64(key_file("untrusted comment: release key", "Ed", kKnownKeyId)),
       PublicKeyError::kBadComment},
      {"lower-case id",
       b64(key_file("untrusted comment: minisign public key d207b6ceed899edc", "Ed", kKnownKeyId)),
       PublicKeyError::kBadComment},
      {"seventeen digits",
       b64(key_file("untrusted comment: minisign public key 0D207B6CEED899EDC", "Ed", kKnownKeyId)),
       PublicKeyError::kBadComment},
      {"key line too short", b64(good_comment + "\n" + raw_line.substr(1) + "\n"),
       PublicKeyError::kBadKeyLine},
      {"key line of 40 bytes", b64(good_comment + "\n" + b64(std::string(40, 'E')) + "\n"),
       PublicKeyError::kBadKeyLine},
      {"key line not base64", b64(good_comment + "\n" + std::string(56, '*') + "\n"),
       PublicKeyError::kBadKeyLine},
      {"prehash tag", b64(key_file(good_comment, "ED", kKnownKeyId)),
       PublicKeyError::kWrongAlgorithm},
      {"other tag", b64(key_file(good_comment, "Ec", kKnownKeyId)),
       PublicKeyError::kWrongAlgorithm},
      {"other key id", b64(key_file(good_comment, "Ed", other_id)), PublicKeyError::kKeyIdMismatch},
      {"padded form of a smaller id",
       b64(key_file("untrusted comment: minisign public key 00D207B6CEED899E", "Ed", kKnownKeyId)),
       PublicKeyError::kKeyIdMismatch},
  };
  for (const Row& row : rows) {
    const auto key = parse_minisign_public_key(row.text);
    ASSERT_FALSE(key) << row.name;
    EXPECT_EQ(key.error(), row.error) << row.name;
  }
}

TEST(UpdaterPublicKey, RefusesBytesOutsideTheAlphabet) {
  // libsodium alone reads every byte from 0x80 up as "/". Here both the outer text ("???" is
  // written "Pz8/") and the key line (a key of 0xFF bytes) hold a "/" for a foreign byte to take.
  const std::string file =
      key_file("untrusted comment: ?????? D207B6CEED899EDC", "Ed", kKnownKeyId, 0xFF);
  // Both preconditions are asserted so that a change to the fixture cannot let the loop below pass
  // without replacing anything.
  ASSERT_TRUE(parse_minisign_public_key(b64(file)));
  ASSERT_NE(b64(file).find('/'), std::string::npos);
  for (const char foreign : {'\x80', '\xC3', '\xFF'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(foreign)));
    std::string outer = b64(file);
    // A foreign byte in the outer text must fail the outer decoding.
    outer[outer.find('/')] = foreign;
    const auto outer_key = parse_minisign_public_key(outer);
    ASSERT_FALSE(outer_key);
    EXPECT_EQ(outer_key.error(), PublicKeyError::kNotBase64);

    std::string inner = file;
    // The raw file's comment holds no "/", so the last "/" lies in the Base64 key line, and the
    // failure must come from decoding that line.
    inner[inner.rfind('/')] = foreign;
    const auto inner_key = parse_minisign_public_key(b64(inner));
    ASSERT_FALSE(inner_key);
    EXPECT_EQ(inner_key.error(), PublicKeyError::kBadKeyLine);
  }
}

// ---- Against minisign itself ----------------------------------------------------------------

class MinisignKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips when minisign is not on the PATH; TearDown then finds dir_ empty and removes nothing.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "minisign is not installed";
    }
    std::string pattern = ::testing::TempDir() + "minisign-XXXXXX";
    // mkdtemp writes the created directory's name over the XXXXXX in place, so pattern then names
    // the new directory.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs minisign with no terminal input and a time bound, so a prompt cannot hang the test.
  int minisign(const std::string& args) const {
    // Returns the shell's exit status, where 0 means minisign succeeded.
    return std::system(("timeout 30 minisign " + args + " </dev/null >/dev/null 2>&1").c_str());
  }

  // Returns the whole file as bytes, or an empty string if it cannot be opened.
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(MinisignKeys, ParsedKeyVerifiesARealSignature) {
  // -W creates the key pair without a password, so no prompt is needed.
  ASSERT_EQ(minisign("-G -W -p " + path("k.pub") + " -s " + path("k.key")), 0);
  const std::string message = "a release bundle\n";
  std::ofstream(dir_ / "bundle", std::ios::binary) << message;
  ASSERT_EQ(minisign("-S -s " + path("k.key") + " -m " + path("bundle") + " -x " + path("b.sig")),
            0);
  // The secret key is not needed after signing; only the public key file is read from here on.
  std::filesystem::remove(dir_ / "k.key");

  const std::string pub = read("k.pub");
  const auto key = parse_minisign_public_key(b64(pub));
  ASSERT_TRUE(key) << static_cast<int>(key.error()) << "\n" << pub;

  // Signature file line 2: algorithm "ED" (prehashed), key id, 64-byte signature.
  const std::string sig_file = read("b.sig");
  // line2 is the offset where the second line starts; the substring stops before that line's line
  // feed.
  const std::size_t line2 = sig_file.find('\n') + 1;
  const std::string sig_line = sig_file.substr(line2, sig_file.find('\n', line2) - line2);
  std::vector<unsigned char> sig(74);
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(sig.data(), sig.size(), sig_line.data(), sig_line.size(), nullptr,
                              &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // 74 bytes: the 2-byte tag, the 8-byte key id, then the 64-byte signature starting at offset 10.
  ASSERT_EQ(len, 74u);
  ASSERT_EQ(sig[0], 'E');
  ASSERT_EQ(sig[1], 'D');
  EXPECT_TRUE(std::equal(key->key_id.begin(), key->key_id.end(), sig.begin() + 2));

  // With the prehashed "ED" form the signature covers a 64-byte BLAKE2b hash of the message with
  // no key, so the message is hashed the same way before verifying.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  EXPECT_EQ(
      crypto_sign_verify_detached(sig.data() + 10, digest, sizeof digest, key->ed25519.data()), 0);
  // Flipping one bit of the digest must make verification fail, which shows the pass above depends
  // on the exact message.
  digest[0] ^= 1;
  EXPECT_NE(
      crypto_sign_verify_detached(sig.data() + 10, digest, sizeof digest, key->ed25519.data()), 0);
}

TEST_F(MinisignKeys, ParsesEveryFreshKey) {
  // Key ids with leading zero digits are written shorter by minisign; a few rounds make one
  // likely but the test does not depend on it.
  for (int i = 0; i < 8; ++i) {
    // -f overwrites the key pair left by the previous round.
    ASSERT_EQ(minisign("-G -W -f -p " + path("k.pub") + " -s " + path("k.key")), 0);
    std::filesystem::remove(dir_ / "k.key");
    const std::string pub = read("k.pub");
    const auto key = parse_minisign_public_key(b64(pub));
    ASSERT_TRUE(key) << pub;
    const std::string comment = pub.substr(0, pub.find('\n'));
    // The id written at the end of the comment, read as hex, must equal the parsed id whatever its
    // digit count.
    EXPECT_EQ(std::stoull(comment.substr(comment.rfind(' ') + 1), nullptr, 16),
              key->key_id_number());
  }
}

}  // namespace
}  // namespace zelvo::config
