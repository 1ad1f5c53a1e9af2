/*
 * Runs the file manager against a temporary directory with its container placed below it and the
 * clock switched to virtual time. Each test gets a new fixture, so paths and files never carry
 * over from one test to the next. A test builds a small tree through the manager itself, then
 * reads it back through listings, contents and attributes. Failures are expected as false or empty
 * results, in some cases with an error text.
 */
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "TempDir.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"

namespace phone {
namespace {

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes virtual before anything is created, so directories get a known date that can
    // be compared exactly.
    Clock::useVirtual(Date{1'600'000'000});
    fm.setContainerRoot(tmp.path() + "/container");
  }
  // Declared before fm, so it is destroyed after it and the directory outlives the manager.
  TempDir tmp;
  FileManager fm;
};

TEST_F(FileManagerTest, StandardDirectoriesLiveInTheContainer) {
  EXPECT_EQ(fm.applicationSupportDirectory(), tmp.path() + "/container/Library/Application Support");
  EXPECT_EQ(fm.cachesDirectory(), tmp.path() + "/container/Library/Caches");
  EXPECT_EQ(fm.documentsDirectory(), tmp.path() + "/container/Documents");
  FileManager fresh;
  EXPECT_NE(fresh.containerRoot().find(Bundle::main().bundleIdentifier()), std::string::npos);
}

TEST_F(FileManagerTest, CreatesDirectoriesWithIntermediatesStampedWithClockDate) {
  std::string deep = fm.applicationSupportDirectory() + "/com.example/s/abc";
  // Fails because the parent directories do not exist yet; this has to come before the next call,
  // which creates them.
  EXPECT_FALSE(fm.createDirectory(deep, false));
  ASSERT_TRUE(fm.createDirectory(deep, true));
  EXPECT_TRUE(fm.createDirectory(deep, true));  // already there: fine
  bool isDir = false;
  EXPECT_TRUE(fm.fileExists(deep, &isDir));
  EXPECT_TRUE(isDir);
  EXPECT_EQ(fm.attributes(deep)->creationDate, Date{1'600'000'000});
  // The container root is created here only as an ancestor of deep, so intermediates must be
  // stamped too.
  EXPECT_EQ(fm.attributes(fm.containerRoot())->creationDate, Date{1'600'000'000});

  ASSERT_TRUE(fm.writeAtomically(tmp / "file", std::string_view("x")));
  std::string error;
  // A regular file stands where a parent directory is needed, so asking for intermediates does not
  // help.
  EXPECT_FALSE(fm.createDirectory(tmp / "file/sub", true, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(FileManagerTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
  std::string path = tmp / "data.bin";
  ASSERT_TRUE(fm.writeAtomically(path, std::string_view("first version")));
  // The second content is shorter, 3 bytes over 13, so any leftover of the first would show in the
  // comparison.
  ASSERT_TRUE(fm.writeAtomically(path, Data{1, 2, 3}));
  EXPECT_EQ(fm.contentsOfFile(path), (Data{1, 2, 3}));
  // The exact listing also shows that setting the container root in SetUp puts nothing on disk by
  // itself.
  EXPECT_EQ(fm.contentsOfDirectory(tmp.path()), std::vector<std::string>{"data.bin"});
  std::string error;
  EXPECT_FALSE(fm.writeAtomically(tmp / "missing/dir/file", std::string_view("x"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fm.contentsOfFile(tmp / "nope"));
  EXPECT_FALSE(fm.contentsOfFile(tmp.path()));  // a directory is not a file
}

TEST_F(FileManagerTest, BackupExclusionAndCreationDateAreKept) {
  std::string dir = tmp / "d";
  ASSERT_TRUE(fm.createDirectory(dir));
  EXPECT_FALSE(fm.isExcludedFromBackup(dir));
  EXPECT_TRUE(fm.setExcludedFromBackup(dir, true));
  EXPECT_TRUE(fm.isExcludedFromBackup(dir));
  EXPECT_TRUE(fm.setExcludedFromBackup(dir, false));
  EXPECT_FALSE(fm.isExcludedFromBackup(dir));
  EXPECT_FALSE(fm.setExcludedFromBackup(tmp / "absent", true));

  ASSERT_TRUE(fm.setCreationDate(dir, Date{12345}));
  EXPECT_EQ(fm.attributes(dir)->creationDate, Date{12345});
  // Set again after being cleared above, so the move has a flag to carry along; the date 12345
  // differs from the clock's, so a fresh stamp would be noticed.
  ASSERT_TRUE(fm.setExcludedFromBackup(dir, true));
  ASSERT_TRUE(fm.moveItem(dir, tmp / "moved"));
  EXPECT_TRUE(fm.isExcludedFromBackup(tmp / "moved"));
  EXPECT_EQ(fm.attributes(tmp / "moved")->creationDate, Date{12345});
}

TEST_F(FileManagerTest, ListsRecursivelyWithSizes) {
  ASSERT_TRUE(fm.createDirectory(tmp / "a/b"));
  ASSERT_TRUE(fm.writeAtomically(tmp / "a/one", std::string(5000, 'x')));
  ASSERT_TRUE(fm.writeAtomically(tmp / "a/b/two", std::string_view("yy")));
  auto all = fm.listRecursively(tmp / "a");
  ASSERT_TRUE(all);
  std::set<std::string> files;
  std::uint64_t allocated = 0, size = 0;
  for (const FileAttributes& f : *all) {
    // Skips directories so that their own sizes cannot disturb the sums.
    if (!f.isRegularFile) continue;
    files.insert(f.path.substr(tmp.path().size()));
    allocated += f.allocatedSize;
    size += f.size;
  }
  EXPECT_EQ(files, (std::set<std::string>{"/a/one", "/a/b/two"}));
  EXPECT_EQ(size, 5002u);
  // Disk space is usually handed out in whole blocks, so only the lower bound of 5000 + 2 bytes is
  // certain.
  EXPECT_GE(allocated, 5002u);
  EXPECT_EQ(fm.contentsOfDirectory(tmp / "a"), (std::vector<std::string>{"b", "one"}));
  EXPECT_FALSE(fm.listRecursively(tmp / "none"));
  EXPECT_FALSE(fm.contentsOfDirectory(tmp / "none"));
}

TEST_F(FileManagerTest, RemoveMoveCopyAndFreeSpace) {
  ASSERT_TRUE(fm.createDirectory(tmp / "x/y"));
  ASSERT_TRUE(fm.writeAtomically(tmp / "x/y/f", std::string_view("1")));
  ASSERT_TRUE(fm.copyItem(tmp / "x", tmp / "copy"));
  EXPECT_EQ(fm.contentsOfFile(tmp / "copy/y/f"), (Data{'1'}));
  // The refused move must also leave the source in place, since the removal below needs it.
  EXPECT_FALSE(fm.moveItem(tmp / "x", tmp / "copy"));  // never over an existing item
  ASSERT_TRUE(fm.removeItem(tmp / "x"));
  EXPECT_FALSE(fm.fileExists(tmp / "x"));
  EXPECT_FALSE(fm.removeItem(tmp / "x"));
  std::optional<std::uint64_t> free = fm.freeDiskSpace();  // documents directory does not exist yet
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
}

}  // namespace
}  // namespace phone
