/*
 * Covers a settings store kept in a property list file: saving and reloading, lenient conversions
 * between kinds, the shared standard instance, and recovery from a damaged file. Persistence is
 * checked by opening another instance on the same path, since the first could answer from memory.
 * Each test has its own temporary directory, and the test of the standard instance also has to put
 * shared state back.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace phone {
namespace {

TEST(UserDefaultsTest, ValuesPersistAcrossInstances) {
  TempDir tmp;
  // The Preferences directory does not exist yet, so saving has to create it.
  std::string path = tmp / "Preferences/app.plist";
  {
    UserDefaults d(path);
    d.setInteger(2, "VTApiManagerEndpointTypeDefaultsKey");
    d.setString("abc", "name");
    d.setBool(true, "flag");
    d.setDouble(1.5, "ratio");
    // Null inside an array has no property list form, so the value is refused and the key stays
    // unset.
    EXPECT_FALSE(d.setObject(Value(Array{Value()}), "bad"));
    EXPECT_TRUE(d.synchronize());
  }
  UserDefaults again(path);
  EXPECT_EQ(again.integerForKey("VTApiManagerEndpointTypeDefaultsKey"), 2);
  EXPECT_EQ(again.stringForKey("name"), "abc");
  EXPECT_TRUE(again.boolForKey("flag"));
  EXPECT_EQ(again.doubleForKey("ratio"), 1.5);
  EXPECT_TRUE(again.objectForKey("bad").isNull());
  again.removeObject("name");
  // Nothing calls synchronize after the removal, yet a new instance already sees it.
  EXPECT_FALSE(UserDefaults(path).stringForKey("name"));
}

TEST(UserDefaultsTest, ReadingsAreLenient) {
  TempDir tmp;
  UserDefaults d(tmp / "d.plist");
  struct Case {
    Value stored;
    std::int64_t integer;
    bool boolean;
    std::optional<std::string> text;
  };
  // "YES" is true but has no leading digits, so its integer is 0. The number 7 reads as text "7",
  // while a stored false has no text reading at all. 2.9 is cut to 2, not rounded.
  const Case cases[] = {
      {Value(), 0, false, std::nullopt},
      {Value("12"), 12, true, "12"},
      {Value("YES"), 0, true, "YES"},
      {Value("no"), 0, false, "no"},
      {Value(7), 7, true, "7"},
      {Value(false), 0, false, std::nullopt},
      {Value(Array{1}), 0, false, std::nullopt},
      {Value(2.9), 2, true, "2.9"},
  };
  for (const Case& c : cases) {
    d.setObject(c.stored, "k");
    EXPECT_EQ(d.integerForKey("k"), c.integer) << c.stored.description();
    EXPECT_EQ(d.boolForKey("k"), c.boolean) << c.stored.description();
    EXPECT_EQ(d.stringForKey("k"), c.text) << c.stored.description();
  }
  EXPECT_EQ(d.integerForKey("absent"), 0);
}

TEST(UserDefaultsTest, StandardLivesInTheContainer) {
  TempDir tmp;
  FileManager::defaultManager().setContainerRoot(tmp.path());
  // The root must be set before the reset, so that the next use of the standard instance picks up
  // the new directory.
  UserDefaults::resetStandard();
  UserDefaults::standard().setInteger(1, "k");
  EXPECT_EQ(UserDefaults::standard().path(),
            tmp.path() + "/Library/Preferences/" + Bundle::main().bundleIdentifier() + ".plist");
  EXPECT_TRUE(FileManager::defaultManager().fileExists(UserDefaults::standard().path()));
  // Dropping the instance forces the value below to come from the file.
  UserDefaults::resetStandard();
  EXPECT_EQ(UserDefaults::standard().integerForKey("k"), 1);
  // The directory is deleted when the test ends, so neither the instance nor the root may keep
  // pointing to it.
  UserDefaults::resetStandard();
  FileManager::defaultManager().setContainerRoot("");
}

TEST(UserDefaultsTest, DamagedFileStartsEmpty) {
  TempDir tmp;
  ASSERT_TRUE(
      FileManager::defaultManager().writeAtomically(tmp / "d.plist", std::string_view("<plist><dict>")));
  UserDefaults d(tmp / "d.plist");
  EXPECT_TRUE(d.objectForKey("x").isNull());
  // A file that could not be read must not block later saves; this write replaces it.
  d.setInteger(3, "x");
  EXPECT_EQ(UserDefaults(tmp / "d.plist").integerForKey("x"), 3);
}

}  // namespace
}  // namespace phone
