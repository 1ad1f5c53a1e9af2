/*
 * Checks that values survive being written as XML or binary property lists and read back, and that
 * unsupported values and broken bytes are turned down instead of causing a crash. One shared
 * sample value feeds both the round trip and the damage test, so a kind of value added to it is
 * exercised by both. The file tests work in a temporary directory, and a hand-built binary list
 * supplies a structure that refers to itself.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "TempDir.h"
#include "platform/foundation/FileManager.h"

namespace phone {
namespace {

Value sample() {
  return Value(Dictionary{{"name", "caf\xc3\xa9"},
                          {"count", 42},
                          {"negative", -7},
                          {"big", INT64_MAX},
                          {"ratio", 0.25},
                          {"on", true},
                          {"off", false},
                          {"bytes", Data{0, 1, 254, 255}},
                          {"when", Date{1'589'708'467.0}},
                          {"list", Array{1, "two", Array{}, Dictionary{}}},
                          {"nested", Dictionary{{"k", Dictionary{{"deeper", 3.5}}}}}});
}

// Binary property list "bplist00" whose only object is an array that contains itself.
Data cyclicBinary() {
  Data d = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 0x08};
  Data trailer(32, 0);
  trailer[6] = 1;    // offset size
  trailer[7] = 1;    // reference size
  trailer[15] = 1;   // one object
  // The eight header bytes and the two bytes of the array put the offset table at byte 10. Trailer
  // numbers are stored big-endian, so a small value goes into the last byte of its field.
  trailer[31] = 10;  // offset table at byte 10
  d.insert(d.end(), trailer.begin(), trailer.end());
  return d;
}

TEST(PropertyListTest, RoundTripsEveryKindInBothFormats) {
  for (auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
    std::optional<Data> bytes = PropertyList::serialize(sample(), format);
    ASSERT_TRUE(bytes);
    std::optional<Value> back = PropertyList::parse(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample());
    // Equality alone would miss a changed kind, because 1, 1.0 and true compare equal as values.
    EXPECT_TRUE((*back)["count"].isInteger());
    EXPECT_TRUE((*back)["ratio"].isDouble());
    EXPECT_TRUE((*back)["on"].isBoolean());
  }
  Data binary = *PropertyList::serialize(Value(Array{}), PropertyList::Format::Binary);
  EXPECT_EQ(std::string(binary.begin(), binary.begin() + 8), "bplist00");
}

TEST(PropertyListTest, BinaryKeepsMicroseconds) {
  // One date lies after 1970 and one before, so the sign is covered too. Near 1.7e9 seconds
  // neighbouring doubles are about 2.4e-7 apart, which leaves room for the 1e-6 tolerance.
  Value v(Array{Date{1'700'000'000.123456}, Date{-1'000'000.5}});
  std::optional<Value> back = PropertyList::parse(*PropertyList::serialize(v, PropertyList::Format::Binary));
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->at(0).date().secondsSince1970, 1'700'000'000.123456, 1e-6);
  EXPECT_NEAR(back->at(1).date().secondsSince1970, -1'000'000.5, 1e-6);
}

TEST(PropertyListTest, UnsupportedValuesFailWithoutWriting) {
  TempDir tmp;
  Dictionary intKey;
  intKey.set(Value(1), Value("x"));
  // In order: null at the top, null inside an array, a key that is not a string, an object with no
  // property list form, and a date some 31,700 years ahead.
  const Value bad[] = {Value(), Value(Array{1, Value()}), Value(intKey),
                       Value(Dictionary{{"o", Value(std::make_shared<Object>())}}), Value(Array{Date{1e12}})};
  for (const Value& v : bad) {
    std::string error;
    EXPECT_FALSE(PropertyList::isValid(v));
    EXPECT_FALSE(PropertyList::writeFile(v, tmp / "p.plist", PropertyList::Format::Xml, &error));
    EXPECT_FALSE(error.empty());
  }
  // Every attempt used this one path, so a single check after the loop covers them all.
  EXPECT_FALSE(FileManager::defaultManager().fileExists(tmp / "p.plist"));
}

TEST(PropertyListTest, FilesAreWrittenWholeAndReadBack) {
  TempDir tmp;
  std::string path = tmp / "store.plist";
  ASSERT_TRUE(PropertyList::writeFile(sample(), path));
  // The second list is much shorter than the first, so leftovers of the old content would show up
  // when reading back.
  ASSERT_TRUE(PropertyList::writeFile(Value(Dictionary{{"v", 2}}), path));
  std::optional<Value> back = PropertyList::readFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Value(Dictionary{{"v", 2}}));
  Data raw = *FileManager::defaultManager().contentsOfFile(path);
  std::string text(raw.begin(), raw.end());
  EXPECT_NE(text.find("<key>v</key>"), std::string::npos);
  std::string error;
  EXPECT_FALSE(PropertyList::readFile(tmp / "absent.plist", &error));
  EXPECT_FALSE(error.empty());
}

TEST(PropertyListTest, RejectsMalformedInput) {
  using namespace std::string_literals;  // keeps the NUL inside the key below
  const std::string bad[] = {
      "",
      "hello",
      "<?xml version=\"1.0\"?><plist><dict><key>a</key><null/></dict></plist>",
      "<?xml version=\"1.0\"?><plist><dict><key>a\0</key><true/></dict></plist>"s,
      "bplist00",
      "bplist00\xff\xff\xff",
  };
  for (const std::string& s : bad) {
    std::string error;
    EXPECT_FALSE(PropertyList::parse(Data(s.begin(), s.end()), &error)) << s;
    EXPECT_FALSE(error.empty()) << s;
  }
  // A parser that followed the reference without noticing the cycle would recurse until the stack
  // ran out.
  EXPECT_FALSE(PropertyList::parse(cyclicBinary()));
}

TEST(PropertyListTest, DamagedBinaryNeverCrashes) {
  Data good = *PropertyList::serialize(sample(), PropertyList::Format::Binary);
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Starts with no bytes at all and never reaches the full length, so each input is cut short.
  for (std::size_t cut = 0; cut < good.size(); cut += 3) {
    Data truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    PropertyList::parse(truncated);
  }
  for (int i = 0; i < 2000; ++i) {
    Data damaged = good;
    // The three writes may hit the same byte or store the value already there, so the result can
    // still be valid and no outcome is asserted.
    for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
    PropertyList::parse(damaged);  // any outcome but a crash
  }
}

}  // namespace
}  // namespace phone
