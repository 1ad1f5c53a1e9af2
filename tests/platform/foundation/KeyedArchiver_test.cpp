/*
 * Archives object graphs into binary property lists and rebuilds them through decode functions
 * registered by class name. Encoding walks from the root value into each object's encodeWithCoder;
 * decoding finds the class name in the archive and calls the matching function, so registration
 * has to come first. The early tests use a full sample graph, the later ones build archives by
 * hand or damage the bytes. Two outcomes are kept apart throughout: a failed coder voids the whole
 * operation, while a decoder returning null only loses that one object.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <random>

#include "TempDir.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/PropertyList.h"

namespace phone {
namespace {

// Test object with fields for the typed encode and decode calls. Both sides must use the same
// keys, and it can be told to fail in either direction.
class Sample : public Object, public Coding {
 public:
  // This name is written to the archive and must equal the one passed to registerClass, or the
  // object cannot be decoded.
  std::string className() const override { return "TestSample"; }
  void encodeWithCoder(KeyedArchiver& c) const override {
    c.encodeObject(name, "name");
    c.encodeInteger(count, "count");
    c.encodeDouble(ratio, "ratio");
    c.encodeBool(flag, "flag");
    c.encodeObject(created, "created");
    c.encodeObject(props, "props");
    c.encodeRect(frame, "frame");
    c.encodeSize(size, "size");
    c.encodePoint(point, "point");
    c.encodeMediaTime(offset, "offset");
    c.encodeObject(children, "children");
    // Fails after the fields are already written, so a late failure must still void the archive.
    if (refuseToEncode) c.fail("refused");
  }
  static ObjectRef decode(KeyedUnarchiver& c) {
    // Typed reads give neutral values for absent fields, so presence has to be asked for
    // explicitly. Calling fail here makes the whole read fail.
    if (!c.containsValueForKey("count")) {
      c.fail("no count");
      return nullptr;
    }
    auto s = std::make_shared<Sample>();
    s->name = c.decodeObject("name");
    s->count = c.decodeInteger("count");
    s->ratio = c.decodeDouble("ratio");
    s->flag = c.decodeBool("flag");
    s->created = c.decodeObject("created");
    s->props = c.decodeObject("props");
    s->frame = c.decodeRect("frame");
    s->size = c.decodeSize("size");
    s->point = c.decodePoint("point");
    s->offset = c.decodeMediaTime("offset");
    s->children = c.decodeObject("children");
    // Returns null without calling fail: the object is declined and the rest of the archive
    // stands.
    if (s->name.string() == "reject me") return nullptr;
    return s;
  }

  // These hold any kind of value and start as null, so a field of an unexpected type is passed
  // through as it is.
  Value name, created, props, children;
  std::int64_t count = 0;
  double ratio = 0;
  bool flag = false;
  Rect frame;
  Size size;
  Point point;
  MediaTime offset;
  bool refuseToEncode = false;
};

// Does not implement Coding, so the archiver has no way to encode it.
class Opaque : public Object {};

class KeyedArchiverTest : public ::testing::Test {
 protected:
  // Runs once before the tests of this suite; without it no archive containing a Sample could be
  // read.
  static void SetUpTestSuite() { KeyedUnarchiver::registerClass("TestSample", &Sample::decode); }

  // Builds a new graph on every call, so a test may change its copy and compare with a fresh one.
  static std::shared_ptr<Sample> full() {
    auto child = std::make_shared<Sample>();
    child->name = "child";
    child->count = 2;
    auto s = std::make_shared<Sample>();
    s->name = "root";
    s->count = -42;
    s->ratio = 0.1;
    s->flag = true;
    s->created = Date{1'700'000'000.123456789};
    Dictionary anyKeys{{"k", Array{1, Value(), "x"}}};
    // Property list dictionaries have string keys only, yet the archive has to carry this integer
    // key too.
    anyKeys.set(Value(7), Value(Data{9, 8}));
    s->props = Value(anyKeys);
    s->frame = Rect(1.5, 2, 300, 400.25);
    s->size = Size{1080, 1920};
    s->point = Point{-3, 4};
    s->offset = MediaTime{1234, 1000};
    // The null entry must keep its place, so the array comes back with two elements.
    s->children = Value(Array{child, Value()});
    return s;
  }
};

TEST_F(KeyedArchiverTest, RoundTripsFieldsNestedObjectsAndGeometry) {
  std::optional<Data> data = KeyedArchiver::archivedData(Value(full()));
  ASSERT_TRUE(data);
  // These eight bytes open every binary property list of this version.
  EXPECT_EQ(std::string(data->begin(), data->begin() + 8), "bplist00");
  std::string error;
  auto back = KeyedUnarchiver::unarchiveObject<Sample>(*data, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->name, Value("root"));
  EXPECT_EQ(back->count, -42);
  EXPECT_EQ(back->ratio, 0.1);
  EXPECT_TRUE(back->flag);
  // Both sides use the same literal, so the double must survive unchanged, beyond whole
  // milliseconds.
  EXPECT_EQ(back->created.date(), Date{1'700'000'000.123456789});
  EXPECT_EQ(back->props, full()->props);
  EXPECT_EQ(back->frame, Rect(1.5, 2, 300, 400.25));
  EXPECT_EQ(back->size, (Size{1080, 1920}));
  EXPECT_EQ(back->point, (Point{-3, 4}));
  EXPECT_EQ(back->offset, (MediaTime{1234, 1000}));
  ASSERT_EQ(back->children.count(), 2u);
  auto child = back->children.at(0).objectAs<Sample>();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->count, 2);
  EXPECT_TRUE(back->children.at(1).isNull());
}

TEST_F(KeyedArchiverTest, TypedReadsOfAbsentOrMistypedFieldsAreNeutral) {
  auto s = std::make_shared<Sample>();
  s->name = 5;  // a number where a string is expected
  auto back = KeyedUnarchiver::unarchiveObject<Sample>(*KeyedArchiver::archivedData(Value(s)));
  ASSERT_TRUE(back);
  // decodeObject does not convert or check the type, so the number arrives as a number and the
  // decoder has to cope.
  EXPECT_TRUE(back->name.isInteger());
  EXPECT_TRUE(back->created.isNull());
  EXPECT_TRUE(back->children.isNull());
  EXPECT_EQ(back->frame, Rect());
  EXPECT_EQ(back->offset, (MediaTime{0, 0}));
}

TEST_F(KeyedArchiverTest, PlainValuesArchiveToo) {
  Value v(Array{1, 2.5, "s", Date{3}, Value(), Dictionary{{"a", true}}});
  // The root may be a plain value; no object with a coder is needed.
  std::optional<Value> back = KeyedUnarchiver::unarchive(*KeyedArchiver::archivedData(v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
}

TEST_F(KeyedArchiverTest, ArchivingFailsCleanly) {
  std::string error;
  EXPECT_FALSE(KeyedArchiver::archivedData(Value(Array{Value(std::make_shared<Opaque>())}), &error));
  EXPECT_NE(error.find("does not support"), std::string::npos);

  auto refusing = full();
  refusing->refuseToEncode = true;
  EXPECT_FALSE(KeyedArchiver::archivedData(Value(refusing)));

  auto cyclic = std::make_shared<Sample>();
  // The object contains itself through its array, so the archiver must notice it is already
  // encoding it or recurse without end.
  cyclic->children = Value(Array{cyclic});
  EXPECT_FALSE(KeyedArchiver::archivedData(Value(cyclic), &error));
  EXPECT_NE(error.find("cycle"), std::string::npos);
  cyclic->children = Value();  // break the reference cycle for the leak checker

  TempDir tmp;
  // The refused archive comes first, and the same path must then work for a good one.
  EXPECT_FALSE(KeyedArchiver::archiveToFile(Value(refusing), tmp / "a"));
  EXPECT_TRUE(KeyedArchiver::archiveToFile(Value(full()), tmp / "a"));
  EXPECT_TRUE(
      KeyedUnarchiver::unarchiveObject<Sample>(*FileManager::defaultManager().contentsOfFile(tmp / "a")));
  EXPECT_TRUE(KeyedUnarchiver::unarchiveFile(tmp / "a"));
  EXPECT_FALSE(KeyedUnarchiver::unarchiveFile(tmp / "missing"));
}

TEST_F(KeyedArchiverTest, ForeignOrUnknownArchivesFail) {
  std::string error;
  // A property list that is not an archive.
  Data plist = *PropertyList::serialize(Value(Dictionary{{"$root", 1}}), PropertyList::Format::Binary);
  // Has a root but lacks the archiver and version entries that mark an archive.
  EXPECT_FALSE(KeyedUnarchiver::unarchive(plist, &error));
  EXPECT_FALSE(KeyedUnarchiver::unarchive(Data{'{', '}'}, &error));
  EXPECT_FALSE(KeyedUnarchiver::unarchive(Data{}, &error));

  // A well-formed archive naming a class nobody registered.
  auto archiveOf = [](const Value& root) {
    // The header is always valid here, so a failure can only come from the root passed in.
    return *PropertyList::serialize(
        Value(Dictionary{{"$archiver", "PhoneKeyedArchive"}, {"$version", 1}, {"$root", root}}),
        PropertyList::Format::Binary);
  };
  EXPECT_FALSE(KeyedUnarchiver::unarchive(
      archiveOf(Value(Dictionary{{"$class", "Unregistered"}, {"fields", Dictionary{}}})), &error));
  EXPECT_NE(error.find("Unregistered"), std::string::npos);
  // A bare dictionary is not a valid node; in an archive it has to be tagged with a class.
  EXPECT_FALSE(KeyedUnarchiver::unarchive(archiveOf(Value(Dictionary{{"plain", 1}}))));
  // Keys without matching values must fail, not give a shorter dictionary.
  EXPECT_FALSE(KeyedUnarchiver::unarchive(
      archiveOf(Value(Dictionary{{"$class", "$dictionary"}, {"keys", Array{1}}}))));
  // A known class without its fields entry fails as well.
  EXPECT_FALSE(KeyedUnarchiver::unarchive(archiveOf(Value(Dictionary{{"$class", "TestSample"}}))));
  // The decoder refuses its fields: the whole read fails, even when nested.
  EXPECT_FALSE(KeyedUnarchiver::unarchive(archiveOf(
      Value(Array{Dictionary{{"$class", "TestSample"}, {"fields", Dictionary{{"name", "no count"}}}}}))));
  // The decoder declines the object: null in its place, the rest stands.
  std::optional<Value> declined = KeyedUnarchiver::unarchive(
      archiveOf(Value(Array{1, Dictionary{{"$class", "TestSample"},
                                          {"fields", Dictionary{{"count", 1}, {"name", "reject me"}}}}})));
  ASSERT_TRUE(declined);
  EXPECT_TRUE(declined->at(1).isNull());
  // The archive itself is fine, but its root is an integer and not a Sample.
  EXPECT_FALSE(KeyedUnarchiver::unarchiveObject<Sample>(archiveOf(Value(1)), &error));
}

TEST_F(KeyedArchiverTest, DamagedArchivesNeverCrashOrHandOutBrokenObjects) {
  Data good = *KeyedArchiver::archivedData(Value(full()));
  // Tries every proper prefix, from no bytes to one byte short. A binary property list ends in a
  // trailer that locates its contents, so any cut loses part of it.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    Data truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(KeyedUnarchiver::unarchive(truncated)) << cut;
  }
  // A fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    Data damaged = good;
    // Overwrites one to four bytes. A byte may happen to get its old value, so the archive can
    // stay readable.
    for (int k = 0; k < 1 + i % 4; ++k) damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
    auto back = KeyedUnarchiver::unarchiveObject<Sample>(damaged);
    // Either outcome is accepted; if an object does come back, its name must still be a usable
    // value.
    if (back) {
      EXPECT_TRUE(back->name.isNull() || back->name.isString() || back->name.isNumber());
    }
  }
}

}  // namespace
}  // namespace phone
