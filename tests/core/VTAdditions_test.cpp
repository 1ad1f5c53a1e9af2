/*
 * Checks the helpers that read a dictionary entry by key and turn it into a bool, number, string
 * or plain object. A missing key or a value of the wrong type is not an error but gives false,
 * zero, null or no value. The helpers differ in which stored types they accept, so the same value
 * is often passed to several of them.
 */
#include "core/VTAdditions.h"

#include <gtest/gtest.h>

using namespace vistrel;
using phone::Array;
using phone::Dictionary;
using phone::Value;

namespace {

Value dict(Value v) {
  return Value(Dictionary{{"k", std::move(v)}});
}

}  // namespace

TEST(VTAdditions, BoolReadings) {
  // A string is judged by how it begins, after spaces, a sign and zeros: "001" and "  +7x" are
  // true, "0" is false. An array is false even when it holds something.
  struct Case {
    Value v;
    bool expected;
  } cases[] = {
      {"YES", true},    {"true", true}, {"1", true},  {"001", true}, {"  +7x", true},
      {"NO", false},    {"no", false},  {"0", false}, {"", false},   {Array{1}, false},
      {Value(), false}, {true, true},   {0, false},   {2.5, true},   {0.0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vtBoolFromNumberOrStringWithKey(dict(c.v), "k"), c.expected) << c.v.description();
  EXPECT_FALSE(vtBoolFromNumberOrStringWithKey(dict(true), "missing"));
  EXPECT_FALSE(vtBoolFromNumberOrStringWithKey(Value("not a dictionary"), "k"));
}

TEST(VTAdditions, NumericReadingsDistinguishStringsFromNumbers) {
  // The readers named for strings refuse a stored number: 5 gives 0, while "5" gives 5.
  EXPECT_EQ(vtIntegerOrZeroFromStringWithKey(dict(5), "k"), 0);
  EXPECT_EQ(vtIntegerOrZeroFromStringWithKey(dict("5"), "k"), 5);
  EXPECT_EQ(vtIntegerOrZeroFromStringWithKey(dict(" -12abc"), "k"), -12);
  EXPECT_EQ(vtIntegerOrZeroFromStringWithKey(dict("abc"), "k"), 0);
  EXPECT_DOUBLE_EQ(vtDoubleOrZeroFromStringWithKey(dict("2.5x"), "k"), 2.5);
  EXPECT_DOUBLE_EQ(vtDoubleOrZeroFromStringWithKey(dict(2.5), "k"), 0);
  EXPECT_DOUBLE_EQ(vtDoubleOrZeroFromObjectWithKey(dict(2.5), "k"), 2.5);
  EXPECT_DOUBLE_EQ(vtDoubleOrZeroFromObjectWithKey(dict("3.25"), "k"), 3.25);
  EXPECT_DOUBLE_EQ(vtDoubleOrZeroFromObjectWithKey(dict(Array{}), "k"), 0);
  // Fractions are cut off and not rounded, so 7.9 becomes 7.
  EXPECT_EQ(vtIntegerFromNumberOrStringWithKey(dict(7.9), "k"), 7);
  EXPECT_EQ(vtIntegerFromNumberOrStringWithKey(dict("42"), "k"), 42);
  EXPECT_EQ(vtIntegerFromNumberOrStringWithKey(dict(Dictionary{}), "k"), 0);
}

TEST(VTAdditions, ObjectAndStringReadings) {
  EXPECT_TRUE(vtObjectOrNilForKey(dict(Value()), "k").isNull());
  EXPECT_TRUE(vtObjectOrNilForKey(dict(Value()), "absent").isNull());
  EXPECT_EQ(vtObjectOrNilForKey(dict("x"), "k"), Value("x"));
  EXPECT_EQ(vtNotEmptyStringOrNilWithKey(dict("x"), "k"), "x");
  EXPECT_EQ(vtNotEmptyStringOrNilWithKey(dict(""), "k"), std::nullopt);
  EXPECT_EQ(vtNotEmptyStringOrNilWithKey(dict(3), "k"), std::nullopt);
  EXPECT_EQ(vtStringFromNumberOrStringWithKey(dict(12), "k"), "12");
  // An empty string is returned as it is here, whereas the not-empty reader above turns it into no
  // value.
  EXPECT_EQ(vtStringFromNumberOrStringWithKey(dict(""), "k"), "");
  EXPECT_EQ(vtStringFromNumberOrStringWithKey(dict(Array{}), "k"), std::nullopt);
}
