/*
 * Checks how changes to the dashboard links reach the analytics and crash-reporting tools, using
 * fakes that append each call they receive to one shared log. A test wraps the fakes in
 * integrations, enables them through the shared handler, then changes a link on the controller or
 * signals a snapshot, and compares the log with the exact calls it expects. The log and the
 * handler outlive a single test, so the fixture empties the first before each test and disables
 * all integrations after it.
 */
#include <gtest/gtest.h>

#include "FakeTools.h"
#include "platform/foundation/NotificationCenter.h"
#include "src/integrations/VTAmplitudeIntegration.h"
#include "src/integrations/VTFirebaseAnalyticsIntegration.h"
#include "src/integrations/VTFirebaseCrashlyticsIntegration.h"
#include "src/integrations/VTHeapIntegration.h"
#include "src/integrations/VTIntegrationsHandler.h"
#include "src/integrations/VTMixpanelIntegration.h"
#include "tests/support/CoreTestSupport.h"
#include "tests/support/TestWorld.h"
#include "vistrel/Vistrel.h"

using namespace vistrel;
using namespace vistrel::testing;
using Log = std::vector<std::string>;

namespace {

// Names under which the links are written into the tools. The crash reporter receives the session
// link, the other four tools the visitor link.
const std::string kSession = "Vistrel session dashboard URL";
const std::string kVisitor = "Vistrel visitor dashboard URL";

class IntegrationsTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    toolLog().clear();
  }
  void TearDown() override {
    // The handler is a shared instance, so a tool left enabled here would still react during the
    // next test. Disabling makes the tools log their removal calls, which is one reason SetUp
    // clears the log.
    VTIntegrationsHandler::sharedInstance().disableAllIntegrations();
    ControllerTest::TearDown();
  }

  // The order matters because tests pick tools by index: 0 Crashlytics, 1 Firebase Analytics, 2
  // Mixpanel, 3 Amplitude, 4 Heap. Firebase Analytics and Heap are handed over as class objects,
  // the other three as instances.
  std::vector<VTIntegrationRef> allTools() {
    return {VTFirebaseCrashlyticsIntegration::initIntegrationWith(std::make_shared<FIRCrashlytics>()),
            VTFirebaseAnalyticsIntegration::initIntegrationWith(classObject("FIRAnalytics")),
            VTMixpanelIntegration::initIntegrationWith(mixpanel),
            VTAmplitudeIntegration::initIntegrationWith(std::make_shared<Amplitude>()),
            VTHeapIntegration::initIntegrationWith(classObject("Heap"))};
  }
  // Returns the log and leaves it empty, so each check sees only the calls made since the previous
  // one.
  Log takeLog() { return std::exchange(toolLog(), {}); }

  std::shared_ptr<Mixpanel> mixpanel = std::make_shared<Mixpanel>();
};

TEST_F(IntegrationsTest, LinkChangesReachEveryEnabledToolWithItsKeyAndValue) {
  auto tools = allTools();
  for (const auto& t : tools) EXPECT_TRUE(t->isValid()) << t->name();
  VTIntegrationsHandler::sharedInstance().enableIntegrations(tools);
  EXPECT_EQ(takeLog(), Log{});  // no links yet: nothing to write

  // Only the crash reporter reacts to the session link. It adds the recording time to the link,
  // which is 0 here because no recording was started.
  controller->setDashboardSessionURL(std::string("https://dash/s/1?v=2"));
  EXPECT_EQ(takeLog(), (Log{"FIRCrashlytics.setCustomValue " + kSession + "=https://dash/s/1?v=2&time=0"}));

  controller->setDashboardVisitorURL(std::string("https://dash/v/9"));
  EXPECT_EQ(takeLog(),
            (Log{"FIRAnalytics.setUserProperty " + kVisitor + "=https://dash/v/9",
                 "MixpanelPeople.set " + kVisitor + "=https://dash/v/9",
                 "Amplitude.identify set " + kVisitor + "=https://dash/v/9;",
                 "Heap.addUserProperties " +
                     phone::Value(phone::Dictionary{{kVisitor, "https://dash/v/9"}}).description()}));

  // Every snapshot refreshes the crash reporter's link and its time.
  VTIntegrationsHandler::sharedInstance().handleSnapshot();
  EXPECT_EQ(takeLog(), (Log{"FIRCrashlytics.setCustomValue " + kSession + "=https://dash/s/1?v=2&time=0"}));

  // Each tool removes its value in its own way: Mixpanel and Amplitude have an unset call, while
  // the other three are written an empty value.
  VTIntegrationsHandler::sharedInstance().disableAllIntegrations();
  EXPECT_EQ(takeLog(),
            (Log{"FIRCrashlytics.setCustomValue " + kSession + "=",
                 "FIRAnalytics.setUserProperty " + kVisitor + "=",
                 "MixpanelPeople.unset " + phone::Value(phone::Array{kVisitor}).description(),
                 "Amplitude.identify unset " + kVisitor + ";",
                 "Heap.addUserProperties " + phone::Value(phone::Dictionary{{kVisitor, ""}}).description()}));
  controller->setDashboardSessionURL(std::string("https://dash/s/2"));
  EXPECT_EQ(takeLog(), Log{});  // disabled tools hear nothing
}

TEST_F(IntegrationsTest, EnablingPushesTheStoredLinksAtOnceAndListsByName) {
  controller->setDashboardSessionURL(std::string("https://dash/s/1"));
  controller->setDashboardVisitorURL(std::string("https://dash/v/1"));
  auto tools = allTools();
  // Enabled out of name order on purpose: the calls follow the enabling order (Heap, Mixpanel,
  // Amplitude), while the public list comes back sorted by name.
  VTIntegrationsHandler::sharedInstance().enableIntegrations({tools[4], tools[2], tools[3]});
  EXPECT_EQ(takeLog(), (Log{"Heap.addUserProperties " +
                                phone::Value(phone::Dictionary{{kVisitor, "https://dash/v/1"}}).description(),
                            "MixpanelPeople.set " + kVisitor + "=https://dash/v/1",
                            "Amplitude.identify set " + kVisitor + "=https://dash/v/1;"}));
  std::vector<std::string> names;
  for (const auto& t : Vistrel::currentlyEnabledIntegrations()) names.push_back(t->name());
  EXPECT_EQ(names, (std::vector<std::string>{"amplitude", "heap", "mixpanel"}));

  // The same object twice: one entry, onEnable twice.
  VTIntegrationsHandler::sharedInstance().enableIntegrations({tools[2]});
  EXPECT_EQ(takeLog(), (Log{"MixpanelPeople.set " + kVisitor + "=https://dash/v/1"}));
  EXPECT_EQ(Vistrel::currentlyEnabledIntegrations().size(), 3u);

  // Clearing is announced while the old link is still stored; afterwards the host is given the session link.
  controller->setDashboardVisitorURL(std::nullopt);
  Log cleared = takeLog();
  // One entry for each enabled tool, still in enabling order, so index 1 is Mixpanel. It sets the
  // old link again instead of unsetting it, because that link is still what the controller holds
  // at that moment.
  ASSERT_EQ(cleared.size(), 3u);
  EXPECT_EQ(cleared[1], "MixpanelPeople.set " + kVisitor + "=https://dash/v/1");
  EXPECT_EQ(Vistrel::getDashboardVisitorURL(), "https://dash/s/1");
}

TEST_F(IntegrationsTest, WrongOrMissingToolsNeverCallOut) {
  auto plain = std::make_shared<phone::Object>();
  auto wrongPeople = std::make_shared<Mixpanel>();
  // A genuine Mixpanel object whose people object is of the wrong class. The integration accepts
  // it as valid, so the mismatch has to be caught later, when a link is about to be written.
  wrongPeople->people_ = std::make_shared<FIRCrashlytics>();
  std::vector<VTIntegrationRef> invalid = {
      VTFirebaseCrashlyticsIntegration::initIntegrationWith(nullptr),
      VTFirebaseCrashlyticsIntegration::initIntegrationWith(plain),
      VTFirebaseCrashlyticsIntegration::initIntegrationWith(
          classObject("FIRCrashlytics")),  // the class, not one
      VTFirebaseAnalyticsIntegration::initIntegrationWith(nullptr),
      VTFirebaseAnalyticsIntegration::initIntegrationWith(classObject("Heap")),
      VTFirebaseAnalyticsIntegration::initIntegrationWith(std::make_shared<FIRAnalytics>()),  // an instance
      VTMixpanelIntegration::initIntegrationWith(nullptr),
      VTMixpanelIntegration::initIntegrationWith(std::make_shared<Amplitude>()),
      VTAmplitudeIntegration::initIntegrationWith(nullptr),
      VTAmplitudeIntegration::initIntegrationWith(mixpanel),
      VTHeapIntegration::initIntegrationWith(nullptr),
      VTHeapIntegration::initIntegrationWith(classObject("FIRAnalytics")),
  };
  for (const auto& t : invalid) EXPECT_FALSE(t->isValid()) << t->name();

  // Both links are stored before enabling, so a tool that wrongly passed its check would have
  // something to write. Without them an empty log would prove nothing.
  controller->setDashboardSessionURL(std::string("https://dash/s/1"));
  controller->setDashboardVisitorURL(std::string("https://dash/v/1"));
  invalid.push_back(VTMixpanelIntegration::initIntegrationWith(wrongPeople));  // valid, but people is not
  // Enabling, a snapshot, a link change and disabling are the four moments at which a valid tool
  // is called; the log must stay empty through all of them.
  VTIntegrationsHandler::sharedInstance().enableIntegrations(invalid);
  VTIntegrationsHandler::sharedInstance().handleSnapshot();
  controller->setDashboardSessionURL(std::string("https://dash/s/2"));
  VTIntegrationsHandler::sharedInstance().disableAllIntegrations();
  EXPECT_EQ(takeLog(), Log{});
}

TEST_F(IntegrationsTest, LinkChangesArePostedOncePerChange) {
  auto& center = phone::NotificationCenter::defaultCenter();
  std::vector<std::string> posted;
  // Records the link carried by the notification next to the visitor link stored at that instant,
  // which shows whether the post comes before or after the store.
  auto observe = [&](const char* name) {
    return center.addObserver(name, nullptr, [this, &posted, name](const phone::Notification& n) {
      const phone::Value& url = n.userInfo.get("url");
      posted.push_back(std::string(name) + " " + (url.isString() ? url.string() : "(none)") + " stored " +
                       controller->dashboardVisitorURL().value_or("(none)"));
    });
  };
  auto a = observe("dashboard-session-URL-changed-notification");
  auto b = observe("dashboard-visitor-URL-changed-notification");
  // Six calls give three posts. Repeating a value posts nothing, and neither does clearing the
  // session link, which keeps its old value as the getter below confirms. A new visitor link is
  // stored before its post, a cleared one is removed after it.
  controller->setDashboardSessionURL(std::string("https://dash/s/1"));
  controller->setDashboardSessionURL(std::string("https://dash/s/1"));
  controller->setDashboardSessionURL(std::nullopt);
  controller->setDashboardVisitorURL(std::string("https://dash/v/1"));
  controller->setDashboardVisitorURL(std::nullopt);
  controller->setDashboardVisitorURL(std::nullopt);
  // The observers hold a reference to the local vector and are registered with the default center,
  // so they must be gone before this test returns.
  center.removeObserver(a);
  center.removeObserver(b);
  EXPECT_EQ(posted, (std::vector<std::string>{
                        "dashboard-session-URL-changed-notification https://dash/s/1 stored (none)",
                        "dashboard-visitor-URL-changed-notification https://dash/v/1 stored https://dash/v/1",
                        // observers of the clearing still read the old link
                        "dashboard-visitor-URL-changed-notification (none) stored https://dash/v/1",
                    }));
  EXPECT_EQ(Vistrel::getDashboardSessionURL(), "https://dash/s/1");
  EXPECT_EQ(controller->dashboardVisitorURL(), std::nullopt);
}

}  // namespace

namespace {

TEST_F(IntegrationsTest, AFailingToolNeitherThrowsNorStopsTheOthers) {
  vistrel::testing::allowSwallowedFailures("VTHeapIntegration.");
  controller->setDashboardVisitorURL(std::string("https://dash/v/1"));
  auto tools = allTools();
  // The flag is static, so it has to be reset below or later tests would see Heap failing as well.
  // Heap is enabled ahead of Mixpanel, so Mixpanel's three log entries show that a failure in an
  // earlier tool does not stop the next one.
  Heap::fail = true;
  EXPECT_NO_THROW(VTIntegrationsHandler::sharedInstance().enableIntegrations({tools[4], tools[2]}));
  EXPECT_NO_THROW(controller->setDashboardVisitorURL(std::string("https://dash/v/2")));
  EXPECT_NO_THROW(VTIntegrationsHandler::sharedInstance().disableAllIntegrations());
  Heap::fail = false;
  EXPECT_EQ(takeLog(), (Log{"MixpanelPeople.set " + kVisitor + "=https://dash/v/1",
                            "MixpanelPeople.set " + kVisitor + "=https://dash/v/2",
                            "MixpanelPeople.unset " + phone::Value(phone::Array{kVisitor}).description()}));
}

TEST_F(IntegrationsTest, CrashReporterGetsTheSessionLinkAtTheCurrentRecordingTime) {
  Vistrel::setupAndStartRecordingWithKey(std::string("k"));
  api->reply(checkReply());
  auto session = active();
  ASSERT_TRUE(session);
  // The time written to the link need not start at zero, so the session's reading before the wait
  // serves as the baseline.
  std::int64_t start = session->currentSessionTimeMiliseconds();
  controller->setDashboardSessionURL(std::string("https://dash/s/1?from=app"));
  VTIntegrationsHandler::sharedInstance().enableIntegrations(
      {VTFirebaseCrashlyticsIntegration::initIntegrationWith(std::make_shared<FIRCrashlytics>())});
  // Enabling has already pushed the stored link; dropping that entry leaves only the one written
  // by the snapshot.
  toolLog().clear();
  run(3);
  VTIntegrationsHandler::sharedInstance().handleSnapshot();
  ASSERT_EQ(toolLog().size(), 1u);
  const std::string prefix = "FIRCrashlytics.setCustomValue " + kSession + "=https://dash/s/1?from=app&time=";
  ASSERT_EQ(toolLog()[0].rfind(prefix, 0), 0u) << toolLog()[0];
  // Takes the digits after "&time=" and subtracts the baseline. Running for 3 seconds should give
  // about 3000 ms, and 100 ms either way is accepted.
  std::int64_t time = std::stoll(toolLog()[0].substr(prefix.size())) - start;
  EXPECT_GE(time, 2900);
  EXPECT_LE(time, 3100);
  // The link for the host carries no time.
  EXPECT_EQ(Vistrel::getDashboardSessionURL(), "https://dash/s/1?from=app");
}

}  // namespace
