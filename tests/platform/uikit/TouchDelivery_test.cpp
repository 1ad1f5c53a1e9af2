/*
 * Follows scripted touches from the window through hit testing to controls, their action targets
 * and gesture recognizers. Hooks on the window's sendEvent: and the control's
 * sendAction:to:forEvent: are installed once for the whole file and record into globals, which a
 * test must reset before it counts. ActionTarget keeps its own log of the calls that arrive, so
 * the hooks' view and the target's view of one tap can be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIKitFixture.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "platform/uikit/UITouch.h"

using namespace phone;

namespace {

// A host's action target, registering its action methods as hosts do.
class ActionTarget : public Object {
  VT_RUNTIME_CLASS(ActionTarget, Object)
 public:
  static void registerMethods(Class& cls) {
    cls.addMethod<&ActionTarget::tapped>("tapped:");
    cls.addMethod<&ActionTarget::tappedWithEvent>("tapped:event:");
    cls.addMethod<&ActionTarget::plain>("plain");
  }
  void tapped(const ObjectRef& sender) { log.push_back("tapped:" + sender->className()); }
  // Logs the phase of the first touch as a number, so the text shows at which stage of the tap the
  // action was sent. The event must carry at least one touch, since front() is taken unchecked.
  void tappedWithEvent(const ObjectRef&, const UIEventRef& event) {
    log.push_back("tapped:event:" + std::to_string(static_cast<int>(event->allTouches().front()->phase())));
  }
  void plain() { log.push_back("plain"); }
  std::vector<std::string> log;
};

struct SentAction {
  std::string action;
  std::int64_t phase;
};
std::vector<SentAction> g_sent;
int g_windowEvents = 0;

// The constant exists so that its initialiser runs the hook installation during static
// initialisation, ahead of the tests. These hooks are not taken off again and see the events and
// actions of every test here.
const bool kHooks = [] {
  hookMethod<UIWindow::SendEventSig>(
      class_getInstanceMethod(UIWindow::runtimeClass(), sel_registerName("sendEvent:")),
      [](const TypedImp<UIWindow::SendEventSig>& previous, Object* self, const UIEventRef& event) {
        // The original runs first in both hooks, so an event or action is recorded only after it
        // has been delivered.
        previous(self, event);
        ++g_windowEvents;
      });
  hookMethod<UIControl::SendActionSig>(
      class_getInstanceMethod(UIControl::runtimeClass(), sel_registerName("sendAction:to:forEvent:")),
      [](const TypedImp<UIControl::SendActionSig>& previous, Object* self, SEL action,
         const ObjectRef& target, const UIEventRef& event) {
        previous(self, action, target, event);
        // Stays -1 when an action is sent without an event or without touches, which cannot be
        // mistaken for the first phase, 0.
        std::int64_t phase = -1;
        if (event && !event->allTouches().empty())
          phase = static_cast<std::int64_t>(event->allTouches().front()->phase());
        g_sent.push_back({sel_getName(action), phase});
      });
  return true;
}();

class TouchDelivery : public UIKitFixture {};

}  // namespace

TEST_F(TouchDelivery, ButtonTapReachesTargetsThroughTheReplacedMethods) {
  auto button = std::make_shared<UIButton>(Rect(50, 200, 120, 44));
  button->setTitle("Go");
  content()->addSubview(button);
  auto target = std::make_shared<ActionTarget>();
  button->addTarget(target, sel_registerName("plain"), UIControlEventTouchDown);
  button->addTarget(target, sel_registerName("tapped:"), UIControlEventTouchUpInside);
  button->addTarget(target, sel_registerName("tapped:event:"), UIControlEventTouchUpInside);
  // Earlier tests may have left entries behind, because the hooks record throughout the run.
  g_sent.clear();
  g_windowEvents = 0;

  user.tapView(button);

  // The touch-down action comes first although all three share one target; the two touch-up
  // actions then follow in the order they were added.
  EXPECT_EQ(target->log, (std::vector<std::string>{"plain", "tapped:UIButton", "tapped:event:3"}));
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[0].action, "plain");
  EXPECT_EQ(g_sent[0].phase, 0);  // touch down: the touch has just begun
  EXPECT_EQ(g_sent[1].phase, 3);  // touch up inside: the touch ended
  EXPECT_EQ(g_windowEvents, 2);   // down and up, each through the window's sendEvent:
}

TEST_F(TouchDelivery, OneEventObjectCarriesEveryTouchWithViewWindowAndRecognizers) {
  auto view = std::make_shared<UIView>(Rect(0, 300, 390, 200));
  content()->addSubview(view);
  auto tap = std::make_shared<UITapGestureRecognizer>();
  view->addGestureRecognizer(tap);
  std::vector<UIEventRef> events;
  std::vector<UITouchRef> touches;
  // Record what the window hands out.
  auto token = hookMethod<UIWindow::SendEventSig>(
      class_getInstanceMethod(UIWindow::runtimeClass(), sel_registerName("sendEvent:")),
      [&](const TypedImp<UIWindow::SendEventSig>& previous, Object* self, const UIEventRef& event) {
        previous(self, event);
        events.push_back(event);
        for (auto& t : event->allTouches()) touches.push_back(t);
      });
  user.tap(Point{100, 400});
  user.tap(Point{300, 400});
  user.tap(Point{300, 400});
  // Three taps of one down and one up each give six events. With one touch per event, tap n owns
  // entries 2n and 2n + 1, counting from 0.
  ASSERT_EQ(events.size(), 6u);
  // A quick second tap at the same place counts as the second of a series.
  EXPECT_EQ(touches[2]->tapCount(), 1);
  EXPECT_EQ(touches[4]->tapCount(), 2);
  // The same event object is used again for later taps, so the vector holds repeated references
  // and not a history of states.
  EXPECT_EQ(events[0], events[3]);
  // One touch object per finger from down to up; a new one for the next tap.
  EXPECT_EQ(touches[0], touches[1]);
  EXPECT_NE(touches[1], touches[2]);
  EXPECT_EQ(touches[0]->view(), view);
  EXPECT_EQ(touches[0]->window(), window);
  ASSERT_EQ(touches[0]->gestureRecognizers().size(), 1u);
  EXPECT_EQ(touches[0]->gestureRecognizers()[0], tap);
  // The view starts at y 300, so window point (100, 400) becomes (100, 100) in it.
  Point inView = touches[0]->locationInView(view.get());
  EXPECT_NEAR(inView.x, 100, 1e-9);
  EXPECT_NEAR(inView.y, 100, 1e-9);
  // Put the original back for the other tests: hooks stack, so remove ours by restoring.
  method_setImplementation(class_getInstanceMethod(UIWindow::runtimeClass(), sel_registerName("sendEvent:")),
                           token);
}

TEST_F(TouchDelivery, TapRecognizerOnSuperviewLeavesControlTapsToTheControl) {
  auto sw = std::make_shared<UISwitch>(Rect(100, 200, 0, 0));
  content()->addSubview(sw);
  auto tap = std::make_shared<UITapGestureRecognizer>();
  int recognized = 0;
  tap->addAction([&](UIGestureRecognizer& g) {
    // Only the Ended state counts, so a call for another state would not inflate the number.
    if (g.state() == UIGestureRecognizerState::Ended) ++recognized;
  });
  content()->addGestureRecognizer(tap);
  user.tapView(sw);
  EXPECT_TRUE(sw->isOn());
  EXPECT_EQ(recognized, 0);
  // A tap on empty content must be recognized, which shows that the zero above came from the
  // switch taking the tap and not from an idle recognizer.
  user.tap(Point{300, 700});
  EXPECT_EQ(recognized, 1);
}

TEST_F(TouchDelivery, TouchesOnHiddenOrDisabledViewsGoToWhatIsBehind) {
  auto back = std::make_shared<UIView>(Rect(0, 100, 390, 300));
  // Both views have the same frame, and front is added last, so it lies on top and wins the hit
  // test until something rules it out.
  auto front = std::make_shared<UIView>(Rect(0, 100, 390, 300));
  content()->addSubview(back);
  content()->addSubview(front);
  Point p{50, 150};
  EXPECT_EQ(window->hitTest(p, nullptr), front);
  front->setHidden(true);
  EXPECT_EQ(window->hitTest(p, nullptr), back);
  // Each property is restored before the next one changes, so every check depends on a single
  // cause.
  front->setHidden(false);
  front->setUserInteractionEnabled(false);
  EXPECT_EQ(window->hitTest(p, nullptr), back);
  front->setUserInteractionEnabled(true);
  front->setAlpha(0);
  EXPECT_EQ(window->hitTest(p, nullptr), back);
}
