// Gestures through the SDK's own route: the window hook hands every touch event to touch recording,
// which passes the touches on to the gesture handler. A binary of its own, since the hooks stay in.
#include <gtest/gtest.h>

#include "events/gestures/GestureTestSupport.h"
#include "platform/uikit/UIPanGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "src/events/VTInterfaceHooks.h"
#include "src/events/VTModelTouchEvent.h"

namespace vistrel::testing {
namespace {

class TouchRouteTest : public GestureTest {
 protected:
  void SetUp() override {
    GestureTest::SetUp();
    forwardingTouches() = false;
    swizzleUIWindow();
  }
};

TEST_F(TouchRouteTest, TapReachesTheHandlerThroughTouchRecording) {
  auto tap = attach(std::make_shared<phone::UITapGestureRecognizer>());
  int actions = 0;
  tap->addAction([&](phone::UIGestureRecognizer&) { ++actions; });
  user.tap(center());
  auto events = gestures();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->type, "TAP");
  EXPECT_TRUE(events[0]->isFinal);
  EXPECT_EQ(actions, 1);
  // The touch recorded beside it is the gesture's touch.
  std::shared_ptr<VTModelTouchEvent> touch;
  for (const auto& e : sink->recorded)
    if (auto t = std::dynamic_pointer_cast<VTModelTouchEvent>(e)) touch = t;
  ASSERT_TRUE(touch);
  ASSERT_EQ(events[0]->touches.size(), 1u);
  EXPECT_EQ(touch->identifier, events[0]->touches[0]);
}

TEST_F(TouchRouteTest, PanEndsWithAFinalUpdate) {
  attach(std::make_shared<phone::UIPanGestureRecognizer>());
  phone::Point c = center();
  user.drag(c, phone::Point{c.x + 120, c.y}, 0.8);
  auto events = gestures();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()->type, "PAN");
  EXPECT_FALSE(events.front()->isFinal);
  EXPECT_TRUE(events.back()->isFinal);
}

}  // namespace
}  // namespace vistrel::testing
