#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace zelvo {
namespace {

static_assert(!std::is_copy_constructible_v<SecretBytes>);
static_assert(!std::is_copy_constructible_v<SecretString>);
static_assert(std::is_nothrow_move_constructible_v<SecretString>);

TEST(Secret, ContentSurvivesGrowthAndMoves) {
  SecretString text;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    text.push_back(static_cast<char>('a' + i % 26));
    expected.push_back(static_cast<char>('a' + i % 26));
  }
  EXPECT_EQ(text.view(), expected);
  EXPECT_EQ(std::strlen(text.c_str()), expected.size());

  SecretString moved = std::move(text);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_STREQ(text.c_str(), "");

  SecretBytes bytes(3);
  EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);
  bytes.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("xyz"), 3));
  bytes.resize(4);
  EXPECT_EQ(bytes[3], 'x');
  bytes.resize(6);
  EXPECT_EQ(bytes[4], 0);  // bytes exposed again after a shrink are zero, not stale
  EXPECT_EQ(bytes[5], 0);
}

TEST(Secret, TakeWipesTheSource) {
  std::string source = "vexa2_rt_secret";
  const char* storage = source.data();
  const std::size_t size = source.size();
  SecretString taken = SecretString::take(std::move(source));
  EXPECT_EQ(taken.view(), "vexa2_rt_secret");
  // The source kept its heap block (it was moved from by reference only) and it is zeroed.
  for (std::size_t i = 0; i < size; ++i)
    EXPECT_EQ(storage[i], '\0');
}

TEST(Secret, ClearWipesAndEmpties) {
  SecretBytes bytes = SecretBytes::copy_of(std::vector<std::uint8_t>{1, 2, 3});
  const std::uint8_t* data = bytes.data();
  bytes.clear();
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(data[0] | data[1] | data[2], 0);
}

}  // namespace
}  // namespace zelvo
