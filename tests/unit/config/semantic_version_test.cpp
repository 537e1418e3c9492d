/*
 * Tests semantic version parsing, printing and ordering. Valid texts must parse into their five
 * parts and print back unchanged, and invalid texts must fail with a specific error kind.
 * compare_precedence must order a ladder of versions exactly as they are listed, and it must
 * ignore build metadata.
 */
#include "config/semantic_version.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo::config {
namespace {

TEST(SemanticVersion, ParsesValidForms) {
  struct Row {
    const char* text;
    // Fields in order: major, minor, patch, pre-release text, build text.
    SemanticVersion want;
  };
  // The last row uses 2^64 - 1, the largest major a 64-bit unsigned number holds; one more than
  // that fails as kBadCore in the next test.
  const Row rows[] = {
      {"2.4.22", {2, 4, 22, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},
      {"1.0.0-x-y-z.--+b.1-2", {1, 0, 0, "x-y-z.--", "b.1-2"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const Row& row : rows) {
    const auto v = parse_semantic_version(row.text);
    ASSERT_TRUE(v) << row.text;
    EXPECT_EQ(*v, row.want) << row.text;
    // Printing reproduces the text exactly, so "0A" keeps its case and the build "001" keeps its
    // zeros.
    EXPECT_EQ(v->to_string(), row.text);
  }
}

TEST(SemanticVersion, RefusesInvalidForms) {
  struct Row {
    const char* text;
    SemanticVersionError error;
  };
  // Leading zeros are refused in core numbers ("02") and in numeric pre-release identifiers
  // ("01"), but build metadata may keep them. Non-ASCII bytes are refused in the pre-release part.
  const Row rows[] = {
      {"", SemanticVersionError::kEmpty},
      {"2.4", SemanticVersionError::kBadCore},
      {"2.4.22.1", SemanticVersionError::kBadCore},
      {"02.4.22", SemanticVersionError::kBadCore},
      {"v2.4.22", SemanticVersionError::kBadCore},
      {" 2.4.22", SemanticVersionError::kBadCore},
      {"2.4.22 ", SemanticVersionError::kBadCore},
      {"2..22", SemanticVersionError::kBadCore},
      {"2.4.-1", SemanticVersionError::kBadCore},
      {"18446744073709551616.0.0", SemanticVersionError::kBadCore},
      {"2.4.22-", SemanticVersionError::kBadPreRelease},
      {"2.4.22-01", SemanticVersionError::kBadPreRelease},
      {"2.4.22-a..b", SemanticVersionError::kBadPreRelease},
      {"2.4.22-\xC3\xA9", SemanticVersionError::kBadPreRelease},
      {"2.4.22+", SemanticVersionError::kBadBuild},
      {"2.4.22+a+b", SemanticVersionError::kBadBuild},
      {"2.4.22+a.", SemanticVersionError::kBadBuild},
  };
  for (const Row& row : rows) {
    const auto v = parse_semantic_version(row.text);
    ASSERT_FALSE(v) << row.text;
    EXPECT_EQ(v.error(), row.error) << row.text;
  }
}

TEST(SemanticVersion, PrecedenceFollowsTheStandard) {
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.2.0",       "2.4.9",         "2.4.22",
      "2.10.0",      "10.0.0",
  };
  std::vector<SemanticVersion> versions;
  for (const char* text : ascending)
    versions.push_back(*parse_semantic_version(text));
  // Every pair, each version with itself included, must compare like its positions. For example,
  // "1.0.0-beta.2" at index 4 comes before "1.0.0-beta.11" at index 5, because numeric identifiers
  // compare as numbers, not as text.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      EXPECT_EQ(compare_precedence(versions[i], versions[j]), i <=> j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build metadata plays no part in precedence, but the texts differ.
  const auto a = *parse_semantic_version("2.4.22+a");
  const auto b = *parse_semantic_version("2.4.22+b");
  EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::equal);
  // Equality also compares the build text, so equal precedence does not mean equal values.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zelvo::config
