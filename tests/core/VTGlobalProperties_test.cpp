/*
 * Checks the property stores, one for each kind, both in memory and in the file behind them. A set
 * takes effect in memory at once and is written to an XML property list later, on the store's save
 * queue. Tests call unloadAllStores() to get the writes finished and the stores dropped, so that
 * the next propertiesOfKind() reads the file again. Each entry on disk is an array of the value
 * and its options.
 */
#include "core/VTGlobalProperties.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/CoreTestSupport.h"

using namespace vistrel;
using phone::Array;
using phone::Dictionary;
using phone::Value;

class VTGlobalPropertiesTest : public vistrel::testing::ControllerTest {};

TEST_F(VTGlobalPropertiesTest, ImmutabilityRefusesSettingButNotRemoving) {
  auto store = VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties);
  EXPECT_TRUE(store->setPropertyValue("first", "plan", VTPropertyOptionImmutable));
  EXPECT_FALSE(store->setPropertyValue("second", "plan", 0));
  EXPECT_EQ(store->getPropertyValueForName("plan"), Value("first"));
  // Removal drops the option together with the value, so the name is free again and can be set
  // twice in a row.
  store->removePropertyForName("plan");
  EXPECT_TRUE(store->setPropertyValue("third", "plan", 0));
  EXPECT_TRUE(store->setPropertyValue("fourth", "plan", 0));
  EXPECT_EQ(store->getPropertyValueForName("plan"), Value("fourth"));
  EXPECT_FALSE(store->setPropertyValue(Value(), "nothing", 0));
  EXPECT_TRUE(store->getPropertyValueForName("nothing").isNull());
  // Option 1 is the immutable one, yet clear() empties the store all the same: like removal, it
  // does not heed the lock.
  EXPECT_TRUE(store->setPropertyValue("x", "locked", 1));
  store->clear();
  EXPECT_TRUE(store->propertiesDictionary().empty());
}

TEST_F(VTGlobalPropertiesTest, ValuesAndOptionsSurviveARestart) {
  auto store = VTGlobalProperties::propertiesOfKind(VTSessionProperties);
  EXPECT_EQ(VTGlobalProperties::propertiesOfKind(VTSessionProperties), store);
  store->setPropertyValue("Ada", "name", 0);
  store->setPropertyValue(42, "age", VTPropertyOptionImmutable);
  store->setPropertyValue(Value(Array{1, "two"}), "list", 0);
  VTGlobalProperties::unloadAllStores();

  auto reloaded = VTGlobalProperties::propertiesOfKind(VTSessionProperties);
  EXPECT_NE(reloaded, store);
  EXPECT_EQ(reloaded->getPropertyValueForName("name"), Value("Ada"));
  EXPECT_EQ(reloaded->getPropertyValueForName("age"), Value(42));
  EXPECT_EQ(reloaded->optionsForName("age"), 1u);
  EXPECT_FALSE(reloaded->setPropertyValue(43, "age", 0));
  // Names come back from the file in the order they were first set.
  EXPECT_EQ(reloaded->propertiesDictionary().keys(), (std::vector<Value>{"name", "age", "list"}));
}

TEST_F(VTGlobalPropertiesTest, FileIsAnXmlPropertyListOfEntries) {
  auto store = VTGlobalProperties::propertiesOfKind(VTSettings);
  store->setPropertyValue("YES", "customRenderingMode", 0);
  for (int i = 0; i < 50; ++i) store->setPropertyValue(i, "counter", 0);  // last write wins on disk
  VTGlobalProperties::unloadAllStores();
  const std::string path = store->filePath();
  // Only the end of the path is compared, since the directory before it depends on where the test
  // runs.
  EXPECT_EQ(path.substr(path.size() - std::string("/props/vistrel-settings").size()),
            "/props/vistrel-settings");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("<plist"), std::string::npos);
  auto parsed = phone::PropertyList::readFile(path);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["customRenderingMode"], Value(Array{"YES", 0}));
  EXPECT_EQ((*parsed)["counter"], Value(Array{49, 0}));
  EXPECT_EQ(store->savedProperties(), *parsed);
}

TEST_F(VTGlobalPropertiesTest, UnwritableValueKeepsMemoryAndOldFile) {
  auto store = VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties);
  store->setPropertyValue("kept", "a", 0);
  // The first value must be on disk before the bad one is set. Otherwise both could join in a
  // single write, and its failure would lose "kept" as well.
  drain();
  // A property list allows only strings as dictionary keys, so the key 1 makes the whole write
  // fail. The value stays readable in memory, and the earlier file is left as it was.
  store->setPropertyValue(Value(Dictionary{{1, "non-string key"}}), "bad", 0);
  drain();
  EXPECT_FALSE(store->getPropertyValueForName("bad").isNull());
  VTGlobalProperties::unloadAllStores();
  auto reloaded = VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties);
  EXPECT_EQ(reloaded->getPropertyValueForName("a"), Value("kept"));
  EXPECT_TRUE(reloaded->getPropertyValueForName("bad").isNull());
}

TEST_F(VTGlobalPropertiesTest, DamagedFileStartsEmpty) {
  auto store = VTGlobalProperties::propertiesOfKind(VTUserIdentifier);
  store->setPropertyValue("u", "user-identifier", 0);
  VTGlobalProperties::unloadAllStores();
  // Written after unloading, so no pending save can replace the broken text. The temporary stream
  // closes at the end of the statement, before the file is read.
  std::ofstream(store->filePath()) << "<plist><dict><key>broken";
  EXPECT_TRUE(VTGlobalProperties::propertiesOfKind(VTUserIdentifier)->propertiesDictionary().empty());
}

TEST_F(VTGlobalPropertiesTest, SetsQueuedBehindAWriteJoinItAndTheLastContentsReachTheFile) {
  auto store = VTGlobalProperties::propertiesOfKind(VTSettings);
  const std::uint64_t before = store->writesMade();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Holds up the save queue so that the sets below pile up behind this task. The wait checks the
  // flag itself, so a notification sent before it begins is not missed, and the limit of 30 s
  // keeps a failed test from blocking the queue for good.
  store->saveQueue()->async([&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
  });
  // Fifty sets, a removal of a name that is not there and one more set come to 52 calls, and
  // together they must cost a single write.
  for (int i = 0; i < 50; ++i) store->setPropertyValue(i, "counter", 0);
  store->removePropertyForName("gone");
  store->setPropertyValue("late", "last", 0);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // The empty task runs after what was queued before it, so once this returns the joined write is
  // done and can be counted.
  store->saveQueue()->sync([] {});
  EXPECT_EQ(store->writesMade() - before, 1u);
  auto parsed = phone::PropertyList::readFile(store->filePath());
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["counter"], Value(Array{49, 0}));
  EXPECT_EQ((*parsed)["last"], Value(Array{"late", 0}));

  // A set after that write makes a write of its own.
  store->setPropertyValue(50, "counter", 0);
  VTGlobalProperties::unloadAllStores();
  EXPECT_EQ(store->writesMade() - before, 2u);
  EXPECT_EQ((*phone::PropertyList::readFile(store->filePath()))["counter"], Value(Array{50, 0}));
}
