/*
 * Plays scripted touches on a key window and checks the gesture events that arrive at the
 * recording sink, along with what the host's own recognizers saw. A test attaches a recognizer,
 * moves fingers through user, and reads the events back with gestures(), mostly as the
 * dictionaries that get recorded. The window delivers each touch as usual and only then passes it
 * to the gesture handler, so the recognizers have had it first. Events pile up in the sink for a
 * whole test, so the loops over cases clear it and detach their recognizer each round.
 */
#include "src/events/gestures/VTGestureHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include "events/gestures/GestureTestSupport.h"

#include "platform/uikit/UILongPressGestureRecognizer.h"
#include "platform/uikit/UIPanGestureRecognizer.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIRotationGestureRecognizer.h"
#include "platform/uikit/UIScreenEdgePanGestureRecognizer.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UISwipeGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "src/events/gestures/VTGestureRecognizerAdditions.h"

namespace vistrel::testing {
namespace {

using phone::Value;

TEST_F(GestureTest, SingleTapPublishesOneFinalTap) {
  auto tap = attach(std::make_shared<phone::UITapGestureRecognizer>());
  int actions = 0;
  // The host's own action has to fire as well, exactly once, so watching the tap must not swallow
  // or repeat it.
  tap->addAction([&](phone::UIGestureRecognizer&) { ++actions; });

  user.tap(center());

  // Read with no wait after the tap, so the event has to be out by the time user.tap returns.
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

std::vector<phone::Dictionary> dictionaries(const std::vector<VTModelGestureEventRef>& events) {
  std::vector<phone::Dictionary> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(e->eventRecordingDictionary());
  return out;
}

// Every update of one gesture: same identifier and type, only the last one final.
void expectOneGesture(const std::vector<phone::Dictionary>& ds, const std::string& type) {
  // Without this an empty list would pass, as the loop would check nothing. The assertion leaves
  // only this helper, not the calling test, so callers check the size themselves before they
  // index.
  ASSERT_FALSE(ds.empty());
  for (std::size_t i = 0; i < ds.size(); ++i) {
    EXPECT_EQ(ds[i].get("type"), Value(type)) << i;
    EXPECT_EQ(ds[i].get("gesture_id"), ds[0].get("gesture_id")) << i;
    // For three updates the expected flags are false, false, true, so a gesture that never ends or
    // ends twice fails here.
    EXPECT_EQ(ds[i].get("is_final"), Value(i + 1 == ds.size())) << i;
  }
}

TEST_F(GestureTest, TapCountsNameTheTap) {
  struct Case {
    int taps;
    const char* type;
  };
  // Two taps have a name of their own, while three fall under the general one; the exact count is
  // in the taps entry either way.
  for (const Case& c : {Case{2, "DOUBLE_TAP"}, Case{3, "MULTI_TAP"}}) {
    SCOPED_TRACE(c.type);
    sink->recorded.clear();
    auto tap = attach(std::make_shared<phone::UITapGestureRecognizer>());
    tap->numberOfTapsRequired = c.taps;
    user.tap(center(), c.taps);
    user.wait(0.5);
    auto ds = dictionaries(gestures());
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].get("type"), Value(c.type));
    EXPECT_EQ(ds[0].get("taps"), Value(std::int64_t{c.taps}));
    EXPECT_EQ(ds[0].get("is_final"), Value(true));
    // A recognizer left on the host would also hear the next round's taps and could add a second
    // event.
    host->removeGestureRecognizer(tap.get());
  }
}

TEST_F(GestureTest, FailedRecognizerPublishesNothing) {
  auto tap = attach(std::make_shared<phone::UITapGestureRecognizer>());
  // Only one of the two required taps follows, and the second of waiting leaves the recognizer
  // time to give up.
  tap->numberOfTapsRequired = 2;
  user.tap(center());
  user.wait(1.0);
  EXPECT_TRUE(gestures().empty());
}

TEST_F(GestureTest, LongPressBeganThenFinal) {
  attach(std::make_shared<phone::UILongPressGestureRecognizer>());
  user.longPress(center(), 1.0);
  auto ds = dictionaries(gestures());
  // At least the beginning and the end; how many updates come between is left open.
  ASSERT_GE(ds.size(), 2u);
  expectOneGesture(ds, "LONG_PRESS");
  EXPECT_FALSE(ds.back().contains("velocity"));
}

TEST_F(GestureTest, PanUpdatesAreThrottledAndEndFinal) {
  attach(std::make_shared<phone::UIPanGestureRecognizer>());
  phone::Point c = center();
  user.drag(phone::Point{c.x - 100, c.y}, phone::Point{c.x + 100, c.y - 50}, 1.2);
  auto events = gestures();
  auto ds = dictionaries(events);
  // Three are needed so that ds[1] below is neither the first update nor the final one.
  ASSERT_GE(ds.size(), 3u);
  expectOneGesture(ds, "PAN");
  // The final update is left out because the end of a gesture is published without waiting for the
  // 0.3 s interval.
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_GE(events[i]->lastPublishedUpdate - events[i - 1]->lastPublishedUpdate, 0.3 - 1e-9) << i;
  const phone::Dictionary& mid = ds[1];
  EXPECT_EQ(mid.get("edge"), Value("none"));
  // About 167 points per second to the right, doubled into video pixels, reported whole.
  ASSERT_TRUE(mid.get("velocity").isInteger());
  // The path is hypot(200, 50), about 206.2 points, in 1.2 s; doubled that is about 343.6 pixels
  // per second, and 40 either way allows for uneven steps.
  EXPECT_NEAR(static_cast<double>(mid.get("velocity").integerValue()), 2 * std::hypot(200.0, 50.0) / 1.2, 40);
  EXPECT_GT(mid.get("velocity_vector")["x"].doubleValue(), 0);
}

TEST_F(GestureTest, PanAtRestPublishesOnceAfterMovingRight) {
  auto pan = attach(std::make_shared<phone::UIPanGestureRecognizer>());
  phone::Point c = center();
  int f = user.touchDown(c);
  // Twelve moves of 4 points cover 48 points in 0.2 s, which is shorter than the 0.3 s publishing
  // interval.
  for (int i = 1; i <= 12; ++i) {
    user.wait(1.0 / 60);
    user.moveTo(f, phone::Point{c.x + 4.0 * i, c.y});
  }
  // Keeps reporting the same place for a second: the velocity falls to zero.
  for (int i = 0; i < 60; ++i) {
    user.wait(1.0 / 60);
    user.moveTo(f, phone::Point{c.x + 48, c.y});
  }
  // Counted before the finger lifts, so the lift can be shown to add the final event and nothing
  // else.
  auto before = gestures().size();
  user.lift(f);
  auto events = gestures();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_TRUE(events.back()->isFinal);
  // The start, possibly one while moving, exactly one when it came to rest.
  std::size_t resting = 0;
  // Stops before the final event, which may also carry a zero velocity and would be counted as a
  // second rest.
  for (std::size_t i = 0; i + 1 < events.size(); ++i)
    if (events[i]->velocityVector == phone::Point{}) ++resting;
  EXPECT_EQ(resting, 1u);
  // A second at rest holds several 0.3 s intervals, so this bound fails if each of them published
  // again.
  EXPECT_LE(before, 3u);
  (void)pan;
}

TEST_F(GestureTest, SwipeDirections) {
  struct Case {
    std::uint64_t allowed;
    std::optional<std::string> reported;
  };
  // The direction comes from what the recognizer allows, not from the path: the finger moves right
  // in both cases, yet a recognizer that allows left and right reports no direction at all.
  for (const Case& c :
       {Case{phone::UISwipeGestureRecognizerDirectionRight, "right"},
        Case{phone::UISwipeGestureRecognizerDirectionLeft | phone::UISwipeGestureRecognizerDirectionRight,
             std::nullopt}}) {
    sink->recorded.clear();
    auto swipe = attach(std::make_shared<phone::UISwipeGestureRecognizer>());
    swipe->direction = c.allowed;
    phone::Point p = center();
    user.swipe(phone::Point{p.x - 80, p.y}, phone::Point{p.x + 80, p.y});
    user.wait(0.2);
    auto ds = dictionaries(gestures());
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].get("type"), Value("SWIPE"));
    EXPECT_EQ(ds[0].get("is_final"), Value(true));
    if (c.reported)
      EXPECT_EQ(ds[0].get("direction"), Value(*c.reported));
    else
      EXPECT_FALSE(ds[0].contains("direction"));
    host->removeGestureRecognizer(swipe.get());
  }
}

TEST_F(GestureTest, PinchReportsScale) {
  attach(std::make_shared<phone::UIPinchGestureRecognizer>());
  // Spreading from 100 to 200 doubles the distance between the fingers, hence a final scale near
  // 2.0.
  user.pinch(center(), 100, 200, 0.9);
  auto ds = dictionaries(gestures());
  ASSERT_GE(ds.size(), 2u);
  expectOneGesture(ds, "PINCH");
  EXPECT_NEAR(ds.back().get("scale").doubleValue(), 2.0, 0.1);
  EXPECT_TRUE(ds.back().contains("velocity"));
  EXPECT_EQ(ds.back().get("touches").array().size(), 2u);
}

TEST_F(GestureTest, RotationReportsRadians) {
  attach(std::make_shared<phone::UIRotationGestureRecognizer>());
  user.rotate(center(), 60, 1.2, 0.9);
  auto ds = dictionaries(gestures());
  ASSERT_GE(ds.size(), 2u);
  expectOneGesture(ds, "ROTATION");
  // The starting angle is recorded as an integer zero, while the angle reached is a floating-point
  // number of radians.
  EXPECT_EQ(ds.back().get("init_rotation"), Value(std::int64_t{0}));
  EXPECT_NEAR(ds.back().get("rotation").doubleValue(), 1.2, 0.1);
  EXPECT_TRUE(ds.back().contains("velocity"));
}

TEST_F(GestureTest, ScreenEdgePanIsEdgePan) {
  auto edge = std::make_shared<phone::UIScreenEdgePanGestureRecognizer>();
  edge->edges = phone::UIRectEdgeLeft;
  // Goes on the root view because the drag starts at x = 3, left of the host view, which begins at
  // x = 20.
  root->view()->addGestureRecognizer(edge);
  phone::Point c = center();
  user.drag(phone::Point{3, c.y}, phone::Point{200, c.y}, 0.8);
  auto ds = dictionaries(gestures());
  ASSERT_GE(ds.size(), 2u);
  expectOneGesture(ds, "EDGE_PAN");
  for (const auto& d : ds) {
    EXPECT_TRUE(d.contains("velocity"));
    EXPECT_TRUE(d.contains("velocity_vector"));
    // Stays "none" in each update, although the recognizer itself is set to the left edge.
    EXPECT_EQ(d.get("edge"), Value("none"));
  }
  root->view()->removeGestureRecognizer(edge.get());
}

TEST_F(GestureTest, ScrollViewRecognizersAreNeverObserved) {
  auto scroll = std::make_shared<phone::UIScrollView>(phone::Rect(0, 0, 300, 400));
  scroll->setContentSize(phone::Size{300, 2000});
  host->addSubview(scroll);
  // A pan on the enclosing view gets the same touches, so the handler has a recognizer it may
  // observe right beside the one it must leave alone.
  auto hostPan = attach(std::make_shared<phone::UIPanGestureRecognizer>());
  EXPECT_FALSE(VTGestureHandler::isObservable(*scroll->panGestureRecognizer()));

  phone::Point c = center();
  int f = user.touchDown(c);
  // Moves up 150 points in half a second; the content is 2000 high in a 400 high view, so there is
  // room to scroll.
  for (int i = 1; i <= 30; ++i) {
    user.wait(1.0 / 60);
    user.moveTo(f, phone::Point{c.x, c.y - 5.0 * i});
  }
  // Checked while the finger is still down, since observation ends with the gesture and a later
  // check would pass regardless.
  EXPECT_FALSE(VTGestureHandler::isObserved(*scroll->panGestureRecognizer()));
  user.lift(f);
  user.wait(0.1);
  EXPECT_GT(scroll->contentOffset().y, 0.0);  // it still scrolls
  // The host's pan may publish or not, as the scroll view competes for the touch; what matters is
  // that no event bears another identifier.
  for (const auto& e : gestures()) EXPECT_EQ(e->identifier, vtIdentifier(*hostPan));
  scroll->removeFromSuperview();
}

TEST_F(GestureTest, TwoRecognizersOnOneTouchAreIndependent) {
  auto inner = attach(std::make_shared<phone::UITapGestureRecognizer>());
  auto outer = std::make_shared<phone::UITapGestureRecognizer>();
  root->view()->addGestureRecognizer(outer);
  user.tap(center());
  auto events = gestures();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0]->identifier, events[1]->identifier);
  // Compared as a set because the order in which the two taps publish is not part of the rule.
  std::set<std::string> ids{events[0]->identifier, events[1]->identifier};
  EXPECT_EQ(ids, (std::set<std::string>{vtIdentifier(*inner), vtIdentifier(*outer)}));
  root->view()->removeGestureRecognizer(outer.get());
}

// The host sees the same states and actions whether or not we watch.
TEST_F(GestureTest, HostRecognizersBehaveTheSameWhenObserved) {
  // Each run builds its own recognizers, so no state carries over from one to the other.
  auto run = [&](bool observe) {
    forwardingTouches() = observe;
    auto pan = std::make_shared<phone::UIPanGestureRecognizer>();
    auto tap = std::make_shared<phone::UITapGestureRecognizer>();
    std::vector<std::int64_t> seen;
    pan->addAction(
        [&](phone::UIGestureRecognizer& g) { seen.push_back(static_cast<std::int64_t>(g.state())); });
    // Tap states are shifted by 10 so that one list holds both recognizers' actions and also fixes
    // their order relative to each other.
    tap->addAction(
        [&](phone::UIGestureRecognizer& g) { seen.push_back(10 + static_cast<std::int64_t>(g.state())); });
    host->addGestureRecognizer(pan);
    host->addGestureRecognizer(tap);
    phone::Point c = center();
    user.drag(c, phone::Point{c.x + 90, c.y + 40}, 0.5);
    user.tap(c);
    user.wait(0.2);
    host->removeGestureRecognizer(pan.get());
    host->removeGestureRecognizer(tap.get());
    forwardingTouches() = true;
    return seen;
  };
  // The unobserved run must come first: the sink is not cleared between the runs, so events of an
  // observed one would break the emptiness check.
  auto plain = run(false);
  EXPECT_TRUE(gestures().empty());
  auto watched = run(true);
  EXPECT_FALSE(gestures().empty());
  EXPECT_EQ(plain, watched);
  ASSERT_FALSE(plain.empty());
  // 13 is 10 plus the ended state, 3, so the last action seen is the completed tap.
  EXPECT_EQ(plain.back(), 13);
}

}  // namespace
}  // namespace vistrel::testing
