// The interface hooks on a live toolkit: a scripted user in a test host, events in the sink.

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/ScriptedUser.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/app/VistrelController.h"
#include "src/events/VTInterfaceHooks.h"
#include "src/events/VTModelKeyboardEvent.h"
#include "src/events/VTModelSelectorEvent.h"
#include "src/events/VTModelTouchEvent.h"
#include "src/events/VTModelVCEvent.h"
#include "src/events/hooks/VTHookSupport.h"
#include "src/events/trackers/VTTrackingSession.h"
#include "src/session/VTSession.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel::testing {
namespace {

// A host screen with the actions and delegate methods a host app would register.
class HostScreen : public phone::UIViewController {
  VT_RUNTIME_CLASS(HostScreen, phone::UIViewController)
 public:
  // The strings here are the names the tests pass to addTarget and send. The method behind a name
  // is found at run time, so a string that differs from the one used there would miss it.
  static void registerMethods(phone::Class& cls) {
    cls.addMethod<&HostScreen::buy>("buy:");
    cls.addMethod<&HostScreen::privateBuy>("_buy:");
    cls.addMethod<&HostScreen::done>("done");
    cls.addMethod<&HostScreen::edit>("edit:event:");
  }
  // Shares its counter with privateBuy, so a test that fires both actions expects 2 whether or not
  // the hooks recorded them.
  void buy(const phone::ObjectRef&) { ++buys; }
  void privateBuy(const phone::ObjectRef&) { ++buys; }
  void done() { ++dones; }
  void edit(const phone::ObjectRef&, const phone::UIEventRef&) { ++edits; }
  int buys = 0, dones = 0, edits = 0;
};

// Holds the row-selection method that one subclass overrides and the other merely inherits. The
// chosen rows collect in selected, which shows how many times this body ran and with which row.
class BaseListDelegate : public phone::Object {
  VT_RUNTIME_CLASS(BaseListDelegate, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addMethod<&BaseListDelegate::didSelect>("tableView:didSelectRowAtIndexPath:");
  }
  void didSelect(const phone::UITableViewRef&, const phone::NSIndexPath& path) {
    selected.push_back(path.row);
  }
  std::vector<std::int64_t> selected;
};

// Overrides the selection and calls its superclass's (replaced) implementation on the same object.
class ChildListDelegate : public BaseListDelegate {
  VT_RUNTIME_CLASS(ChildListDelegate, BaseListDelegate)
 public:
  static void registerMethods(phone::Class& cls) {
    // Registered under the same selector string as the base method although the C++ name differs.
    // The override therefore exists in the runtime's method table and not as a C++ virtual.
    cls.addMethod<&ChildListDelegate::didSelectChild>("tableView:didSelectRowAtIndexPath:");
  }
  void didSelectChild(const phone::UITableViewRef& table, const phone::NSIndexPath& path) {
    ++childCalls;
    // The class is passed as a fixed value and not read from the object, so the lookup starts
    // above ChildListDelegate. Starting from the object's own class would go wrong for a further
    // subclass, where the call would find this method again.
    phone::sendSuper<phone::UITableView::DidSelectRowSig>(
        this, ChildListDelegate::runtimeClass(),
        phone::sel_registerName("tableView:didSelectRowAtIndexPath:"), table, path);
  }
  int childCalls = 0;
};

// Adds no methods, so a selection sent to it runs the base implementation. It stands for a
// delegate whose defining class is not its own class.
class OtherListDelegate : public BaseListDelegate {
  VT_RUNTIME_CLASS(OtherListDelegate, BaseListDelegate)
};

// Runs a HostScreen in a visible window on virtual time, with an active session that the hooks can
// find. The tests drive it with user or by sending selectors, then read what reached sink.
class InterfaceHooksTest : public SessionTest {
 protected:
  // Factor from view points to recorded coordinates: a button at x 20 with width 120 is expected
  // at x 40 with width 240.
  static constexpr double kScale = 2.0;

  void SetUp() override {
    SessionTest::SetUp();
    // Touch times of earlier tests lie far behind: the rage-click history stays with the process.
    static double mediaStart = 1000.0;
    // Being static, the start grows with each test in the process: 101000 for the first, 201000
    // for the second. It must be raised before the virtual clock is set from it.
    mediaStart += 100000.0;
    phone::Clock::useVirtual(phone::Date{1.7e9}, mediaStart);
    VistrelController::sharedInstance();  // installs the hooks once
    session = std::make_shared<VTSession>();
    // The scale sits on the segment, so the session needs this segment as its active one before
    // touches and frames can be scaled.
    auto segment = std::make_shared<VTRecordingSegment>();
    segment->setVideoScaleRatio(kScale);
    session->setActiveRecordingSegment(segment);
    // The lambda holds its own shared pointer to the session, so the session lives until the
    // provider is replaced, even if the fixture's member is reset.
    VTTrackingSession::setProvider([s = session] { return s; });
    window = std::make_shared<phone::UIWindow>();
    screen = std::make_shared<HostScreen>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    // Gives the first appearance of the screen time to finish. Events recorded by then are dropped
    // below, so that the exact counts in the tests start from zero.
    user.wait(0.5);
    sink->recorded.clear();
    sink->analytics.clear();
  }

  // Lets pending work run while the session can still be found, then hides the window and drops
  // the provider with its session reference. The base class is torn down last, in reverse order of
  // SetUp.
  void TearDown() override {
    user.wait(1.0);
    window->setHidden(true);
    VTTrackingSession::setProvider(nullptr);
    SessionTest::TearDown();
  }

  // Picks the events of one type out of the sink in recording order. The dynamic cast also accepts
  // subclasses, so asking for selector events returns focus events too. It reads the recording
  // list and not the analytics list.
  template <class T>
  std::vector<std::shared_ptr<T>> recorded() const {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& e : sink->recorded)
      if (auto t = std::dynamic_pointer_cast<T>(e)) out.push_back(t);
    return out;
  }

  // Click events only (focus events are a subclass).
  std::vector<std::shared_ptr<VTModelSelectorEvent>> clicks() const {
    // Built anew on every call, so a test can call it again after further input and see the new
    // total.
    std::vector<std::shared_ptr<VTModelSelectorEvent>> out;
    for (auto& e : recorded<VTModelSelectorEvent>())
      if (e->type == VTModelSelectorEventTypeClick) out.push_back(e);
    return out;
  }

  phone::ScriptedUser user;
  std::shared_ptr<VTSession> session;
  phone::UIWindowRef window;
  std::shared_ptr<HostScreen> screen;
};

TEST_F(InterfaceHooksTest, TapRecordsOnePointAtTouchDownInVideoPixels) {
  // With scale 2, x is 100.5 * 2 = 201 and y is 200.25 * 2 = 400.5, which is expected as the whole
  // number 400.
  user.tap({100.5, 200.25});
  auto touches = recorded<VTModelTouchEvent>();
  ASSERT_EQ(touches.size(), 1u);
  EXPECT_EQ(touches[0]->x, 201);
  EXPECT_EQ(touches[0]->y, 400);
  EXPECT_FALSE(touches[0]->identifier.empty());
  // The controller's table of touches must be empty again once the finger is up; an entry left
  // behind would outlive its touch.
  EXPECT_TRUE(VistrelController::sharedInstance()->touchEventsDict().empty());
}

TEST_F(InterfaceHooksTest, MovingFingerIsThrottledByTimeAndDistance) {
  // 5 points per report at 60 reports a second: 30 points take 6 reports, 0.1 s about 6.
  const int finger = user.touchDown({50, 300});
  for (int i = 1; i <= 60; ++i) user.moveTo(finger, {50, 300.0 + 5 * i});
  user.lift(finger);
  // The touch down gives one point and 60 moves at about one point per 6 reports give about 10
  // more, so roughly 11. The range leaves room for where the time limit falls between reports.
  const auto n = recorded<VTModelTouchEvent>().size();
  EXPECT_GE(n, 8u);
  EXPECT_LE(n, 12u);
  sink->recorded.clear();
  // A fast finger (40 points a report) is recorded at every report.
  const int fast = user.touchDown({300, 100});
  for (int i = 1; i <= 10; ++i) user.moveTo(fast, {300, 100.0 + 40 * i});
  user.lift(fast);
  // One point for the touch down and one for each of the 10 moves. The lift adds none.
  EXPECT_EQ(recorded<VTModelTouchEvent>().size(), 11u);
}

TEST_F(InterfaceHooksTest, FourQuickTapsRaiseOneRageClick) {
  // Four taps span three intervals: 3 * 0.2 = 0.6 s must count as a rage click, while 3 * 0.3 =
  // 0.9 s must not.
  struct Case {
    double interval;
    std::size_t rageClicks;
  } cases[] = {{0.2, 1}, {0.3, 0}};
  for (const Case& c : cases) {
    sink->recorded.clear();
    // Separates the cases, so that taps of the previous one are too old to count towards the next.
    user.wait(2);
    for (int i = 0; i < 4; ++i) {
      // A tap lasts 0.05 s plus one report: lift to lift is the interval.
      user.tap({150, 400 + 30.0 * i});
      // The wait is what remains of the interval after the tap itself: for 0.2 it is 0.2 - 0.05 -
      // 0.0167, about 0.133 s.
      user.wait(c.interval - 0.05 - 1.0 / 60);
    }
    EXPECT_EQ(recorded<VTModelRageClickEvent>().size(), c.rageClicks) << c.interval;
  }
}

TEST_F(InterfaceHooksTest, ControlActionAtTouchEndIsOneClickAndTheHostActionRunsOnce) {
  auto button = std::make_shared<phone::UIButton>(phone::Rect(20, 100, 120, 44));
  screen->view()->addSubview(button);
  button->addTarget(screen, phone::sel_registerName("buy:"), phone::UIControlEventTouchUpInside);
  // The second button differs in the leading underscore of its selector, which the filter treats
  // as private. Its host action must still run, but without a click event.
  auto hidden = std::make_shared<phone::UIButton>(phone::Rect(20, 200, 120, 44));
  screen->view()->addSubview(hidden);
  hidden->addTarget(screen, phone::sel_registerName("_buy:"), phone::UIControlEventTouchUpInside);

  user.tapView(button);
  user.tapView(hidden);
  EXPECT_EQ(screen->buys, 2);
  auto events = clicks();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->selectorName, "buy:");
  EXPECT_EQ(events[0]->instanceClass, "UIButton");
  EXPECT_EQ(events[0]->vcClass, "HostScreen");
  // The frame is recorded in video pixels: x 20 * 2 = 40 and height 44 * 2 = 88.
  EXPECT_EQ(events[0]->viewFrame.origin.x, 40);
  EXPECT_EQ(events[0]->viewFrame.size.height, 88);
  // The analytics list receives the very same event object as the recording list, not a second
  // one.
  ASSERT_EQ(sink->analytics.size(), 1u);
  EXPECT_EQ(sink->analytics[0], events[0]);
}

// A sink that names its session for events (as the process's own sink does): the click takes its time and
// scale from that session and lands in both lists of its segment, still filtered by the sink.
TEST_F(InterfaceHooksTest, AClickTakesTimeScaleAndListsFromTheSinksSessionForEvents) {
  struct SessionForEventsSink : testing::RecordingSink {
    std::shared_ptr<VTSession> session;
    std::shared_ptr<VTSession> sessionForEvents() override { return session; }
  };
  auto own = std::make_shared<SessionForEventsSink>();
  own->session = session;
  own->now = 999999;  // the sink's own clock must not be asked
  // From here on the fixture's sink is no longer the shared one, so the checks below read the
  // segment and own instead of clicks().
  VTModelEventSink::setShared(own);
  // Without a provider the session can be reached only through the sink's sessionForEvents.
  VTTrackingSession::setProvider(nullptr);
  auto button = std::make_shared<phone::UIButton>(phone::Rect(20, 100, 120, 44));
  screen->view()->addSubview(button);
  button->addTarget(screen, phone::sel_registerName("buy:"), phone::UIControlEventTouchUpInside);
  session->currentSessionTimeMiliseconds();  // the session's clock starts
  user.wait(1.5);
  const std::int64_t before = session->currentSessionTimeMiliseconds();

  user.tapView(button);
  const std::int64_t after = session->currentSessionTimeMiliseconds();
  EXPECT_EQ(screen->buys, 1);
  auto segment = session->activeRecordingSegment();
  std::vector<std::shared_ptr<VTModelSelectorEvent>> inRecording, inAnalytics;
  // Other events of the tap, such as touches, may lie in the same list, so clicks are picked out
  // by type before they are counted.
  for (const auto& e : segment->events())
    if (auto c = std::dynamic_pointer_cast<VTModelSelectorEvent>(e)) inRecording.push_back(c);
  for (const auto& e : segment->analyticsEvents())
    if (auto c = std::dynamic_pointer_cast<VTModelSelectorEvent>(e)) inAnalytics.push_back(c);
  ASSERT_EQ(inRecording.size(), 1u);
  ASSERT_EQ(inAnalytics.size(), 1u);
  EXPECT_EQ(inRecording[0], inAnalytics[0]);
  const auto& click = inRecording[0];
  EXPECT_EQ(click->type, VTModelSelectorEventTypeClick);
  EXPECT_EQ(click->selectorName, "buy:");
  EXPECT_EQ(click->instanceClass, "UIButton");
  EXPECT_EQ(click->vcClass, "HostScreen");
  EXPECT_EQ(click->vcClassHierarchy, std::vector<std::string>{"HostScreen"});
  // The button's rectangle (20, 100, 120, 44) times the segment's scale of 2.
  EXPECT_EQ(click->viewFrame, phone::Rect(40, 200, 240, 88));
  EXPECT_GE(click->timestamp(), before);
  // The session has run for only a few seconds, so a time of 999999 taken from the sink's clock
  // would break this upper bound.
  EXPECT_LE(click->timestamp(), after);
  // The clock was started before the 1.5 s wait, so at least 1500 ms have passed. A lower value
  // would mean the first call did not start it.
  EXPECT_GE(before, 1500);
  // The click goes straight into the segment's lists and does not pass through the sink's own
  // recording call.
  for (const auto& e : own->recorded) EXPECT_FALSE(std::dynamic_pointer_cast<VTModelSelectorEvent>(e));

  // Clears the click bit alone and leaves the other event types enabled. The second tap must still
  // run the host action, while the segment keeps its single click.
  own->mask = ~static_cast<std::uint64_t>(VTEventTypeClick);
  user.tapView(button);
  EXPECT_EQ(screen->buys, 2);
  std::size_t clicksNow = 0;
  for (const auto& e : segment->events())
    clicksNow += std::dynamic_pointer_cast<VTModelSelectorEvent>(e) ? 1 : 0;
  EXPECT_EQ(clicksNow, 1u);
}

TEST_F(InterfaceHooksTest, TableSelectionsReportOnceAndReplaceTheDefiningClassOnce) {
  auto table = std::make_shared<phone::UITableView>(phone::Rect(0, 0, 375, 600));
  screen->view()->addSubview(table);
  auto child = std::make_shared<ChildListDelegate>();
  // Setting the delegate is the step that replaces its selection method, so it must come before
  // the check and the send below.
  table->setDelegate(child);
  auto sel = phone::sel_registerName("tableView:didSelectRowAtIndexPath:");
  EXPECT_TRUE(vt_is_selector_swizzled_in_class(ChildListDelegate::runtimeClass(), sel, false));

  using Sig = phone::UITableView::DidSelectRowSig;
  // The selector is sent to the delegate directly, without a tap on a row. The call runs the
  // child's method and, through sendSuper, the base method on the same object. Each body must run
  // once, and both together must yield one click.
  phone::send<Sig>(child.get(), sel, table, phone::NSIndexPath{0, 3});
  EXPECT_EQ(child->childCalls, 1);
  EXPECT_EQ(child->selected, std::vector<std::int64_t>{3});
  ASSERT_EQ(clicks().size(), 1u);
  EXPECT_EQ(clicks()[0]->selectorName, "tableView:didSelectRowAtIndexPath:");
  EXPECT_EQ(clicks()[0]->instanceClass, "UITableView");
  // The reported class is that of the receiving object, not of the superclass whose method also
  // ran.
  EXPECT_EQ(clicks()[0]->vcClass, "ChildListDelegate");

  // Another subclass that inherits the base method: the base class is replaced once and reports.
  auto other = std::make_shared<OtherListDelegate>();
  table->setDelegate(other);
  // This class has no selection method of its own, so the question is asked with true here, unlike
  // the false used for the child.
  EXPECT_TRUE(vt_is_selector_swizzled_in_class(OtherListDelegate::runtimeClass(), sel, true));
  phone::send<Sig>(other.get(), sel, table, phone::NSIndexPath{0, 1});
  EXPECT_EQ(other->selected, std::vector<std::int64_t>{1});
  // The first click is still in the sink, so the total of 2 means this selection added exactly
  // one.
  EXPECT_EQ(clicks().size(), 2u);
}

TEST_F(InterfaceHooksTest, BarButtonFormsRecordSenderClassOrTheItemClass) {
  auto withSender = phone::UIBarButtonItem::itemWithTitle("Edit", phone::UIBarButtonItemStyle::Plain, screen,
                                                          phone::sel_registerName("edit:event:"));
  // The action takes no arguments, so the call carries no sender to read a class from. The event
  // must name UIBarButtonItem all the same.
  auto bare = phone::UIBarButtonItem::itemWithTitle("Done", phone::UIBarButtonItemStyle::Plain, screen,
                                                    phone::sel_registerName("done"));
  // The item is passed as sender and the event is null, which the hook has to accept.
  phone::send<void(const phone::ObjectRef&, const phone::UIEventRef&)>(
      screen.get(), phone::sel_registerName("edit:event:"), withSender, nullptr);
  phone::send<void()>(screen.get(), phone::sel_registerName("done"));
  EXPECT_EQ(screen->edits, 1);
  EXPECT_EQ(screen->dones, 1);
  auto events = clicks();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->selectorName, "edit:event:");
  EXPECT_EQ(events[0]->instanceClass, "UIBarButtonItem");
  EXPECT_EQ(events[0]->vcClass, "HostScreen");
  EXPECT_EQ(events[1]->selectorName, "done");
  EXPECT_EQ(events[1]->instanceClass, "UIBarButtonItem");
}

TEST_F(InterfaceHooksTest, AlertActionRecordsItsIndexBeforeTheHostHandler) {
  auto alert =
      phone::UIAlertController::alertControllerWithTitle("Delete?", "", phone::UIAlertControllerStyle::Alert);
  // A start value that the handler would not produce. Reading 1 afterwards proves both that the
  // handler ran and that the click was already recorded at that moment.
  std::size_t eventsWhenHandled = 99;
  // Added first, so Cancel has index 0 and Delete index 1, which is where the expected name "[1]"
  // comes from.
  alert->addAction(
      phone::UIAlertAction::actionWithTitle("Cancel", phone::UIAlertActionStyle::Cancel, nullptr));
  alert->addAction(phone::UIAlertAction::actionWithTitle(
      "Delete", phone::UIAlertActionStyle::Destructive,
      [&](const phone::UIAlertActionRef&) { eventsWhenHandled = clicks().size(); }));
  // Presenting gives the alert a screen beneath it, and that screen's class is expected first in
  // the recorded hierarchy.
  screen->presentViewController(alert, false, nullptr);
  user.wait(0.5);
  sink->recorded.clear();
  const auto& action = alert->actions()[1];
  // Invokes the stored handler as the toolkit would on a choice. The recording step and the host's
  // closure both run inside this one call.
  action->handler()(action);
  EXPECT_EQ(eventsWhenHandled, 1u);
  ASSERT_EQ(clicks().size(), 1u);
  EXPECT_EQ(clicks()[0]->selectorName, "[1]");
  EXPECT_EQ(clicks()[0]->instanceClass, "UIAlertAction");
  EXPECT_EQ(clicks()[0]->vcClass, "UIAlertController");
  ASSERT_FALSE(clicks()[0]->vcClassHierarchy.empty());
  EXPECT_EQ(clicks()[0]->vcClassHierarchy[0], "HostScreen");
}

TEST_F(InterfaceHooksTest, ScreensEnterAndExitWithDurationsContainersIgnored) {
  auto nav = std::make_shared<phone::UINavigationController>();
  auto detail = std::make_shared<HostScreen>();
  auto appear = phone::sel_registerName("viewDidAppear:");
  auto disappear = phone::sel_registerName("viewDidDisappear:");
  using Sig = phone::UIViewController::AppearanceSig;
  // A navigation controller only contains other screens, so its appearance must leave no event.
  // The count of 2 below comes from the detail screen alone.
  phone::send<Sig>(nav.get(), appear, false);
  phone::send<Sig>(detail.get(), appear, true);
  // The duration is measured on this clock: 1.5 s between appearing and disappearing becomes 1500
  // ms. The sink's time is left unchanged.
  phone::Clock::shared().advance(1.5);
  phone::send<Sig>(detail.get(), disappear, true);
  auto screens = recorded<VTModelVCEvent>();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0]->type, VTModelVCEvent::Enter);
  EXPECT_EQ(screens[0]->vcClass, "HostScreen");
  EXPECT_EQ(screens[1]->type, VTModelVCEvent::Exit);
  EXPECT_EQ(screens[1]->duration, 1500);
}

TEST_F(InterfaceHooksTest, FocusAndKeyboard) {
  auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 300, 200, 40));
  screen->view()->addSubview(field);
  // The sink's time is set by hand before each focus change. Focus starts at 4000 and ends at
  // 4800, giving a duration of 800, and the 0.5 s added to the toolkit's clock plays no part in
  // it.
  sink->now = 4000;
  field->becomeFirstResponder();
  user.wait(0.3);
  sink->now = 4800;
  phone::Clock::shared().advance(0.5);
  field->resignFirstResponder();
  user.wait(0.5);
  // Focus events are included here as well, which is why at least two are expected. The first is
  // the click, named after the field's class.
  auto selectors = recorded<VTModelSelectorEvent>();
  ASSERT_GE(selectors.size(), 2u);
  EXPECT_EQ(selectors[0]->type, "click");
  EXPECT_EQ(selectors[0]->selectorName, "UITextField");
  auto focus = recorded<VTModelFocusEvent>();
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0]->timestamp(), 4000);
  EXPECT_EQ(focus[0]->duration, 800);

  auto keyboards = recorded<VTModelKeyboardEvent>();
  ASSERT_GE(keyboards.size(), 2u);
  EXPECT_EQ(keyboards.front()->type, "show");
  EXPECT_GT(keyboards.front()->frame.size.height, 0);
  EXPECT_EQ(keyboards.back()->type, "hide");
  // A hide event carries an empty frame, while the show event before it needs a real height.
  EXPECT_EQ(keyboards.back()->frame.size.width, 0);
  EXPECT_FALSE(VistrelController::sharedInstance()->isKeyboardShown());

  // A frame change while hidden records nothing.
  sink->recorded.clear();
  phone::NotificationCenter::defaultCenter().post(
      phone::UIKeyboardDidChangeFrameNotification, nullptr,
      phone::Dictionary{{phone::UIKeyboardFrameEndUserInfoKey, phone::valueWithRect({0, 500, 375, 300})}});
  EXPECT_TRUE(recorded<VTModelKeyboardEvent>().empty());
}

TEST_F(InterfaceHooksTest, TapsOnTheShownKeyboardAreNeitherRecordedNorCounted) {
  auto controller = VistrelController::sharedInstance();
  controller->setIsKeyboardShown(true);
  // Covers y from 500 to 812, so taps at y 600 and x from 100 to 160 fall inside. Both the flag
  // and the frame are set by hand, since no field has focus.
  controller->setCurrentKeyboardFrame(phone::Rect(0, 500, 375, 312));
  for (int i = 0; i < 4; ++i) {
    user.tap({100 + 20.0 * i, 600});
    user.wait(0.05);
  }
  // The controller is shared by the whole process, so its keyboard state must be put back or later
  // tests would lose their touches.
  controller->setIsKeyboardShown(false);
  controller->setCurrentKeyboardFrame(phone::Rect());
  EXPECT_TRUE(recorded<VTModelTouchEvent>().empty());
  EXPECT_TRUE(recorded<VTModelRageClickEvent>().empty());
}

TEST_F(InterfaceHooksTest, SessionStartRecordsTheRootAndTheTopScreen) {
  auto tabs = std::make_shared<phone::UITabBarController>();
  auto first = std::make_shared<HostScreen>();
  tabs->setViewControllers({first});
  window->setRootViewController(tabs);
  user.wait(0.3);
  auto sheet = std::make_shared<phone::UINavigationController>();
  // The sheet lies above the tab controller, so root and topmost screen differ and two events are
  // due. Both are containers, which the appearance hooks skip but the initial record must include.
  first->presentViewController(sheet, false, nullptr);
  user.wait(0.5);
  sink->recorded.clear();
  // A time that must not show up: the initial screens are stamped 0, the start of the session,
  // whatever the sink's clock says.
  sink->now = 777;
  recordInitialVCEvent();
  auto screens = recorded<VTModelVCEvent>();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0]->vcClass, "UITabBarController");
  EXPECT_EQ(screens[1]->vcClass, "UINavigationController");
  for (auto& e : screens) {
    EXPECT_EQ(e->timestamp(), 0);
    EXPECT_EQ(e->type, VTModelVCEvent::Enter);
  }
  // Puts the fixture's screen back, so the tab controller and its sheet are out of the window
  // before TearDown.
  window->setRootViewController(screen);
}

// The filter depends on nothing but its two strings, so no fixture is needed. Selector and class
// name face the same two tests: not empty, and no leading underscore.
TEST(SelectorFilter, RejectsEmptyAndPrivateNames) {
  EXPECT_TRUE(shouldRecordSelectorEventWithSelectorString("buy:", "UIButton"));
  EXPECT_FALSE(shouldRecordSelectorEventWithSelectorString("", "UIButton"));
  EXPECT_FALSE(shouldRecordSelectorEventWithSelectorString("buy:", ""));
  EXPECT_FALSE(shouldRecordSelectorEventWithSelectorString("_buy:", "UIButton"));
  EXPECT_FALSE(shouldRecordSelectorEventWithSelectorString("buy:", "_UIButton"));
}

}  // namespace
}  // namespace vistrel::testing
