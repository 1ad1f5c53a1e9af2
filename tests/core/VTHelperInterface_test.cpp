/*
 * Checks the helpers that answer questions about windows, view controllers, the device and the
 * application state. They read shared platform objects, so tests change those objects, compare the
 * answers and, for orientation and application state, put them back afterwards.
 */
#include <gtest/gtest.h>

#include "core/VTHelper.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/app/VTPlatformEnvironment.h"
#include "src/net/VTDeviceInfo.h"
#include "tests/support/CoreTestSupport.h"

using namespace vistrel;

namespace {

class Screen : public phone::UIViewController {
 public:
  // The reported name differs from the C++ class name, which shows that the hierarchy is built
  // from className().
  std::string className() const override { return "ScreenController"; }
};

class Child : public phone::UIViewController {
 public:
  std::string className() const override { return "ChildController"; }
};

}  // namespace

TEST(VTHelperInterface, MainWindowIsTheKeyWindow) {
  auto plain = std::make_shared<phone::UIWindow>(phone::Rect{{0, 0}, {100, 200}});
  // Visible but never made key, so being on screen is not enough to be chosen as the main window.
  plain->setHidden(false);
  auto key = std::make_shared<phone::UIWindow>(phone::Rect{{0, 0}, {390, 844}});
  key->makeKeyAndVisible();
  EXPECT_EQ(VTHelper::mainWindow(), key);
  auto size = VTHelper::mainWindowSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 390);
  EXPECT_TRUE(VTPlatformEnvironment().mainWindowHasPositiveSize());
  // Both windows are still visible now, yet neither is key. The helper must give null and not fall
  // back to one of them.
  key->resignKeyWindow();
  EXPECT_EQ(VTHelper::mainWindow(), nullptr);
  EXPECT_FALSE(VTPlatformEnvironment().mainWindowHasPositiveSize());
}

TEST(VTHelperInterface, ControllersOfAView) {
  auto parent = std::make_shared<Screen>();
  auto child = std::make_shared<Child>();
  parent->addChildViewController(child);
  auto label = std::make_shared<phone::UIView>();
  child->view()->addSubview(label);
  EXPECT_EQ(VTHelper::parentViewControllerForView(label), child);
  EXPECT_EQ(VTHelper::parentViewControllerForView(nullptr), nullptr);
  // The list starts at the controller itself and climbs to its parent.
  EXPECT_EQ(VTHelper::vcClassHierarchyForViewController(child),
            (std::vector<std::string>{"ChildController", "ScreenController"}));
  // A view is not a controller, and the answer is no value at all, not an empty list.
  EXPECT_EQ(VTHelper::vcClassHierarchyForViewController(label), std::nullopt);
}

TEST(VTHelperInterface, DeviceStringsAndNormalizedSize) {
  EXPECT_EQ(VTDeviceInfo::devicePlatform(), phone::UIDevice::currentDevice().model());
  EXPECT_EQ(VTDeviceInfo::deviceOsName(), phone::UIDevice::currentDevice().systemName());
  EXPECT_EQ(VTDeviceInfo::deviceOsVersion(), phone::UIDevice::currentDevice().systemVersion());
  phone::Rect screen = phone::UIScreen::mainScreen().bounds();
  // The screen bounds stay the same here; it is the device orientation that makes the helper swap
  // width and height.
  phone::UIDevice::currentDevice().setOrientation(phone::UIDeviceOrientation::LandscapeLeft);
  phone::Size s = VTHelper::deviceSizeNormalized();
  EXPECT_EQ(s.width, screen.size.height);
  EXPECT_EQ(s.height, screen.size.width);
  phone::UIDevice::currentDevice().setOrientation(phone::UIDeviceOrientation::Portrait);
  s = VTHelper::deviceSizeNormalized();
  EXPECT_EQ(s.width, screen.size.width);
}

TEST(VTHelperInterface, PlatformEnvironmentFollowsTheApplication) {
  VTPlatformEnvironment env;
  auto& app = phone::UIApplication::sharedApplication();
  app.becomeActive();
  EXPECT_EQ(env.applicationState(), VTEnvironment::ApplicationState::Active);
  app.enterBackground();
  EXPECT_EQ(env.applicationState(), VTEnvironment::ApplicationState::Background);
  // The application object is shared and may already have tasks running, so the count is compared
  // with this one and not with zero.
  std::size_t before = app.activeBackgroundTaskCount();
  std::uint64_t task = env.beginBackgroundTask([] {});
  EXPECT_NE(task, VTEnvironment::kInvalidBackgroundTask);
  EXPECT_EQ(app.activeBackgroundTaskCount(), before + 1);
  env.endBackgroundTask(task);
  EXPECT_EQ(app.activeBackgroundTaskCount(), before);
  // Brings the shared application back to the active state, so that tests run later do not start
  // in the background.
  app.enterForeground();
  app.becomeActive();
}
