/*
 * Pins the binary message format byte for byte, then checks what the decoder accepts and what it
 * refuses. A value is a one-byte tag followed by its content; strings, lists and maps put a size
 * first, and multi-byte numbers are little-endian. Doubles and typed lists are padded to their
 * element size, counted from the start of the message. The tables pair input with exact bytes, and
 * most rows carry a name that is printed on failure.
 */
#include "platform/flutter/FlutterStandardMessageCodec.h"

#include <gtest/gtest.h>

#include "platform/flutter/FlutterStandardTypedData.h"

namespace phone {
namespace {

const FlutterStandardMessageCodec& codec() {
  return FlutterStandardMessageCodec::sharedInstance();
}

Data bytes(std::initializer_list<int> b) {
  Data d;
  for (int x : b) d.push_back(static_cast<std::uint8_t>(x));
  return d;
}

Data concat(Data a, const Data& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row of the table: value must encode to expected, and expected must decode to value unless
// decoded says otherwise.
struct Case {
  const char* name;
  Value value;
  Data expected;
  Value decoded = Value();  // when reading back gives another form than `value`
};

// Byte strings as the Dart side writes them.
TEST(FlutterStandardMessageCodec, EncodesEveryTypeToExactBytes) {
  // Ints take tag 3 when they fit 32 bits and tag 4 otherwise, so 2147483647 has 4 content bytes
  // and 2147483648 has 8. For 1.0 alone the tag is at offset 0, so 7 zero bytes lead up to offset
  // 8. The int64 list has its tag and count at offsets 0 and 1, so it needs 6. A typed uint8 list
  // shares tag 8 with plain bytes and therefore reads back as plain Data.
  const std::vector<Case> cases = {
      {"null", Value(), bytes({0})},
      {"true", Value(true), bytes({1})},
      {"false", Value(false), bytes({2})},
      {"int 1", Value(1), bytes({3, 1, 0, 0, 0})},
      {"int -1", Value(-1), bytes({3, 0xff, 0xff, 0xff, 0xff})},
      {"int32 max", Value(2147483647), bytes({3, 0xff, 0xff, 0xff, 0x7f})},
      {"int32 min", Value(-2147483647LL - 1), bytes({3, 0, 0, 0, 0x80})},
      {"int64 above int32", Value(2147483648LL), bytes({4, 0, 0, 0, 0x80, 0, 0, 0, 0})},
      {"int64 below int32", Value(-2147483649LL), bytes({4, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff})},
      {"float64 aligned after tag", Value(1.0),
       bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"empty string", Value(""), bytes({7, 0})},
      {"string", Value("hello"), bytes({7, 5, 'h', 'e', 'l', 'l', 'o'})},
      {"utf-8 counted in bytes", Value("h\xc3\xa9"), bytes({7, 3, 'h', 0xc3, 0xa9})},
      {"uint8 list", Value(Data{1, 2, 0xff}), bytes({8, 3, 1, 2, 0xff})},
      {"int32 list aligned to 4", Value(FlutterStandardTypedData::fromInt32s({1, -1})),
       bytes({9, 2, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})},
      {"int64 list aligned to 8", Value(FlutterStandardTypedData::fromInt64s({1})),
       bytes({10, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
      {"float64 list aligned to 8", Value(FlutterStandardTypedData::fromFloat64s({1.0})),
       bytes({11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"float32 list aligned to 4", Value(FlutterStandardTypedData::fromFloat32s({1.0f})),
       bytes({14, 1, 0, 0, 0, 0, 0x80, 0x3f})},
      {"typed uint8 is a byte list", Value(FlutterStandardTypedData::typedDataWithBytes(Data{7})),
       bytes({8, 1, 7}), Value(Data{7})},
      {"empty list", Value(Array{}), bytes({12, 0})},
      {"list", Value(Array{1, "a", Value()}), bytes({12, 3, 3, 1, 0, 0, 0, 7, 1, 'a', 0})},
      {"map", Value(Dictionary{{"a", 1}, {Value(2), Value(true)}}),
       bytes({13, 2, 7, 1, 'a', 3, 1, 0, 0, 0, 3, 2, 0, 0, 0, 1})},
      // The double sits at offset 8 of the message, not 8 bytes after its tag.
      {"alignment counted from message start", Value(Array{"ab", 1.0}),
       bytes({12, 2, 7, 2, 'a', 'b', 6, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"typed list inside list", Value(Array{FlutterStandardTypedData::fromInt32s({5})}),
       bytes({12, 1, 9, 1, 5, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    auto encoded = codec().encode(c.value);
    ASSERT_TRUE(encoded) << c.name;
    EXPECT_EQ(*encoded, c.expected) << c.name;
    // Decodes the expected bytes rather than the encoded ones, so the reader is tested on its own.
    auto decoded = codec().decode(c.expected);
    ASSERT_TRUE(decoded) << c.name;
    // A null decoded field means not set, so value is expected; for the null row both are null and
    // either works.
    EXPECT_EQ(*decoded, c.decoded.isNull() && !c.value.isNull() ? c.value : c.decoded) << c.name;
  }
}

TEST(FlutterStandardMessageCodec, WritesSizeEscapesAtTheirBoundaries) {
  struct SizeCase {
    std::size_t length;
    Data header;
  };
  // Sizes up to 253 take one byte. 254 announces a 16-bit size and 255 a 32-bit one, so 254 itself
  // becomes 254, 254, 0 and 0x10000 becomes 255, 0, 0, 1, 0.
  const std::vector<SizeCase> cases = {
      {253, bytes({7, 253})},
      {254, bytes({7, 254, 254, 0})},
      {0xffff, bytes({7, 254, 0xff, 0xff})},
      {0x10000, bytes({7, 255, 0, 0, 1, 0})},
  };
  for (const auto& c : cases) {
    std::string s(c.length, 'x');
    auto encoded = codec().encode(Value(s));
    ASSERT_TRUE(encoded);
    Data expected = concat(c.header, Data(c.length, 'x'));
    EXPECT_EQ(*encoded, expected) << c.length;
    auto decoded = codec().decode(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->string().size(), c.length);
  }
  // Lists count elements with the same escapes.
  auto list = codec().encode(Value(Array(300, Value())));
  ASSERT_TRUE(list);
  // 300 is 0x012c, written low byte first after the 254 escape.
  EXPECT_EQ(Data(list->begin(), list->begin() + 4), bytes({12, 254, 0x2c, 0x01}));
}

TEST(FlutterStandardMessageCodec, ReadsNonCanonicalSizesAndSkipsPaddingLikeDart) {
  // Size 2 would fit one byte, but the longer form is accepted.
  auto v = codec().decode(bytes({7, 254, 2, 0, 'o', 'k'}));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value("ok"));
  // The 7 padding bytes hold 9 instead of 0 and are skipped without a check.
  auto d = codec().decode(bytes({6, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, Value(1.0));
}

TEST(FlutterStandardMessageCodec, RoundTripsNestedValues) {
  // Mixes empty containers, an int that needs 64 bits, and padded numbers whose offsets depend on
  // what comes before them.
  Value v(Dictionary{{"name", "x"},
                     {"list", Array{1.5, Array{}, Dictionary{}, Data{}, Value(int64_t{1} << 40)}},
                     {"typed", FlutterStandardTypedData::fromFloat32s({0.5f, -2.0f})},
                     {"empty", Value()}});
  auto e = codec().encode(v);
  ASSERT_TRUE(e);
  auto d = codec().decode(*e);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, v);
}

TEST(FlutterStandardMessageCodec, RefusesValuesItCannotCarry) {
  std::string why;
  EXPECT_FALSE(codec().encode(Value(Date{}), &why));
  EXPECT_FALSE(why.empty());
  // A bad element inside a list makes the whole encode fail, so no half-written message comes out.
  EXPECT_FALSE(codec().encode(Value(Array{1, std::make_shared<Object>()})));
  EXPECT_FALSE(codec().encode(Value("bad \xff utf-8")));
}

TEST(FlutterStandardMessageCodec, RejectsMalformedInputWithAnError) {
  // 100000 lists nested in one another, 2 bytes a level, around a null. A recursive decoder
  // without a depth limit could run out of stack here.
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 100000; ++i) {
    deep.push_back(12);
    deep.push_back(1);
  }
  deep.push_back(0);
  // The huge counts claim up to 4294967295 elements with almost no data behind them, so reserving
  // memory from the count alone would be costly. Valid values followed by extra bytes are refused
  // too.
  const std::vector<std::pair<const char*, Data>> cases = {
      {"empty", Data()},
      {"unknown tag", bytes({99})},
      {"large-int tag is not supported", bytes({5, 1, '1'})},
      {"truncated int32", bytes({3, 1, 0, 0})},
      {"truncated int64", bytes({4, 1, 0, 0, 0, 0, 0, 0})},
      {"truncated padding", bytes({6, 0, 0})},
      {"truncated double", bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"truncated string", bytes({7, 5, 'h'})},
      {"truncated size escape", bytes({7, 254, 5})},
      {"truncated uint32 size", bytes({7, 255, 1, 0})},
      {"invalid utf-8", bytes({7, 2, 0xc3, 0x28})},
      {"overlong utf-8", bytes({7, 2, 0xc0, 0xaf})},
      {"utf-16 surrogate", bytes({7, 3, 0xed, 0xa0, 0x80})},
      {"huge list count", bytes({12, 255, 0xff, 0xff, 0xff, 0xff, 0})},
      {"huge map count", bytes({13, 255, 0xff, 0xff, 0xff, 0xff, 0, 0})},
      {"map missing value", bytes({13, 1, 0})},
      {"huge typed list", bytes({11, 255, 0xff, 0xff, 0xff, 0x0f, 0, 0, 0})},
      {"typed list short", bytes({9, 2, 0, 0, 1, 0, 0, 0})},
      {"trailing byte", bytes({7, 1, 'a', 0})},
      {"trailing after null", bytes({0, 0})},
      {"nesting too deep", Data(deep)},
  };
  for (const auto& [name, input] : cases) {
    std::string why;
    EXPECT_FALSE(codec().decode(input, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

}  // namespace
}  // namespace phone
