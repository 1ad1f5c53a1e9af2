#include "core/VTHelper.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>

using namespace vistrel;
using phone::Array;
using phone::Dictionary;
using phone::Value;

TEST(VTHelper, IdentifiersUseTheAlphabet) {
  const std::string& alphabet = VTHelper::identifierAlphabet();
  ASSERT_EQ(alphabet.size(), 64u);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string e = VTHelper::uniqueEventID(), u = VTHelper::randomUserIdentifier();
    ASSERT_EQ(e.size(), 10u);
    ASSERT_EQ(u.size(), 20u);
    EXPECT_EQ(e.find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(u.find_first_not_of(alphabet), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_TRUE(
      std::regex_match(VTHelper::uniqueIdentifier(),
                       std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
}

TEST(VTHelper, StringsOnlyDictionary) {
  Value strings(Dictionary{{"a", "x\ny"}});
  EXPECT_EQ(VTHelper::dictionaryWithStringsOnlyWithDictionary(strings), strings);  // unchanged, newline kept
  Value mixed(Dictionary{{"n", 42}, {"s", "line\nbreak"}, {7, "seven"}, {"d", 1.5}, {"z", Value()}});
  Value out = VTHelper::dictionaryWithStringsOnlyWithDictionary(mixed);
  EXPECT_EQ(out["n"], Value("42"));
  EXPECT_EQ(out["s"], Value("linebreak"));
  EXPECT_EQ(out["7"], Value("seven"));
  EXPECT_EQ(out["d"], Value("1.5"));
  EXPECT_FALSE(out.dictionary().contains("z"));
  EXPECT_TRUE(VTHelper::dictionaryWithStringsOnlyWithDictionary(Value(Array{})).isNull());
}

TEST(VTHelper, GuardedSwallowsFailures) {
  EXPECT_EQ(VTHelper::guarded(
                "C", "m", []() -> int { throw std::runtime_error("boom"); }, -1),
            -1);
  EXPECT_EQ(VTHelper::guarded(
                "C", "m", [] { return 3; }, -1),
            3);
  EXPECT_NO_THROW(VTHelper::guardedVoid("C", "m", [] { throw 5; }));
}
