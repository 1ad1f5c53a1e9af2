/*
 * Follows an event from creation through time normalisation, dictionaries and tracking to archive
 * and copy. Creation and tracking go through the shared sink, which supplies time, global
 * properties and the type filter, so tests steer events by changing the sink's fields. Two small
 * subclasses cover both ways back from an archive: one has a registered factory, the other must
 * return with its class name and recorded content alone.
 */
#include "src/core/VTModelEvent.h"

#include <gtest/gtest.h>

#include <set>

#include "src/core/VTHelper.h"

#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

using testing::SessionTest;

// A tracked subclass, the way the catalogue's classes are written.
class ClickLikeEvent : public VTModelEvent {
 public:
  std::string label;
  std::string className() const override { return "ClickLikeEvent"; }
  bool isKindOfClassNamed(std::string_view n) const override {
    return n == "ClickLikeEvent" || VTModelEvent::isKindOfClassNamed(n);
  }
  VTEventType eventType() const override { return VTEventTypeClick; }
  // Tracking is left to the subclass, which picks the lists it enters. Both calls are subject to
  // the sink's mask for eventType().
  void trackEvent() override {
    trackRecordingEvent();
    trackAnalyticsEvent();
  }
  // The base fields go in first and the subclass adds its own. initWithCoder must read the same
  // key, or the label is lost in an archive.
  void encodeWithCoder(phone::Dictionary& c) const override {
    VTModelEvent::encodeWithCoder(c);
    c.set("label", label);
  }
  void initWithCoder(const phone::Dictionary& c) override {
    VTModelEvent::initWithCoder(c);
    label = c.get("label").string();
  }
  std::shared_ptr<VTModelEvent> copy() const override {
    // The static cast holds because the base copy gets its object from makeInstance, overridden
    // below to build this class. A subclass without that override would make the cast invalid.
    auto c = std::static_pointer_cast<ClickLikeEvent>(VTModelEvent::copy());
    c->label = label;
    return c;
  }

 protected:
  std::shared_ptr<VTModelEvent> makeInstance() const override { return std::make_shared<ClickLikeEvent>(); }
};

class ModelEventTest : public SessionTest {};

// Keeps the dictionary's key order, so the comparisons below check the order of the keys as well
// as their presence.
std::vector<std::string> keysOf(const phone::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& k : d.keys()) out.push_back(k.string());
  return out;
}

TEST_F(ModelEventTest, CreationTakesIdentifierClockAndDate) {
  sink->now = 4321;
  auto e = VTModelEvent::create();
  EXPECT_EQ(e->eventID().size(), 10u);
  for (char c : e->eventID()) EXPECT_NE(VTHelper::identifierAlphabet().find(c), std::string::npos);
  EXPECT_EQ(e->timestamp(), 4321);
  // Exact equality requires that the clock does not move between creation and this read.
  EXPECT_EQ(e->creationDate(), phone::Clock::shared().now());
  EXPECT_FALSE(e->timestampNormalized());
  EXPECT_TRUE(e->eventProperties().empty());
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.insert(VTModelEvent::create()->eventID());
  EXPECT_EQ(ids.size(), 200u);
}

TEST_F(ModelEventTest, NormalisationHappensOnceAndTruncates) {
  struct Case {
    std::int64_t timestamp;
    phone::MediaTime offset;
    std::int64_t expected;
  };
  // Offsets are turned into whole milliseconds: 12345 / 10000 s is 1234.5 ms, cut to 1234, so 5000
  // becomes 3766. An offset beyond the timestamp gives a negative time, which is kept and not
  // clamped to 0.
  const Case cases[] = {
      {5000, phone::MediaTime::make(12345, 10000), 5000 - 1234},
      {4000, phone::MediaTime::make(6000, 1000), -2000},
      {7350, phone::MediaTime::make(5000, 1000), 2350},
  };
  for (const auto& c : cases) {
    auto e = VTModelEvent::create();
    e->setTimestamp(c.timestamp);
    e->normalizeTimestampWithOffsetTime(c.offset);
    // The second offset would take off another 999000 ms; the normalised flag makes the call do
    // nothing.
    e->normalizeTimestampWithOffsetTime(phone::MediaTime::make(999, 1));
    EXPECT_EQ(e->timestamp(), c.expected);
    EXPECT_TRUE(e->timestampNormalized());
  }
}

TEST_F(ModelEventTest, DictionariesAndPropertyMerge) {
  auto e = VTModelEvent::create();
  e->setTimestamp(77);
  e->setEventProperties(phone::Dictionary{{"a", 1}, {"shared", "mine"}});
  // The key "shared" exists on both sides to show which wins: the global value replaces the
  // event's own, while "a" and "g" do not collide.
  sink->global = phone::Dictionary{{"shared", "global"}, {"g", true}};

  phone::Dictionary analytics = e->eventAnalyticsDictionary();
  EXPECT_EQ(keysOf(analytics), (std::vector<std::string>{"time", "id", "props", "sourceType"}));
  EXPECT_EQ(analytics.get("time").integerValue(), 77);
  EXPECT_EQ(analytics.get("id").string(), e->eventID());
  EXPECT_EQ(analytics.get("sourceType").string(), "mobile");
  EXPECT_EQ(analytics.get("props")["shared"].string(), "global");
  EXPECT_EQ(analytics.get("props")["a"].integerValue(), 1);
  EXPECT_EQ(e->eventProperties().get("shared").string(), "global");  // the merge stays in the event

  EXPECT_EQ(keysOf(e->eventRecordingDictionary()), (std::vector<std::string>{"time", "id", "props"}));

  // No global properties: the event's own; a global value JSON cannot carry: no "props" at all.
  auto plain = VTModelEvent::create();
  sink->global = phone::Dictionary();
  EXPECT_TRUE(plain->eventRecordingDictionary().get("props").isDictionary());
  sink->global = phone::Dictionary{{"when", phone::Date{1}}};
  EXPECT_FALSE(plain->eventRecordingDictionary().contains("props"));
  sink->global = phone::Value();
  EXPECT_FALSE(plain->eventRecordingDictionary().contains("props"));
}

TEST_F(ModelEventTest, TrackingPassesTheFilterOnly) {
  auto e = std::make_shared<ClickLikeEvent>();
  e->trackEvent();
  EXPECT_EQ(sink->recorded.size(), 1u);
  EXPECT_EQ(sink->analytics.size(), 1u);
  // Switches off the click bit alone, so the second trackEvent must leave both lists at one entry.
  sink->mask = ~static_cast<std::uint64_t>(VTEventTypeClick);
  e->trackEvent();
  EXPECT_EQ(sink->recorded.size(), 1u);
  EXPECT_EQ(sink->analytics.size(), 1u);
  // The base class does not track at all.
  VTModelEvent::create()->trackEvent();
  EXPECT_EQ(sink->recorded.size(), 1u);
}

TEST_F(ModelEventTest, ArchiveAndCopyKeepClassAndValues) {
  // Links the archived class name to a factory for an empty object, which initWithCoder then
  // fills. The name must equal className(), since that is what the archive stores under "$class".
  VTModelEvent::registerArchivedClass("ClickLikeEvent", [] {
    auto e = std::make_shared<ClickLikeEvent>();
    return e;
  });
  auto e = std::make_shared<ClickLikeEvent>();
  e->label = "ok-button";
  e->setTimestamp(1234);
  // Takes off 1000 ms, so the archived timestamp is 1234 - 1000 = 234.
  e->normalizeTimestampWithOffsetTime(phone::MediaTime::make(1, 1));
  e->setEventProperties(phone::Dictionary{{"k", "v"}});
  phone::Value archived = e->archivedValue();
  EXPECT_EQ(archived["$class"].string(), "ClickLikeEvent");

  // A restored event that kept its creation time instead of the archived one would show 99999.
  sink->now = 99999;
  auto back = VTModelEvent::eventWithArchivedValue(archived);
  ASSERT_TRUE(back);
  auto click = std::dynamic_pointer_cast<ClickLikeEvent>(back);
  ASSERT_TRUE(click);
  EXPECT_EQ(click->label, "ok-button");
  EXPECT_EQ(back->eventID(), e->eventID());
  EXPECT_EQ(back->creationDate(), e->creationDate());
  EXPECT_EQ(back->timestamp(), 234);
  EXPECT_TRUE(back->timestampNormalized());
  EXPECT_EQ(back->eventProperties().get("k").string(), "v");
  // The normalised flag has to survive the archive. Without it this call would subtract again and
  // give 234 - 1000 = -766.
  back->normalizeTimestampWithOffsetTime(phone::MediaTime::make(1, 1));
  EXPECT_EQ(back->timestamp(), 234);

  auto copy = std::dynamic_pointer_cast<ClickLikeEvent>(e->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->label, "ok-button");
  EXPECT_EQ(copy->eventID(), e->eventID());
  EXPECT_EQ(copy->timestamp(), 234);
  // Emptying the copy's properties must not reach the original, so the two may not share one
  // dictionary.
  copy->setEventProperties(phone::Dictionary{});
  EXPECT_EQ(e->eventProperties().size(), 1u);

  // A bare unknown class name is not enough to rebuild an event, and a value that is no dictionary
  // is refused as well. Both give null.
  EXPECT_EQ(VTModelEvent::eventWithArchivedValue(phone::Dictionary{{"$class", "Unknown"}}), nullptr);
  EXPECT_EQ(VTModelEvent::eventWithArchivedValue(phone::Value(5)), nullptr);
  // Fields of the wrong type do not reject the archive: the text timestamp reads as 0 and the
  // number in place of properties as an empty dictionary.
  auto odd = VTModelEvent::eventWithArchivedValue(
      phone::Dictionary{{"$class", "VTModelEvent"}, {"timestamp", "x"}, {"eventProperties", 3}});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->timestamp(), 0);
  EXPECT_TRUE(odd->eventProperties().empty());
}

// A touch-event class that does not register for reading.
class UnregisteredTouch : public VTModelEvent {
 public:
  std::string className() const override { return "UnregisteredTouchEvent"; }
  bool isKindOfClassNamed(std::string_view n) const override {
    // Also answers to the touch event's name, so the test can check that this kinship survives
    // although no factory knows the class.
    return n == "UnregisteredTouchEvent" || n == "VTModelTouchEvent" || VTModelEvent::isKindOfClassNamed(n);
  }
  VTEventType eventType() const override { return VTEventTypeTouch; }
  phone::Dictionary eventRecordingDictionary() override {
    phone::Dictionary d = VTModelEvent::eventRecordingDictionary();
    // The value is added only here and not in encodeWithCoder, so it can come back only if the
    // archive keeps the recording dictionary itself.
    d.set("x", 12);
    return d;
  }
};

TEST_F(ModelEventTest, AnUnregisteredClassStillComesBackAsRecorded) {
  auto e = std::make_shared<UnregisteredTouch>();
  e->setTimestamp(500);
  auto back = VTModelEvent::eventWithArchivedValue(e->archivedValue());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->className(), "UnregisteredTouchEvent");
  EXPECT_TRUE(back->isKindOfClassNamed("VTModelTouchEvent"));
  // The restored event must still deny kinds it never had, and not say yes to every name.
  EXPECT_FALSE(back->isKindOfClassNamed("VTModelSelectorEvent"));
  EXPECT_EQ(back->eventType(), VTEventTypeTouch);
  EXPECT_EQ(back->eventRecordingDictionary(), e->eventRecordingDictionary());
  EXPECT_EQ(back->eventAnalyticsDictionary().get("sourceType").string(), "mobile");
  EXPECT_EQ(back->timestamp(), 500);
  // And again through a second archive and a copy.
  auto again = VTModelEvent::eventWithArchivedValue(back->archivedValue());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->eventRecordingDictionary().get("x").integerValue(), 12);
  EXPECT_EQ(again->copy()->eventRecordingDictionary().get("x").integerValue(), 12);
  EXPECT_EQ(again->copy()->className(), "UnregisteredTouchEvent");
}

}  // namespace
}  // namespace vistrel
