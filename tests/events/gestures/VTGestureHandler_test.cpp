#include "src/events/gestures/VTGestureHandler.h"

#include <gtest/gtest.h>

#include "events/gestures/GestureTestSupport.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "src/events/gestures/VTGestureRecognizerAdditions.h"

namespace vistrel::testing {
namespace {

using phone::Value;

TEST_F(GestureTest, SingleTapPublishesOneFinalTap) {
  auto tap = attach(std::make_shared<phone::UITapGestureRecognizer>());
  int actions = 0;
  tap->addAction([&](phone::UIGestureRecognizer&) { ++actions; });

  user.tap(center());

  auto events = gestures();
  ASSERT_EQ(events.size(), 1u);
  phone::Dictionary d = events[0]->eventRecordingDictionary();
  EXPECT_EQ(d.get("type"), Value("TAP"));
  EXPECT_EQ(d.get("taps"), Value(std::int64_t{1}));
  EXPECT_EQ(d.get("is_final"), Value(true));
  EXPECT_EQ(d.get("gesture_id"), Value(vtIdentifier(*tap)));
  EXPECT_EQ(d.get("touches").array().size(), 1u);
  // The host view sits at (20, 100) and is 300 x 400; the tap at its centre, all doubled.
  EXPECT_EQ(d.get("location"), Value(phone::Dictionary{{"x", 340.0}, {"y", 600.0}}));
  EXPECT_EQ(d.get("frame"), Value(phone::Dictionary{{"x", 40.0}, {"y", 200.0}, {"w", 600.0}, {"h", 800.0}}));
  EXPECT_EQ(actions, 1);
}

}  // namespace
}  // namespace vistrel::testing
