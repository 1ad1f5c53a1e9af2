/*
 * Drives windows, containers, modals, alerts, rotation and application state through a simulated
 * user, and checks which controllers appear or disappear and when. Two hooks on UIViewController,
 * installed before the tests start, append to the shared g_log, which SetUp empties. Tests act,
 * let time pass with user.wait and then compare the log, so the position of each wait is part of
 * what is checked. The alert and rotation tests install further hooks that nothing here removes,
 * so their counters are static.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIKitFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIKitInternalControllers.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UITabBarController.h"

using namespace phone;

namespace {

// Shared by the appearance hooks and the alert hook. Order matters, as most tests compare the
// whole log.
std::vector<std::string> g_log;

// Records appearance through a replacement of the base class's methods, as a tracker does.
const bool kHooks = [] {
  // One pass per method: the same replacement is installed twice, differing only in the prefix it
  // logs.
  for (auto [name, tag] :
       {std::pair{"viewDidAppear:", "appear "}, std::pair{"viewDidDisappear:", "disappear "}}) {
    // The replacement outlives this loop, so it captures its own copy of the prefix.
    std::string t = tag;
    hookMethod<UIViewController::AppearanceSig>(
        class_getInstanceMethod(UIViewController::runtimeClass(), sel_registerName(name)),
        [t](const TypedImp<UIViewController::AppearanceSig>& previous, Object* self, bool animated) {
          // The earlier implementation runs first, so an entry means the controller has already
          // handled the event.
          previous(self, animated);
          auto* vc = static_cast<UIViewController*>(self);
          // A controller without a title is logged by class name. That is how the fixture's
          // untitled root shows up as "UIViewController" in the expectations below.
          g_log.push_back(t + (vc->title().empty() ? self->className() : vc->title()));
        });
  }
  return true;
}();

std::shared_ptr<UIViewController> named(const std::string& title) {
  auto vc = std::make_shared<UIViewController>();
  vc->setTitle(title);
  return vc;
}

class ViewControllers : public UIKitFixture {
 protected:
  // The log is cleared after the base set-up, so entries caused by showing the fixture's own
  // window don't leak into a test.
  void SetUp() override {
    UIKitFixture::SetUp();
    g_log.clear();
  }
};

using Log = std::vector<std::string>;

}  // namespace

TEST_F(ViewControllers, RootAppearsWhenTheWindowShowsAndDisappearsWhenHidden) {
  // A second window beside the fixture's, so the test controls the moment it first becomes
  // visible.
  auto w = std::make_shared<UIWindow>();
  w->setRootViewController(named("home"));
  user.wait(0.1);
  EXPECT_TRUE(g_log.empty());  // not visible yet
  w->makeKeyAndVisible();
  EXPECT_TRUE(g_log.empty());  // did-appear comes on the next turn of the main queue
  user.wait(0.01);
  EXPECT_EQ(g_log, (Log{"appear home"}));
  w->setHidden(true);
  // No wait comes before this check: hiding reports the disappearance at once, while showing
  // needed a turn of the queue.
  EXPECT_EQ(g_log, (Log{"appear home", "disappear home"}));
  // Gives key status back to the fixture's window, which w took over above.
  window->makeKeyWindow();
}

TEST_F(ViewControllers, NavigationShowsOnlyTheTopController) {
  auto a = named("a");
  auto nav = UINavigationController::withRootViewController(a);
  window->setRootViewController(nav);
  user.wait(0.1);
  // Replacing the root gives three entries: the old root leaves, then the container appears, then
  // its top controller.
  EXPECT_EQ(g_log, (Log{"disappear UIViewController", "appear UINavigationController", "appear a"}));
  g_log.clear();
  auto b = named("b");
  nav->pushViewController(b, true);
  // The covered controller disappears as soon as the push starts. The new one has to wait for the
  // end of the transition.
  EXPECT_EQ(g_log, (Log{"disappear a"}));
  user.wait(0.2);
  EXPECT_EQ(g_log.size(), 1u);  // an animated push finishes after its transition
  user.wait(0.2);
  // The two waits add up to 0.4 seconds: at 0.2 the log still held one entry, and by 0.4 the
  // transition is over.
  EXPECT_EQ(g_log, (Log{"disappear a", "appear b"}));
  EXPECT_EQ(b->navigationController(), nav);
  EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), "b");
  g_log.clear();
  nav->popViewControllerAnimated(false);
  // Without animation a short wait is enough for both entries, against the 0.4 seconds allowed for
  // the push.
  user.wait(0.01);
  EXPECT_EQ(g_log, (Log{"disappear b", "appear a"}));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(ViewControllers, TabsSwitchTheVisibleController) {
  auto tabs = std::make_shared<UITabBarController>();
  tabs->setViewControllers({named("one"), named("two")});
  window->setRootViewController(tabs);
  user.wait(0.1);
  // Drops the entries made by showing the tab controller, so what follows comes from the tap
  // alone.
  g_log.clear();
  user.tapView(tabs->tabBar()->buttons()[1]);
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  // The full comparison also proves that the container itself logs nothing when its selection
  // changes.
  EXPECT_EQ(g_log, (Log{"disappear one", "appear two"}));
}

TEST_F(ViewControllers, PresentingFullScreenCoversThePresenterUntilDismissed) {
  auto modal = named("modal");
  bool completed = false;
  root->presentViewController(modal, false, [&] { completed = true; });
  user.wait(0.01);
  EXPECT_TRUE(completed);
  EXPECT_EQ(root->presentedViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), root);
  // The presenter counts as gone while it is covered, although it is still the window's root.
  EXPECT_EQ(g_log, (Log{"disappear UIViewController", "appear modal"}));
  g_log.clear();
  // Dismissal is asked of the presented controller, yet it must also clear the link held by the
  // presenter, which the last check confirms.
  modal->dismissViewControllerAnimated(false);
  user.wait(0.01);
  EXPECT_EQ(g_log, (Log{"disappear modal", "appear UIViewController"}));
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(ViewControllers, AlertsShowInTheirOwnWindowAndRunTheChosenHandler) {
  // Static because the hook below refers to it and stays installed after this test returns.
  static int created = 0;
  // This is a class method, so it is looked up with class_getClassMethod rather than as an
  // instance method.
  hookMethod<UIAlertAction::ActionWithTitleSig>(
      class_getClassMethod(UIAlertAction::runtimeClass(), sel_registerName("actionWithTitle:style:handler:")),
      [](const TypedImp<UIAlertAction::ActionWithTitleSig>& previous, Object* self, const std::string& title,
         UIAlertActionStyle style, const UIAlertAction::Handler& handler) {
        ++created;
        // Wrap the host's handler, as a tracker does.
        UIAlertAction::Handler wrapped = [handler](const UIAlertActionRef& a) {
          g_log.push_back("picked " + a->title());
          // The handler may be empty: the Cancel action passes nullptr, and calling an empty
          // function object would throw.
          if (handler) handler(a);
        };
        return previous(self, title, style, wrapped);
      });
  auto alert = UIAlertController::alertControllerWithTitle("Delete?", "It cannot be undone.",
                                                           UIAlertControllerStyle::Alert);
  std::string ran;
  alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel, nullptr));
  alert->addAction(UIAlertAction::actionWithTitle("Delete", UIAlertActionStyle::Destructive,
                                                  [&](const UIAlertActionRef& a) { ran = a->title(); }));
  // Both actions were built through the replaced method, so wrapping happens at creation, before
  // the alert is shown.
  EXPECT_EQ(created, 2);
  root->presentViewController(alert, true);
  user.wait(0.4);
  auto visibleWindows = [] {
    std::vector<UIWindowRef> out;
    // Hidden windows may remain in the application's list, so they are filtered out before
    // counting.
    for (auto& w : UIApplication::sharedApplication().windows())
      if (!w->isHidden()) out.push_back(w);
    return out;
  };
  auto windows = visibleWindows();
  // Must stop the test on failure, because the next line reads the last element.
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows.back()->rootViewController()->className(), "UIApplicationRotationFollowingController");
  // The alert's window is in front but does not take key status from the fixture's window.
  EXPECT_EQ(UIApplication::sharedApplication().keyWindow(), window);
  g_log.clear();
  // Index 1 is "Delete", the second action added.
  user.tapView(alert->actionViews()[1]);
  EXPECT_EQ(ran, "Delete");
  // Searched for rather than compared whole, since appearance entries go to the same log.
  EXPECT_NE(std::find(g_log.begin(), g_log.end(), "picked Delete"), g_log.end());
  user.wait(0.4);
  EXPECT_FALSE(root->presentedViewController());
  // Once the dismissal has run, the alert's window no longer counts as visible and one window is
  // left.
  EXPECT_EQ(visibleWindows().size(), 1u);
}

TEST_F(ViewControllers, RotationRunsSizeTransitionsWithACoordinator) {
  struct Seen {
    int transitions = 0, alongside = 0, completed = 0;
    Size size;
  };
  // The hook outlives the test, so its counters can't be locals. The reset below starts a repeated
  // run from zero.
  static Seen seen;
  seen = Seen{};
  hookMethod<UIViewController::ViewWillTransitionToSizeSig>(
      class_getInstanceMethod(UIViewController::runtimeClass(),
                              sel_registerName("viewWillTransitionToSize:withTransitionCoordinator:")),
      [](const TypedImp<UIViewController::ViewWillTransitionToSizeSig>& previous, Object* self, Size size,
         const UIViewControllerTransitionCoordinatorRef& c) {
        previous(self, size, c);
        ++seen.transitions;
        seen.size = size;
        // Two callbacks are registered per transition, which lets the checks below tell the two
        // phases apart by count.
        c->animateAlongsideTransition([](const auto&) { ++seen.alongside; },
                                      [](const auto&) { ++seen.completed; });
      });
  std::vector<std::int64_t> orientations;
  auto token = NotificationCenter::defaultCenter().addObserver(
      UIApplicationDidChangeStatusBarOrientationNotification, nullptr, [&](const Notification&) {
        orientations.push_back(
            static_cast<std::int64_t>(UIApplication::sharedApplication().statusBarOrientation()));
      });
  UIApplication::sharedApplication().rotateToInterfaceOrientation(UIInterfaceOrientation::LandscapeRight);
  // At least one, because the hook sits on the base class and more than one controller may be told
  // of the rotation. Later counts are therefore compared with this one, not with a fixed number.
  EXPECT_GE(seen.transitions, 1);
  EXPECT_EQ(seen.size, (Size{844, 390}));
  EXPECT_EQ(seen.alongside, seen.transitions);
  // When the rotate call returns, the alongside blocks have run and the new bounds are in place,
  // but completions are still waiting.
  EXPECT_EQ(seen.completed, 0);
  EXPECT_EQ(UIScreen::mainScreen().bounds(), Rect(0, 0, 844, 390));
  EXPECT_EQ(window->bounds(), Rect(0, 0, 844, 390));
  EXPECT_EQ(root->view()->bounds(), Rect(0, 0, 844, 390));
  // LandscapeRight has the value 3. One entry means one notification, and its value shows that the
  // property had already changed when the observer ran.
  EXPECT_EQ(orientations, (std::vector<std::int64_t>{3}));
  user.wait(0.35);
  EXPECT_EQ(seen.completed, seen.transitions);
  // The observer writes to a local vector by reference, so it must be gone before the test
  // returns.
  NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ViewControllers, LifecycleNotificationsFollowTheApplicationState) {
  auto& app = UIApplication::sharedApplication();
  std::vector<std::string> names;
  std::vector<NotificationCenter::Token> tokens;
  for (const char* n :
       {UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
        UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification})
    tokens.push_back(NotificationCenter::defaultCenter().addObserver(
        n, nullptr, [&names](const Notification& note) { names.push_back(note.name); }));
  int expired = 0;
  auto task = app.beginBackgroundTaskWithExpirationHandler([&] { ++expired; });
  user.goToBackground();
  EXPECT_EQ(app.applicationState(), UIApplicationState::Background);
  // The background allowance starts at about 30 seconds, so the 31 second wait below is just
  // enough to use it up.
  EXPECT_NEAR(app.backgroundTimeRemaining(), 30, 0.1);
  user.wait(31);
  EXPECT_EQ(expired, 1);
  // The task is ended after its expiry handler ran. The handler here only counts and doesn't end
  // the task itself.
  app.endBackgroundTask(task);
  user.returnToForeground();
  EXPECT_EQ(app.applicationState(), UIApplicationState::Active);
  // Comparing the whole list checks the order and that each notification was posted once.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification}));
  // These observers hold a reference to the local names vector and must not outlive it.
  for (auto t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
}
