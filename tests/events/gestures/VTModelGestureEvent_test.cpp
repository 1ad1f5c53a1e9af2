/*
 * Checks the gesture event as plain data: the entries it records for each type, and how it is
 * tracked, listed in a segment, archived, copied and described. No window or recognizer is
 * involved; gesture() fills an event by hand and each test changes the fields it is about. The
 * sink supplies the time a new event is stamped with, so tests that check times set sink->now
 * before they create one. The same sink collects what is tracked and holds the mask that filters
 * it.
 */
#include "src/events/gestures/VTModelGestureEvent.h"

#include <gtest/gtest.h>

#include "src/events/gestures/VTGestureRecognizerAdditions.h"
#include "src/session/VTRecordingSegment.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel::testing {
namespace {

using phone::Value;

// Keeps the dictionary's own order, so comparisons made with it check the position of the keys as
// well as their presence.
std::vector<std::string> keysOf(const phone::Dictionary& d) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k.string());
  return keys;
}

// Fills the fields that are recorded for each type. The coordinates have exact binary fractions,
// so they also compare equal after passing through single precision.
VTModelGestureEventRef gesture(const std::string& type) {
  auto e = std::make_shared<VTModelGestureEvent>();
  e->identifier = "0x1234";
  e->type = type;
  e->isFinal = true;
  e->numberOfTaps = 1;
  e->touches = {"0xa", "0xb"};
  e->locationInWindow = {10.5, 20.25};
  e->frame = phone::Rect(2, 4, 100, 50);
  return e;
}

class GestureEventTest : public SessionTest {};

TEST_F(GestureEventTest, CreationDefaults) {
  sink->now = 4321;
  VTModelGestureEvent e;
  EXPECT_EQ(e.timestamp(), 4321);
  // All bits set, which, like left and right together, is no single direction.
  EXPECT_EQ(e.direction, ~std::uint64_t{0});
  EXPECT_EQ(e.edge, 0u);
  EXPECT_EQ(e.eventType(), VTEventTypeGesture);
  // The value is a single bit because the type also serves as a position in the event mask.
  EXPECT_EQ(static_cast<std::uint64_t>(VTEventTypeGesture), 64u);
}

TEST_F(GestureEventTest, EntriesByType) {
  // A case without a setter has no entries of its own. The tail lists all the extra keys in order,
  // while values need only name those worth checking.
  struct Case {
    std::string type;
    std::function<void(VTModelGestureEvent&)> set;
    std::vector<std::string> tail;  // keys after the common ones
    std::vector<std::pair<std::string, Value>> values;
  };
  std::vector<Case> cases = {
      {"TAP", nullptr, {}, {}},
      {"LONG_PRESS", nullptr, {}, {}},
      {"PINCH",
       [](auto& e) {
         e.scale = 1.5;
         e.velocity = 0.25;
       },
       {"scale", "velocity"},
       {{"scale", Value(1.5)}, {"velocity", Value(0.25)}}},
      {"ROTATION",
       [](auto& e) {
         e.rotation = 0.75;
         e.velocity = 2.0;
       },
       {"init_rotation", "rotation", "velocity"},
       {{"init_rotation", Value(std::int64_t{0})}, {"rotation", Value(0.75)}, {"velocity", Value(2.0)}}},
      {"SWIPE", [](auto& e) { e.direction = 2; }, {"direction"}, {{"direction", Value("left")}}},
      {"SWIPE", [](auto& e) { e.direction = 8; }, {"direction"}, {{"direction", Value("down")}}},
      // Left and right together name no direction.
      {"SWIPE", [](auto& e) { e.direction = 3; }, {}, {}},
      {"PAN",
       [](auto& e) {
         // A velocity of 4.5 keeps its fraction, whereas the 123.9 of the next case is recorded as
         // the integer 123, cut off and not rounded to 124.
         e.velocity = 4.5;
         e.velocityVector = {4.5, 0};
       },
       {"velocity", "velocity_vector", "edge"},
       {{"velocity", Value(4.5)},
        {"velocity_vector", Value(phone::Dictionary{{"x", 4.5}, {"y", 0.0}})},
        {"edge", Value("none")}}},
      {"PAN",
       [](auto& e) { e.velocity = 123.9; },
       {"velocity", "velocity_vector", "edge"},
       {{"velocity", Value(std::int64_t{123})}}},
      {"EDGE_PAN",
       [](auto& e) { e.edge = 8; },
       {"velocity", "velocity_vector", "edge"},
       {{"edge", Value("right")}}},
      {"EDGE_PAN",
       [](auto& e) { e.edge = 3; },
       {"velocity", "velocity_vector", "edge"},
       {{"edge", Value("none")}}},
  };
  for (const auto& c : cases) {
    // The number of extra keys tells the swipe without a direction, 0, from those with one, 1.
    SCOPED_TRACE(c.type + " " + std::to_string(c.tail.size()));
    auto e = gesture(c.type);
    if (c.set) c.set(*e);
    phone::Dictionary d = e->gesturePropsDictionary();
    // Because whole lists are compared, an entry that belongs to another type fails the test just
    // as a missing one does. No name is set here, so no name key may appear either.
    std::vector<std::string> expected{"gesture_id", "type", "location", "frame",
                                      "is_final",   "taps", "touches"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(keysOf(d), expected);
    EXPECT_EQ(d.get("gesture_id"), Value("0x1234"));
    EXPECT_EQ(d.get("type"), Value(c.type));
    EXPECT_EQ(d.get("location"), Value(phone::Dictionary{{"x", 10.5}, {"y", 20.25}}));
    EXPECT_EQ(d.get("frame"), Value(phone::Dictionary{{"x", 2.0}, {"y", 4.0}, {"w", 100.0}, {"h", 50.0}}));
    EXPECT_EQ(d.get("is_final"), Value(true));
    EXPECT_EQ(d.get("taps"), Value(std::int64_t{1}));
    EXPECT_EQ(d.get("touches"), Value(phone::Array{Value("0xa"), Value("0xb")}));
    for (const auto& [k, v] : c.values) EXPECT_EQ(d.get(k), v) << k;
  }
}

TEST_F(GestureEventTest, NameFollowsTheIdentifierWhenPresent) {
  auto e = gesture("TAP");
  e->name = "likeButton";
  auto keys = keysOf(e->gesturePropsDictionary());
  ASSERT_GE(keys.size(), 3u);
  // Index 1 is directly after gesture_id; the entries that follow move back by one.
  EXPECT_EQ(keys[1], "name");
  EXPECT_EQ(e->gesturePropsDictionary().get("name"), Value("likeButton"));
}

TEST_F(GestureEventTest, RecordingDictionaryIsTheStubWithTheEntries) {
  sink->now = 1500;
  auto e = gesture("PINCH");
  e->scale = 2;
  // These are the event's own properties, recorded under props. The gesture's entries are expected
  // beside that key at the top level, not inside it.
  e->setEventProperties(phone::Dictionary{{"k", "v"}});
  phone::Dictionary d = e->eventRecordingDictionary();
  auto keys = keysOf(d);
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 3)),
            (std::vector<std::string>{"time", "id", "props"}));
  EXPECT_EQ(d.get("time"), Value(std::int64_t{1500}));
  EXPECT_EQ(d.get("scale"), Value(2.0));
  EXPECT_EQ(d.get("gesture_id"), Value("0x1234"));
}

TEST_F(GestureEventTest, TrackedOnlyToTheRecordingListAndFilteredByTheMask) {
  gesture("TAP")->trackEvent();
  EXPECT_EQ(sink->recorded.size(), 1u);
  EXPECT_TRUE(sink->analytics.empty());
  // Clears only the gesture bit, so other kinds of events would still pass; the second tap then
  // leaves the count at 1.
  sink->mask = ~std::uint64_t{VTEventTypeGesture};
  gesture("TAP")->trackEvent();
  EXPECT_EQ(sink->recorded.size(), 1u);
}

TEST_F(GestureEventTest, SegmentListsGesturesUnderTheirOwnKey) {
  auto settings = std::make_shared<VTModelSessionSettings>();
  settings->setRecordingOk(true);
  // The media time 1000/1000 puts the start of the segment at one second, so an event stamped 3500
  // ms is listed at 3500 - 1000 = 2500.
  auto segment = VTRecordingSegment::initWithSessionSettings(settings, phone::MediaTime::make(1000, 1000),
                                                             phone::Clock::shared().now(), 2);
  sink->now = 3500;
  auto e = gesture("PINCH");
  e->scale = 1.25;
  segment->addEvent(e);
  settle();
  ASSERT_EQ(segment->events().size(), 1u);
  phone::Dictionary data = segment->eventDataDictionary();
  const Value& list = data.get("gestures");
  ASSERT_TRUE(list.isArray());
  ASSERT_EQ(list.array().size(), 1u);
  EXPECT_EQ(list.array()[0]["gesture_id"], Value("0x1234"));
  EXPECT_EQ(list.array()[0]["scale"], Value(1.25));
  // Moved onto the segment's clock, which began a second into the session.
  EXPECT_EQ(list.array()[0]["time"], Value(std::int64_t{2500}));
}

TEST_F(GestureEventTest, ArchiveRoundTripReadsNumbersWithSinglePrecision) {
  auto e = gesture("SWIPE");
  e->name = "swiper";
  e->direction = 4;
  // These three belong to other gesture types. They are set to non-zero values so that the zero
  // scale read back shows the number was left out and not merely never set.
  e->velocity = 0.1;
  e->scale = 1.1;
  e->rotation = 0.3;
  // Neither number has an exact binary form, so its single-precision and double-precision values
  // differ and the exact comparisons below can tell which one was stored.
  e->locationInWindow = {1.1, 2.2};
  auto back = std::dynamic_pointer_cast<VTModelGestureEvent>(
      VTModelEvent::eventWithArchivedValue(e->archivedValue()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->eventID(), e->eventID());
  EXPECT_EQ(back->identifier, "0x1234");
  EXPECT_EQ(back->name, std::optional<std::string>("swiper"));
  EXPECT_EQ(back->type, "SWIPE");
  EXPECT_TRUE(back->isFinal);
  EXPECT_EQ(back->numberOfTaps, 1);
  EXPECT_EQ(back->touches, (std::vector<std::string>{"0xa", "0xb"}));
  EXPECT_EQ(back->direction, 4u);
  EXPECT_EQ(back->locationInWindow.x, static_cast<double>(1.1f));
  EXPECT_EQ(back->locationInWindow.y, static_cast<double>(2.2f));
  EXPECT_EQ(back->frame, phone::Rect(2, 4, 100, 50));
  // A swipe archives only its direction; the other kinds' numbers are not among its entries.
  EXPECT_EQ(back->scale, 0);

  // A second event is needed because a swipe does not archive the edge or the velocities.
  auto pan = gesture("EDGE_PAN");
  pan->edge = 2;
  pan->velocity = 3.3;
  pan->velocityVector = {3.3, 0};
  auto panBack = std::dynamic_pointer_cast<VTModelGestureEvent>(
      VTModelEvent::eventWithArchivedValue(pan->archivedValue()));
  ASSERT_TRUE(panBack);
  EXPECT_EQ(panBack->edge, 2u);
  EXPECT_EQ(panBack->velocity, static_cast<double>(3.3f));
  EXPECT_EQ(panBack->velocityVector.x, static_cast<double>(3.3f));
  // Goes through the restored event's own recording, so the archived bits 2 must still translate
  // to a name.
  EXPECT_EQ(panBack->eventRecordingDictionary().get("edge"), Value("left"));
}

// Sets state and lastPublishedUpdate, which no recorded entry carries, so a copy made from the
// recording dictionary alone would fail.
TEST_F(GestureEventTest, CopyCarriesEveryField) {
  auto e = gesture("ROTATION");
  e->state = 2;
  e->rotation = 0.5;
  e->velocity = 1.25;
  e->lastPublishedUpdate = 77.5;
  e->velocityVector = {3, 4};
  auto c = std::dynamic_pointer_cast<VTModelGestureEvent>(e->copy());
  ASSERT_TRUE(c);
  // The copy stands for the same event and keeps its ID; it does not count as a new one.
  EXPECT_EQ(c->eventID(), e->eventID());
  EXPECT_EQ(c->state, 2);
  EXPECT_EQ(c->rotation, 0.5);
  EXPECT_EQ(c->lastPublishedUpdate, 77.5);
  EXPECT_EQ(c->velocityVector, (phone::Point{3, 4}));
  EXPECT_EQ(c->eventRecordingDictionary().get("rotation"), Value(0.5));
}

TEST_F(GestureEventTest, DescriptionAndStateNames) {
  auto e = gesture("TAP");
  // State 3 is printed by name, and the unset name appears as (null) instead of being dropped from
  // the text.
  e->state = 3;
  std::string text = e->description();
  EXPECT_NE(text.find("identifier = 0x1234, name = (null), state = UIGestureRecognizerStateEnded"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("taps = 1"), std::string::npos);
  EXPECT_EQ(stringFromState(0), "UIGestureRecognizerStatePossible");
  EXPECT_EQ(stringFromState(5), "UIGestureRecognizerStateFailed");
  // Values outside the known states get a fallback text, so a description can be made from any
  // number.
  EXPECT_EQ(stringFromState(9), "Unknown");
}

}  // namespace
}  // namespace vistrel::testing
