/*
 * Generates 256 ids with random_uuid_like and checks that each is a 36-character lowercase
 * hyphenated id with version 4 and variant 1, and that no two repeat.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zelvo {
namespace {

TEST(Uuid, LowercaseVersion4Variant1) {
  std::set<std::string> seen;
  for (int i = 0; i < 256; ++i) {
    const std::string id = random_uuid_like();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    // Position 19 holds the variant digit; 8, 9, a and b are the values whose top two bits are 10.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
}  // namespace zelvo
