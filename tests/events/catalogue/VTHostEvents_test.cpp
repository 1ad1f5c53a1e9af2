/*
 * Drives the static calls a host app makes to report custom, timed and navigation events, and
 * checks what reaches the fixture's sink. Two clocks are moved by hand: sink->now stamps an event,
 * while phone::Clock measures durations. Timed events and entered screens are remembered between
 * calls, so a stop or an exit finds its start by id. The sink's active flag and mask decide
 * whether an event is recorded.
 */
#include "src/events/VTHostEvents.h"

#include <gtest/gtest.h>

#include "src/events/VTModelCustomEvent.h"
#include "src/events/VTModelVCEvent.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

class HostEventsTest : public testing::SessionTest {
 protected:
  // Null when nothing was recorded or when the last event is of another kind, so callers check the
  // count before using the result.
  std::shared_ptr<VTModelCustomEvent> lastCustom() {
    return sink->recorded.empty() ? nullptr
                                  : std::dynamic_pointer_cast<VTModelCustomEvent>(sink->recorded.back());
  }
};

TEST_F(HostEventsTest, TimedEventStopRecordsDurationAndMergedProperties) {
  sink->now = 100;
  // A number is accepted as a timed event's name and comes out as the text "42". Starting records
  // nothing; the event is made at the stop.
  std::string id =
      VTHostEvents::startTimedCustomEventWithName(42, phone::Dictionary{{"a", "start"}, {"b", "keep"}});
  EXPECT_TRUE(sink->recorded.empty());
  phone::Clock::shared().advance(2.5);
  // Only the timestamp comes from here. The duration comes from the clock: 2.5 s gives 2500 ms.
  sink->now = 2600;
  VTHostEvents::trackTimedCustomEventWithEventId(id, phone::Dictionary{{"a", "stop"}});
  ASSERT_EQ(sink->recorded.size(), 1u);
  ASSERT_EQ(sink->analytics.size(), 1u);
  auto e = lastCustom();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->eventName, "42");
  EXPECT_EQ(e->duration.value_or(-1), 2500);
  EXPECT_EQ(e->timestamp(), 2600);
  // Both calls gave "a" and the stop's value wins; "b", given only at the start, is kept.
  EXPECT_EQ(e->eventProperties().get("a"), phone::Value("stop"));
  EXPECT_EQ(e->eventProperties().get("b"), phone::Value("keep"));

  // A second stop, or an unknown id, records nothing.
  VTHostEvents::trackTimedCustomEventWithEventId(id, {});
  VTHostEvents::trackTimedCustomEventWithEventId("not-an-id", {});
  EXPECT_EQ(sink->recorded.size(), 1u);
}

TEST_F(HostEventsTest, CancelRecordsTheSameEventAsStop) {
  std::string id = VTHostEvents::startTimedCustomEventWithName("upload", {});
  phone::Clock::shared().advance(1.0);
  VTHostEvents::trackTimedCustomEventCancelWithEventId(id, "user gave up", {});
  ASSERT_EQ(sink->recorded.size(), 1u);
  auto rec = lastCustom()->eventRecordingDictionary();
  EXPECT_EQ(rec["name"], phone::Value("upload"));
  EXPECT_EQ(rec["duration"], phone::Value(1000));
  // The reason passed to the cancel does not reach the event's properties.
  EXPECT_EQ(rec.get("props").description().find("gave up"), std::string::npos);
  EXPECT_FALSE(VTHostEvents::isTimedEventRunning(id));
}

TEST_F(HostEventsTest, CustomEventsNeedANameAndASession) {
  VTHostEvents::trackCustomEventWithName("", {});
  // A plain custom event refuses a number as its name, unlike the timed start above.
  VTHostEvents::trackCustomEventWithName(7, {});
  sink->active = false;
  VTHostEvents::trackCustomEventWithName("purchase", {});
  EXPECT_TRUE(sink->recorded.empty());
  sink->active = true;
  VTHostEvents::trackCustomEventWithName("purchase", phone::Dictionary{{"price", 9.5}});
  ASSERT_EQ(sink->recorded.size(), 1u);
  // The number 9.5 arrives as text.
  EXPECT_EQ(lastCustom()->eventProperties().get("price"), phone::Value("9.5"));
  // Custom events obey the mask like every other kind.
  sink->mask = ~static_cast<std::uint64_t>(VTEventTypeCustom);
  VTHostEvents::trackCustomEventWithName("hidden", {});
  EXPECT_EQ(sink->recorded.size(), 1u);
}

TEST_F(HostEventsTest, NavigationEnterExitAndDurations) {
  VTHostEvents::trackNavigationEventWithControllerId("cart", "enter", true);
  phone::Clock::shared().advance(1.5);
  VTHostEvents::trackNavigationEventWithControllerId("cart", "exit", true);
  // "home" was never entered, so its exit has no duration.
  VTHostEvents::trackNavigationEventWithControllerId("home", "leave", true);  // any other word is an exit
  VTHostEvents::trackNavigationEventWithControllerId("", "enter", true);      // no screen to enter
  // Enter, exit and "leave" make three; the empty name adds none.
  ASSERT_EQ(sink->recorded.size(), 3u);
  auto enter = std::dynamic_pointer_cast<VTModelVCEvent>(sink->recorded[0]);
  auto exit = std::dynamic_pointer_cast<VTModelVCEvent>(sink->recorded[1]);
  auto other = std::dynamic_pointer_cast<VTModelVCEvent>(sink->recorded[2]);
  EXPECT_EQ(enter->type, VTModelVCEvent::Enter);
  EXPECT_FALSE(enter->duration);
  EXPECT_EQ(exit->duration.value_or(-1), 1500);
  EXPECT_EQ(other->type, VTModelVCEvent::Exit);
  EXPECT_FALSE(other->duration);
  EXPECT_EQ(exit->eventType(), VTEventTypeCustomNavigation);

  // Without a session the event is dropped but the table still changes.
  sink->active = false;
  VTHostEvents::trackNavigationEventWithControllerId("profile", "enter", true);
  sink->active = true;
  phone::Clock::shared().advance(0.25);
  VTHostEvents::trackNavigationEventWithControllerId("profile", "exit", true);
  // The exit is the fourth event, since the enter was dropped. It still measures 250 ms because
  // the enter had noted its time.
  ASSERT_EQ(sink->recorded.size(), 4u);
  EXPECT_EQ(std::dynamic_pointer_cast<VTModelVCEvent>(sink->recorded[3])->duration.value_or(-1), 250);
}

}  // namespace
}  // namespace vistrel
