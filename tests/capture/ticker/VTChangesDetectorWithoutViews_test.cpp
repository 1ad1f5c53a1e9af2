/*
 * Checks what the changes detector still notices when it was started without observing views. The
 * scenario runs in a child process, because the first call to start() settles the mode for good,
 * and reports its result through the exit code. Layout changes must go unnoticed, while size
 * transitions and window changes are still seen.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/Clock.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"
#include "platform/uikit/UIWindow.h"
#include "src/capture/VTChangesDetector.h"

namespace vistrel {
namespace {

// The first start decides for the process, so this runs in a fresh one.
void startWithoutViewObservation() {
  phone::Clock::useVirtual(phone::Date{1.7e9});
  auto window = std::make_shared<phone::UIWindow>();
  auto root = std::make_shared<phone::UIViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  VTChangesDetector::start(false);
  VTChangesDetector::start(true);  // too late: no effect
  auto view = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  window->addSubview(view);
  // Clears whatever adding the view and showing the window may have set, so the next check sees
  // the layout request alone.
  VTChangesDetector::resetHasChanged();
  view->setNeedsLayout();
  // Each check owns one bit, so the exit code names what failed: 9 would be 1 + 8, a noticed
  // layout and a missed transition. The largest sum, 63, fits an exit status.
  int failures = 0;
  if (VTChangesDetector::hasChanged()) failures |= 1;
  if (VTChangesDetector::observedCount(view.get()) != 0) failures |= 2;
  if (VTChangesDetector::isObservingViews()) failures |= 4;
  auto coordinator = std::make_shared<phone::UIViewControllerTransitionCoordinator>(0.3);
  root->viewWillTransitionToSize(phone::Size{844, 390}, coordinator);
  coordinator->runAnimations();
  if (!VTChangesDetector::isInTransition()) failures |= 8;
  coordinator->complete();
  if (VTChangesDetector::isInTransition()) failures |= 16;
  window->setHidden(true);
  if (!VTChangesDetector::hasChanged()) failures |= 32;  // window notifications still count
  // Ends the child at once, without running static destructors or exit handlers.
  std::_Exit(failures);
}

TEST(ChangesDetectorWithoutViewsTest, OnlyTransitionsAndWindowsAreWatched) {
  // This style starts the test program anew for the child instead of only forking, so no earlier
  // start() can have fixed the mode.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startWithoutViewObservation(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vistrel
