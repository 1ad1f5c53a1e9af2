/*
 * Checks the text form of generated and parsed UUIDs, then the random number source. Generated
 * values are tested for layout and for repeats, and parsing for accepting one exact layout in
 * either letter case.
 */
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/foundation/Random.h"

namespace phone {
namespace {

TEST(UuidTest, RandomIsCanonicalUpperCaseVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string s = Uuid::random().string();
    ASSERT_EQ(s.size(), 36u);
    for (std::size_t k = 0; k < s.size(); ++k) {
      // Groups of 8, 4, 4, 4 and 12 digits put the dashes at these positions.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(s[k], '-');
      } else {
        EXPECT_TRUE((s[k] >= '0' && s[k] <= '9') || (s[k] >= 'A' && s[k] <= 'F')) << s;
      }
    }
    // Position 14 holds the version digit. Position 19 carries the variant: its top two bits are 1
    // and 0, which leaves 8, 9, A or B.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, ParsesOnlyTheCanonicalShape) {
  std::optional<Uuid> u = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(Uuid::parse(u->string()), u);
  // The case with a dash moved one place still has 36 characters, so checking the length alone is
  // not enough.
  const char* bad[] = {"",
                       "E621E1F8C36C495A93FC0C247A3E6E5F",
                       "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                       "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
                       "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                       "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
                       "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"};
  for (const char* text : bad) EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(RandomTest, UniformStaysInRangeAndCoversIt) {
  std::set<std::uint32_t> seen;
  // With 2000 draws from 64 values, the chance of missing one is about one in a trillion, so full
  // coverage can be demanded.
  for (int i = 0; i < 2000; ++i) {
    std::uint32_t v = Random::uniform(64);
    ASSERT_LT(v, 64u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 64u);
  // A bound of zero leaves no value to choose from, and the result is defined as 0.
  EXPECT_EQ(Random::uniform(0), 0u);
  EXPECT_EQ(Random::uniform(1), 0u);
  EXPECT_NE(Random::bytes(32), Random::bytes(32));
  EXPECT_NE(Random::next32() | (std::uint64_t{Random::next32()} << 32), 0u);
}

}  // namespace
}  // namespace phone
