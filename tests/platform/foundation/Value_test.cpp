/*
 * Fixes the conversion, comparison and printing rules of the dynamic value type and the ordering
 * rules of its dictionary. Numbers compare by value whatever their kind, and dictionary keys
 * follow the same rule. Small dictionaries and one of about 200 entries are both tried, because
 * lookups must stay right as entries are replaced, removed and copied.
 */
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

using phone::Array;
using phone::Dictionary;
using phone::Value;

TEST(ValueConversions, StringReadings) {
  struct Case {
    const char* text;
    bool b;
    long long i;
    double d;
  };
  // Reading text skips leading spaces and stops at the first character that does not fit. "1e3" is
  // therefore 1 as an integer but 1000 as a double, and a number too large for 64 bits is held at
  // INT64_MAX. "0.5" is false as a boolean, since it begins with a zero and no digit from 1 to 9
  // precedes the point.
  const Case cases[] = {
      {"", false, 0, 0},     {"  42abc", true, 42, 42},
      {"-7", true, -7, -7},  {"+003", true, 3, 3},
      {"000", false, 0, 0},  {"0.5", false, 0, 0.5},
      {"yes", true, 0, 0},   {"True", true, 0, 0},
      {"no", false, 0, 0},   {"  -0012", true, -12, -12},
      {"abc", false, 0, 0},  {"1e3", true, 1, 1000},
      {".5", false, 0, 0.5}, {"99999999999999999999", true, INT64_MAX, 1e20},
  };
  for (const auto& c : cases) {
    Value v(c.text);
    EXPECT_EQ(v.boolValue(), c.b) << c.text;
    EXPECT_EQ(v.integerValue(), c.i) << c.text;
    EXPECT_DOUBLE_EQ(v.doubleValue(), c.d) << c.text;
  }
}

TEST(ValueConversions, NumbersAndKinds) {
  EXPECT_TRUE(Value(true).isNumber());
  EXPECT_TRUE(Value(2.5).isNumber());
  EXPECT_FALSE(Value("1").isNumber());
  EXPECT_TRUE(Value("1").answersNumericConversion());
  EXPECT_FALSE(Value(Array{}).answersNumericConversion());
  EXPECT_EQ(Value(2.9).integerValue(), 2);
  EXPECT_EQ(Value(-2.9).integerValue(), -2);
  // A number is true whenever it is not zero, unlike the text "0.5" above.
  EXPECT_TRUE(Value(0.1).boolValue());
  EXPECT_EQ(Value(1), Value(true));
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_FALSE(Value(1) == Value("1"));
}

TEST(ValueDictionary, InsertionOrderAndReplacement) {
  Dictionary d{{"b", 1}, {"a", 2}};
  // Replacing a value keeps the key in its old place, so "b" stays first.
  d.set("b", 3);
  d.set(5, "five");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.keys()[0], Value("b"));
  EXPECT_EQ(d.get("b"), Value(3));
  EXPECT_EQ(d.get(5.0), Value("five"));  // numeric keys compare by value
  EXPECT_TRUE(d.get("missing").isNull());
  EXPECT_TRUE(d.remove("b"));
  EXPECT_EQ(d.keys()[0], Value("a"));
  Value v(d);
  EXPECT_EQ(v["a"], Value(2));
  // Looking up a key in something that is not a dictionary gives null rather than failing.
  EXPECT_TRUE(Value(3)["a"].isNull());
}

TEST(ValueDescription, Forms) {
  EXPECT_EQ(Value().description(), "<null>");
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value(0.5).description(), "0.5");
  EXPECT_EQ(Value(3.0).description(), "3");
  // Text with a space is printed in quotes; the plain word in the next case is not.
  EXPECT_EQ(Value(Array{1, "a b"}).description(), "(\n    1,\n    \"a b\"\n)");
  EXPECT_EQ(Value(Dictionary{{"k", "v"}}).description(), "{\n    k = v;\n}");
}

TEST(DictionaryIndex, LargeDictionariesFindRemoveAndKeepOrder) {
  Dictionary d;
  for (int i = 0; i < 200; ++i) d.set(Value("k" + std::to_string(i)), Value(i));
  d.set(Value(7), Value("int"));
  d.set(Value(7.0), Value("same key"));  // numbers compare by value
  d.set(Value("k5"), Value(-5));         // keeps its place
  // The 200 text keys and one number key make 201: 7.0 replaced the entry for 7, and "k5" was
  // already there.
  ASSERT_EQ(d.size(), 201u);
  EXPECT_EQ(d[Value("k199")].integerValue(), 199);
  EXPECT_EQ(d[Value("k5")].integerValue(), -5);
  EXPECT_EQ(d.entries()[5].first.string(), "k5");
  EXPECT_EQ(d[Value(7)].string(), "same key");
  // Removing the first entry moves all the others up by one. The lookup of "k1" afterwards would
  // fail if remembered positions were not updated.
  EXPECT_TRUE(d.remove(Value("k0")));
  EXPECT_FALSE(d.contains(Value("k0")));
  EXPECT_EQ(d[Value("k1")].integerValue(), 1);
  EXPECT_EQ(d.entries()[0].first.string(), "k1");
  // Changing the copy must not reach the original, and undoing the change makes them equal again.
  Dictionary copy = d;
  copy.set(Value("extra"), Value(true));
  EXPECT_FALSE(d.contains(Value("extra")));
  EXPECT_TRUE(copy.contains(Value("extra")));
  copy.remove(Value("extra"));
  EXPECT_EQ(copy, d);
  // "k0" is already gone, so this removes the other 199 text keys and leaves just the numeric one.
  for (int i = 1; i < 200; ++i) d.remove(Value("k" + std::to_string(i)));
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(d[Value(7.0)].string(), "same key");
  d.clear();
  EXPECT_TRUE(d.empty());
}
