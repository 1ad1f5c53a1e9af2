/*
 * Drives the JSON reader and writer with tables of text and values, then joins them in a round
 * trip. Reading keeps key order and tells integers from doubles; writing yields compact text or
 * fails with a message. Both a lone scalar and a nested tree pass through the same calls, but the
 * reader takes scalars at the top only when an option allows it. The validity check is stricter
 * than the writer, as it wants a container at the top.
 */
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace phone {
namespace {

TEST(JsonTest, ParsesEveryKindKeepingNumberKindsAndKeyOrder) {
  std::optional<Value> v = Json::parse(
      R"({"z":1,"a":1.0,"big":1e3,"neg":-12,"s":"h\u00e9\n","t":true,"f":false,"n":null,"l":[1,[2]],)"
      R"("huge":18446744073709551615,"d":{"k":"v"}})");
  ASSERT_TRUE(v);
  const Dictionary& d = v->dictionary();
  std::vector<std::string> keys;
  for (const auto& [k, _] : d) keys.push_back(k.string());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "big", "neg", "s", "t", "f", "n", "l", "huge", "d"}));
  EXPECT_TRUE(d["z"].isInteger());
  // A fraction or exponent makes a double even when the value is whole, as in 1.0 and 1e3.
  EXPECT_TRUE(d["a"].isDouble());
  EXPECT_TRUE(d["big"].isDouble());
  EXPECT_EQ(d["neg"].integerValue(), -12);
  EXPECT_EQ(d["s"].string(), "h\xc3\xa9\n");
  EXPECT_TRUE(d["t"].isBoolean() && d["t"].boolValue());
  EXPECT_TRUE(d["n"].isNull());
  // A null member is kept as an entry, not dropped.
  EXPECT_TRUE(d.contains(Value("n")));
  EXPECT_EQ(d["l"].at(1).at(0).integerValue(), 2);
  // 2^64 - 1 does not fit a signed 64-bit integer, so it becomes a double and loses exact digits
  // instead of failing.
  EXPECT_TRUE(d["huge"].isDouble());
  EXPECT_EQ(d["d"]["k"].string(), "v");
}

TEST(JsonTest, RejectsMalformedInputWithAMessage) {
  // Besides broken syntax this holds a number too large for a double, a byte that is not UTF-8 and
  // a raw newline inside a string. The last three are well formed but are scalars, which are
  // refused by default.
  const char* bad[] = {"",      "{",          "[1,]",    "{\"a\" 1}",  "[1] x", "{'a':1}",
                       "[NaN]", "[1e999]",    "\"\\x\"", "[\"\xff\"]", "[01]",  "{1:2}",
                       "nul",   "[\"a\nb\"]", "5",       "\"text\"",   "null"};
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(Json::parse(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // The zero byte must not end the input early; everything after the bracket counts as trailing
  // text.
  Data bytes{'[', '1', ']', 0, 'x'};
  EXPECT_FALSE(Json::parse(bytes));
}

TEST(JsonTest, FragmentsOnlyWhenAllowed) {
  Json::ReadOptions fragments;
  fragments.allowFragments = true;
  EXPECT_EQ(Json::parse("5", fragments)->integerValue(), 5);
  EXPECT_TRUE(Json::parse(" null ", fragments)->isNull());
  EXPECT_EQ(Json::parse("\"x\"", fragments)->string(), "x");
}

TEST(JsonTest, RefusesDeepNestingWithoutCrashing) {
  // The brackets balance, so depth is the only reason to refuse; 100 levels must still pass.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  std::string error;
  EXPECT_FALSE(Json::parse(deep, &error));
  EXPECT_NE(error.find("deep"), std::string::npos);
  EXPECT_TRUE(Json::parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonTest, WritesCompactText) {
  struct Case {
    Value value;
    const char* text;
  };
  // Whole doubles lose their fraction, so 3.0 is written as 3 and would read back as an integer,
  // while -0 keeps its sign. Slashes stay unescaped. Each invalid UTF-8 byte becomes its own
  // replacement character: two for ff c3, three for ed a0 80.
  const Case cases[] = {
      {Value(Array{}), "[]"},
      {Value(Dictionary{}), "{}"},
      {Value(Dictionary{{"b", 1}, {"a", Array{true, Value(), 2.5}}}), R"({"b":1,"a":[true,null,2.5]})"},
      {Value(Array{3.0, 0.1, -0.0, 1e20, 123456789012.0}), "[3,0.1,-0,1e+20,123456789012]"},
      {Value(Array{"q\"\\/\t\x01\xc3\xa9"}), R"(["q\"\\/\t\u0001é"])"},
      {Value(Array{Value(INT64_MIN)}), "[-9223372036854775808]"},
      {Value(Array{"bad \xff\xc3 utf8 \xed\xa0\x80", "\b\f\r\n\x1f\x7f"}),
       "[\"bad \xef\xbf\xbd\xef\xbf\xbd utf8 "
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"\\b\\f\\r\\n\\u001f\x7f\"]"},
      {Value("fragment"), "\"fragment\""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> text = Json::write(c.value);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(JsonTest, WriteFailsForWhatJsonCannotCarry) {
  const Value bad[] = {
      Value(Array{std::numeric_limits<double>::infinity()}),
      Value(Array{std::nan("")}),
      Value(Array{Value(Data{1, 2})}),
      Value(Array{Value(Date{5})}),
      Value(Array{Value(std::make_shared<Object>())}),
      Value([] {
        Dictionary d;
        // JSON keys are strings, and an integer key is refused, not turned into text.
        d.set(Value(1), Value(2));
        return d;
      }()),
  };
  for (const Value& v : bad) {
    std::string error;
    EXPECT_FALSE(Json::write(v, &error)) << v.description();
    EXPECT_FALSE(error.empty());
    // The check must agree with the writer on these, so callers can ask before writing.
    EXPECT_FALSE(Json::isValidJSONObject(v)) << v.description();
  }
}

TEST(JsonTest, ValidJsonObjectNeedsContainerAtTop) {
  EXPECT_TRUE(Json::isValidJSONObject(Value(Dictionary{{"a", Array{1, "x", Value(), false}}})));
  EXPECT_TRUE(Json::isValidJSONObject(Value(Array{})));
  // The writer accepts a lone string, but this check does not.
  EXPECT_FALSE(Json::isValidJSONObject(Value("x")));
  EXPECT_FALSE(Json::isValidJSONObject(Value(3)));
  EXPECT_FALSE(Json::isValidJSONObject(Value()));
}

TEST(JsonTest, RoundTripKeepsValues) {
  // The values try number precision, an empty nested array and a character of four UTF-8 bytes.
  Value original(Dictionary{{"id", "AbC"},
                            {"time", 1234},
                            {"ratio", 0.333333333333333},
                            {"nested", Array{Dictionary{{"x", -1.5}}, Array{}, "\xf0\x9f\x98\x80"}}});
  std::optional<Data> bytes = Json::writeData(original);
  ASSERT_TRUE(bytes);
  std::optional<Value> back = Json::parse(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, original);
  EXPECT_TRUE((*back)["time"].isInteger());
  EXPECT_TRUE((*back)["ratio"].isDouble());
}

}  // namespace
}  // namespace phone
