/*
 * Feeds simulated touches to gesture recognizers and checks the states they pass through. An
 * observer on "state" records the new values as integers, so a test can compare a whole gesture
 * with a short list; values such as translation or scale are collected by action blocks instead.
 * The numbers are those of UIGestureRecognizerState: 0 possible, 1 began, 2 changed, 3 ended, 5
 * failed. Observation starts in observe, before the touches are sent, and the fixture ends it in
 * TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "UIKitFixture.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UILongPressGestureRecognizer.h"
#include "platform/uikit/UIPanGestureRecognizer.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIRotationGestureRecognizer.h"
#include "platform/uikit/UIScreenEdgePanGestureRecognizer.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UISwipeGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "platform/uikit/UITouch.h"

using namespace phone;

namespace {

// Observes "state" the way the gesture tracker does: new, old, initial and prior, with a context.
class StateObserver : public Object, public KeyValueObserver {
  VT_RUNTIME_CLASS(StateObserver, Object)
 public:
  void observeValueForKeyPath(const std::string& keyPath, Object*, const Dictionary& change,
                              void* context) override {
    // The context tells this registration from others, so notifications for another key or
    // registration are ignored.
    if (keyPath != "state" || context != &kContext) return;
    // The prior option announces each change twice, once before it happens. Dropping the early
    // call leaves one entry for each change.
    if (change.get("notificationIsPrior").boolValue()) return;
    states.push_back(change.get("new").integerValue());
  }
  static int kContext;
  std::vector<std::int64_t> states;
};
// Only the address is used, as a unique context; the value is not read.
int StateObserver::kContext;

class Gestures : public UIKitFixture {
 protected:
  void SetUp() override {
    UIKitFixture::SetUp();
    target = std::make_shared<UIView>(Rect(0, 100, 390, 600));
    content()->addSubview(target);
  }
  // Because of the initial option, states already holds the current state when this returns, which
  // is why the expected lists begin with 0. The recognizer is kept as a raw pointer for TearDown,
  // so it must outlive the test body; being attached to target keeps it alive.
  std::shared_ptr<StateObserver> observe(UIGestureRecognizer& g) {
    auto o = std::make_shared<StateObserver>();
    addObserver(g, *o, "state",
                NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld |
                    NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionPrior,
                &StateObserver::kContext);
    observers.push_back({&g, o});
    return o;
  }
  void TearDown() override {
    // Observers are removed while target still holds the recognizers and before the base fixture
    // takes its own objects down.
    for (auto& [g, o] : observers) removeObserver(*g, *o, "state", &StateObserver::kContext);
    UIKitFixture::TearDown();
  }
  std::shared_ptr<UIView> target;
  std::vector<std::pair<UIGestureRecognizer*, std::shared_ptr<StateObserver>>> observers;
};

using States = std::vector<std::int64_t>;

}  // namespace

TEST_F(Gestures, TapRecognizesFromTouchesAndReturnsToPossible) {
  auto tap = std::make_shared<UITapGestureRecognizer>();
  target->addGestureRecognizer(tap);
  auto o = observe(*tap);
  user.tap(Point{200, 300});
  EXPECT_EQ(o->states, (States{0, 3, 0}));  // initial possible, ended, back to possible
  // A finger that wanders off is not a tap.
  user.drag(Point{100, 300}, Point{200, 300}, 0.2);
  // The drag adds 5 and 0 to the earlier entries: the tap fails once the finger has moved too far,
  // then becomes ready again.
  EXPECT_EQ(o->states, (States{0, 3, 0, 5, 0}));
}

TEST_F(Gestures, DoubleTapNeedsTwoQuickTapsAndTheTouchCarriesTheCount) {
  auto tap = std::make_shared<UITapGestureRecognizer>();
  tap->numberOfTapsRequired = 2;
  target->addGestureRecognizer(tap);
  auto o = observe(*tap);
  user.tap(Point{200, 300});
  user.wait(1.0);  // too slow for a double tap: fails
  EXPECT_EQ(o->states, (States{0, 5, 0}));
  user.tap(Point{200, 300}, 2);
  EXPECT_EQ(o->states, (States{0, 5, 0, 3, 0}));
}

TEST_F(Gestures, LongPressBeginsAfterItsDurationAndEndsOnLift) {
  auto press = std::make_shared<UILongPressGestureRecognizer>();
  target->addGestureRecognizer(press);
  auto o = observe(*press);
  user.longPress(Point{200, 300}, 0.8);
  // How many changed entries lie in the middle is not fixed, so only the ends are checked. The
  // shortest valid list is 0, 1, 3, 0.
  ASSERT_GE(o->states.size(), 4u);
  EXPECT_EQ(o->states[1], 1);
  EXPECT_EQ(o->states[o->states.size() - 2], 3);
  EXPECT_EQ(o->states.back(), 0);
  o->states.clear();
  user.tap(Point{200, 300});  // too short
  // The list was cleared after the initial entry had been recorded, so it starts with the failure
  // and not with 0.
  EXPECT_EQ(o->states, (States{5, 0}));
}

TEST_F(Gestures, PanReportsTranslationAndVelocity) {
  auto pan = std::make_shared<UIPanGestureRecognizer>();
  target->addGestureRecognizer(pan);
  auto o = observe(*pan);
  Point translation, velocity;
  // Keeps the values of the last movement; callbacks for the beginning and the end of the pan
  // leave them alone.
  pan->addAction([&](UIGestureRecognizer&) {
    if (pan->state() == UIGestureRecognizerState::Changed) {
      translation = pan->translationInView(target.get());
      velocity = pan->velocityInView(nullptr);
    }
  });
  user.drag(Point{100, 300}, Point{300, 300}, 0.5);
  EXPECT_EQ(o->states[1], 1);
  EXPECT_EQ(o->states[2], 2);
  EXPECT_EQ(o->states[o->states.size() - 2], 3);
  EXPECT_NEAR(translation.x, 200, 1);
  EXPECT_NEAR(translation.y, 0, 1e-9);
  EXPECT_NEAR(velocity.x, 400, 40);  // 200 points in half a second
}

TEST_F(Gestures, SwipeHonoursItsDirections) {
  auto left = std::make_shared<UISwipeGestureRecognizer>();
  left->direction = UISwipeGestureRecognizerDirectionLeft;
  target->addGestureRecognizer(left);
  auto o = observe(*left);
  user.swipe(Point{300, 300}, Point{100, 300});
  EXPECT_EQ(o->states, (States{0, 3, 0}));
  // The same path in the opposite direction, so only the direction can make it fail.
  user.swipe(Point{100, 300}, Point{300, 300});
  EXPECT_EQ(o->states, (States{0, 3, 0, 5, 0}));
}

TEST_F(Gestures, ScreenEdgePanStartsOnlyAtItsEdge) {
  auto edge = std::make_shared<UIScreenEdgePanGestureRecognizer>();
  edge->edges = UIRectEdgeLeft;
  target->addGestureRecognizer(edge);
  auto o = observe(*edge);
  // The target begins at x = 0, so this drag starts 200 points from its left edge, while the next
  // one starts 5 points from it.
  user.drag(Point{200, 300}, Point{350, 300});
  EXPECT_EQ(o->states, (States{0, 5, 0}));
  user.drag(Point{5, 300}, Point{200, 300});
  // The first drag left 0, 5, 0 in the list, so index 3 is the first state of the second drag.
  EXPECT_EQ(o->states[3], 1);
}

TEST_F(Gestures, PinchAndRotationFollowTwoFingersIndependently) {
  auto pinch = std::make_shared<UIPinchGestureRecognizer>();
  auto rotation = std::make_shared<UIRotationGestureRecognizer>();
  target->addGestureRecognizer(pinch);
  target->addGestureRecognizer(rotation);
  double scale = 0, angle = 0;
  pinch->addAction([&](UIGestureRecognizer&) { scale = pinch->scale(); });
  rotation->addAction([&](UIGestureRecognizer&) { angle = rotation->rotation(); });
  user.pinch(Point{200, 400}, 100, 200);
  EXPECT_NEAR(scale, 2.0, 0.01);
  // Both recognizers see both gestures, so each value is checked right after its own gesture,
  // before the other gesture can change it.
  user.rotate(Point{200, 400}, 60, 0.8);
  EXPECT_NEAR(angle, 0.8, 0.01);
}

TEST_F(Gestures, ScrollViewMovesItsContentWithItsOwnRecognizers) {
  auto scroll = std::make_shared<UIScrollView>(Rect(0, 100, 390, 400));
  scroll->setContentSize(Size{390, 2000});
  scroll->setMaximumZoomScale(3);
  content()->addSubview(scroll);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the class name begins with UIScrollView.
  EXPECT_EQ(scroll->panGestureRecognizer()->className().rfind("UIScrollView", 0), 0u);
  ASSERT_TRUE(scroll->pinchGestureRecognizer());
  EXPECT_EQ(scroll->pinchGestureRecognizer()->className().rfind("UIScrollView", 0), 0u);
  struct OffsetWatcher : Object, KeyValueObserver {
    void observeValueForKeyPath(const std::string& key, Object*, const Dictionary& change, void*) override {
      // Only notifications that carry a point as their new value are counted.
      if (key == "contentOffset" && pointFromValue(change.get("new"))) ++changes;
    }
    int changes = 0;
  };
  auto watcher = std::make_shared<OffsetWatcher>();
  addObserver(*scroll, *watcher, "contentOffset", NSKeyValueObservingOptionNew, nullptr);
  // The finger moves up, so the offset grows: -150 points of movement give an offset of +150.
  user.scroll(scroll, Point{0, -150});
  EXPECT_NEAR(scroll->contentOffset().y, 150, 1);
  EXPECT_GT(watcher->changes, 5);  // every step of the drag moved the content
  removeObserver(*scroll, *watcher, "contentOffset");
  // Never beyond the content.
  user.scroll(scroll, Point{0, 300});
  // From an offset of 150, pulling down by 300 would lead to -150, but the offset settles at 0.
  EXPECT_EQ(scroll->contentOffset().y, 0);
}

TEST_F(Gestures, SingleTapWaitsForTheDoubleTapItRequiresToFail) {
  auto single = std::make_shared<UITapGestureRecognizer>();
  auto twice = std::make_shared<UITapGestureRecognizer>();
  twice->numberOfTapsRequired = 2;
  // After one tap, twice still waits for a second one, and single is held back until twice fails.
  // That is why the first check below finds no single tap and the one after the wait does.
  single->requireGestureRecognizerToFail(twice);
  target->addGestureRecognizer(twice);
  target->addGestureRecognizer(single);
  int singles = 0, doubles = 0;
  // Adds 1 only for the ended state, so callbacks in other states do not count.
  single->addAction([&](UIGestureRecognizer& g) { singles += g.state() == UIGestureRecognizerState::Ended; });
  twice->addAction([&](UIGestureRecognizer& g) { doubles += g.state() == UIGestureRecognizerState::Ended; });
  user.tap(Point{200, 300});
  EXPECT_EQ(singles, 0);  // the double tap may still come
  user.wait(0.5);
  EXPECT_EQ(singles, 1);
  EXPECT_EQ(doubles, 0);
  user.tap(Point{200, 300}, 2);
  user.wait(0.5);
  // Still 1 from before: the double tap succeeded, so the single tap that depended on its failure
  // did not fire.
  EXPECT_EQ(singles, 1);
  EXPECT_EQ(doubles, 1);
  // A recognizer that was held back must also return to possible, or it could not take part in the
  // next touch.
  EXPECT_EQ(single->state(), UIGestureRecognizerState::Possible);
}
