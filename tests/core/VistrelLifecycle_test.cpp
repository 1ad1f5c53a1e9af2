// The controller driven by the platform's own application, window and reachability (only the server and
// the sessions are doubles).
#include <gtest/gtest.h>

#include "platform/network/SCNetworkReachability.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/CoreTestSupport.h"
#include "vistrel/Vistrel.h"

using namespace vistrel;
using namespace vistrel::testing;
using phone::Value;

class VistrelLifecycleTest : public ControllerTest {
 protected:
  // The base fixture is set up first and its environment is then replaced. Becoming active and
  // running the loop briefly lets each test start from an active, reachable application.
  void SetUp() override {
    ControllerTest::SetUp();
    VTEnvironment::setCurrent(nullptr);  // the platform's
    phone::SCNetworkReachability::setFlagsOverride(phone::kSCNetworkReachabilityFlagsReachable);
    app().becomeActive();
    run(0.01);
  }
  void TearDown() override {
    // The window goes before the base teardown, and the reachability override is lifted so that it
    // does not reach later tests.
    window_.reset();
    phone::SCNetworkReachability::setFlagsOverride(std::nullopt);
    ControllerTest::TearDown();
  }
  static phone::UIApplication& app() { return phone::UIApplication::sharedApplication(); }

  std::shared_ptr<phone::UIWindow> window_;
};

TEST_F(VistrelLifecycleTest, ForegroundPeriodIsOneSession) {
  Vistrel::setupAndStartRecordingWithKey(std::string("k"));
  EXPECT_TRUE(api->checks.empty());  // no window yet: waiting
  window_ = std::make_shared<phone::UIWindow>(phone::Rect{{0, 0}, {390, 844}});
  window_->makeKeyAndVisible();
  run(0.01);
  ASSERT_EQ(api->checks.size(), 1u);  // the window became key while active
  api->reply(checkReply("sid-9"));
  auto first = active();
  ASSERT_TRUE(first);

  app().resignActive();
  app().enterBackground();
  // Leaving the foreground is followed by loop, drain, loop, so that work queued on either side is
  // done before the session is checked as finished.
  run(0.01);
  drain();
  run(0.01);
  EXPECT_FALSE(controller->activeSession());
  EXPECT_EQ(first->finishes, 1);
  EXPECT_EQ(app().activeBackgroundTaskCount(), 1u);  // held until the session is handed over
  first->completeSend(true);
  run(0.01);
  EXPECT_EQ(app().activeBackgroundTaskCount(), 0u);

  app().enterForeground();
  app().becomeActive();
  run(0.01);
  // The list of checks is cumulative: one from the first foreground period and one from this
  // return, hence two.
  ASSERT_EQ(api->checks.size(), 2u);
  api->reply(checkReply());
  EXPECT_NE(active(), first);

  app().receiveMemoryWarning();
  run(0.01);
  EXPECT_TRUE(controller->hasBeenRecentMemoryWarning());
  // The memory warning flag expires by itself: it is set right after the warning and gone once two
  // more seconds have run.
  run(2.0);
  EXPECT_FALSE(controller->hasBeenRecentMemoryWarning());
}

TEST_F(VistrelLifecycleTest, OfflineMeansNoCheck) {
  // Zero flags lack the reachable bit, so a key, a visible window and the wish to record are still
  // not enough.
  phone::SCNetworkReachability::setFlagsOverride(0u);
  window_ = std::make_shared<phone::UIWindow>(phone::Rect{{0, 0}, {390, 844}});
  window_->makeKeyAndVisible();
  Vistrel::setupAndStartRecordingWithKey(std::string("k"));
  run(0.01);
  EXPECT_TRUE(api->checks.empty());
  EXPECT_FALSE(controller->activeSession());
  phone::SCNetworkReachability::setFlagsOverride(phone::kSCNetworkReachabilityFlagsReachable);
  // Connectivity alone is not asserted to trigger anything; the check is expected after the
  // application has gone inactive and active again.
  app().resignActive();
  app().becomeActive();
  run(0.01);
  EXPECT_EQ(api->checks.size(), 1u);
}
