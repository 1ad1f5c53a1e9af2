/*
 * Exercises the public Vistrel calls and checks what they leave in the controller and in shared
 * state. Setup takes either a key with an options dictionary or a configuration object, and the
 * two differ in how they treat values such as a frame rate of zero. Other tests follow recording
 * across a repeated setup, the cached session settings and the property calls. The ticker, helper,
 * integrations, cache and internal properties are reached through static calls, so several tests
 * set them to a known value first or reset them afterwards.
 */
#include "vistrel/Vistrel.h"

#include <gtest/gtest.h>

#include "src/capture/VTChangesDetector.h"
#include "src/capture/VTSnapshotTicker.h"
#include "src/core/VTHelper.h"
#include "src/events/VTURLSessionTasksObserver.h"
#include "src/integrations/VTIntegration.h"
#include "src/session/VTCacheManager.h"
#include "tests/support/CoreTestSupport.h"

using namespace vistrel;
using namespace vistrel::testing;
using phone::Array;
using phone::Dictionary;
using phone::Value;

namespace {

// Counts callbacks, so a test can tell one notification from none or from a repeated one.
class RecordingIntegration : public VTIntegration {
 public:
  using VTIntegration::VTIntegration;
  int sessionChanges = 0, visitorChanges = 0, disables = 0;
  void onSessionURLChange() override { ++sessionChanges; }
  void onVisitorURLChange() override { ++visitorChanges; }
  void onDisable() override { ++disables; }
};

// Puts both a visitor id and a session id in the cache, so each start-new option has something to
// remove and something it might wrongly keep.
void cacheSettings() {
  auto s =
      VTModelSessionSettings::initWithCheckDictionary(Value(Dictionary{{"ok", true}, {"vid", "cached-vid"}}));
  s->addSid(std::string("cached-sid"));
  VTCacheManager::cacheInitialSessionSettings(s);
}

}  // namespace

class VistrelTest : public ControllerTest {
 protected:
  // Returns "(absent)" for a missing value and for one that is not a string alike.
  std::string stored(const char* key) {
    Value v = VTGlobalProperties::propertiesOfKind(VTSettings)->getPropertyValueForName(key);
    return v.isString() ? v.string() : "(absent)";
  }
};

TEST_F(VistrelTest, KeyAndOptionsSetup) {
  // Forced on beforehand, so that the later check can tell an untouched setting from one reset to
  // its default.
  VTSnapshotTicker::shared().setForceRegularFramerate(true);
  Vistrel::setupWithKey(std::string("beta_k"),
                        Value(Dictionary{{"framerate", 0},
                                         {"enable-crashlytics", "YES"},
                                         {"analytics-only", 1},
                                         {"rendering-mode", "no-rendering"},
                                         {"event-tracking-modes", Array{}},
                                         {"$$bridge$$", "4.2"},
                                         {"request-header-filters", Array{"Authorization"}},
                                         {"url-pattern-filters", Dictionary{{"a", "b"}}},
                                         {"url-query-param-filters", 5}}));
  // The "beta_" prefix is not part of the key that the controller keeps.
  EXPECT_EQ(controller->key(), "k");
  // Only the frame rate ends up among the video settings, and zero is kept as a real override
  // here. The configuration object treats zero differently.
  EXPECT_EQ(controller->overrideVideoSettings(), Value(Dictionary{{"framerate", 0}}));
  // Switches accept several forms: "YES" turns this one on, and the number 1 does the same for
  // analytics-only below.
  EXPECT_TRUE(controller->crashlyticsEnabled());
  EXPECT_TRUE(Vistrel::isAnalyticsOnlyModeActive());
  // A rendering mode given as an option counts as the host's own choice, just as a call to
  // setRenderingModeTo does.
  EXPECT_EQ(stored(VTCustomRenderingModeKey), "YES");
  EXPECT_EQ(Vistrel::currentRenderingMode(), VTRenderingModeNoRendering);
  EXPECT_EQ(Vistrel::currentEventTrackingModes(), std::vector<std::string>{VTEventTrackingModeFullTracking});
  EXPECT_EQ(VTHelper::sharedInstance().sdkFrameworkPluginVersion(), "4.2");
  EXPECT_TRUE(VTSnapshotTicker::shared().isStarted());
  EXPECT_TRUE(VTSnapshotTicker::shared().forceRegularFramerate());  // option absent: left as it was
  EXPECT_FALSE(VTChangesDetector::isAdaptive());
  EXPECT_EQ(VTURLSessionTasksObserver::headerFilters(), Value(Array{"Authorization"}));
  // The filter value is passed on as given, even a number where its neighbours are an array and a
  // dictionary.
  EXPECT_EQ(VTURLSessionTasksObserver::urlQueryFilters(), Value(5));

  Vistrel::setupWithKey(std::string("k2"),
                        Value(Dictionary{{"use-adaptive-framerate", true}, {"framerate", "12"}}));
  // One option drives both settings: adaptive on means that the forced regular frame rate goes
  // off.
  EXPECT_FALSE(VTSnapshotTicker::shared().forceRegularFramerate());
  EXPECT_TRUE(VTChangesDetector::isAdaptive());
  EXPECT_EQ(controller->overrideVideoSettings(), Value(Dictionary{}));  // a string is not a number
  // A setup without a rendering mode withdraws the custom mark left by the previous setup.
  EXPECT_EQ(stored(VTCustomRenderingModeKey), "NO");
  // Ends the mode that the first setup switched on through its options.
  Vistrel::endAnalyticsOnlyMode();
}

TEST_F(VistrelTest, ConfigurationSetup) {
  // A mask other than the default is set first. Otherwise an empty list that changes nothing would
  // look the same as one that resets to full tracking.
  Vistrel::setEventTrackingModesTo(Array{VTEventTrackingModeIgnoreRageClickEvents});
  VTSetupConfiguration cfg(std::string("alpha_key"));
  // Zero stands for no override in a configuration, so the video settings stay empty; 24 further
  // down gives {"framerate": 24}.
  cfg.framerate = 0;
  cfg.eventTrackingModes = std::vector<std::string>{};
  auto integration = std::make_shared<RecordingIntegration>(nullptr, "recording");
  cfg.enableIntegrations = std::vector<std::shared_ptr<VTIntegration>>{integration};
  // Internal properties belong to the class and not to cfg, so they last beyond this object and
  // are set back to an empty value at the end.
  VTSetupConfiguration::setInternalProps(Value(Dictionary{{"sdkFramework", "rn"}}));
  // An old plugin version is planted because the internal properties name only a framework. Setup
  // must clear the version, not keep the stale one.
  VTHelper::sharedInstance().setSdkFrameworkPluginVersion(std::string("old"));
  Vistrel::setupWithConfiguration(cfg);
  EXPECT_EQ(controller->key(), "key");
  EXPECT_EQ(controller->overrideVideoSettings(), Value(Dictionary{}));
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFFFF7Fu);  // empty list: unchanged
  EXPECT_TRUE(VTSnapshotTicker::shared().forceRegularFramerate() == false);
  EXPECT_EQ(VTHelper::sharedInstance().sdkFramework(), "rn");
  EXPECT_EQ(VTHelper::sharedInstance().sdkFrameworkPluginVersion(), std::nullopt);  // copied also when absent
  // Setup itself tells a newly enabled integration about both URLs, once each, although no
  // recording has started.
  EXPECT_EQ(integration->sessionChanges, 1);
  EXPECT_EQ(integration->visitorChanges, 1);
  ASSERT_EQ(Vistrel::currentlyEnabledIntegrations().size(), 1u);
  Vistrel::disableAllIntegrations();
  EXPECT_EQ(integration->disables, 1);
  EXPECT_TRUE(Vistrel::currentlyEnabledIntegrations().empty());

  // The same configuration is changed and applied again. Adaptive off now forces the regular frame
  // rate, and no-tracking narrows the mask to 0xFE00.
  cfg.framerate = 24;
  cfg.enableAdaptiveFramerate = false;
  cfg.enableIntegrations.reset();
  cfg.eventTrackingModes = std::vector<std::string>{VTEventTrackingModeNoTracking};
  Vistrel::setupWithConfiguration(cfg);
  EXPECT_EQ(controller->overrideVideoSettings(), Value(Dictionary{{"framerate", 24}}));
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFE00u);
  EXPECT_TRUE(VTSnapshotTicker::shared().forceRegularFramerate());
  VTSetupConfiguration::setInternalProps(Value());
}

TEST_F(VistrelTest, SetupEndsTheRecordingAndTheWish) {
  Vistrel::setupAndStartRecordingWithKey(std::string("k"));
  EXPECT_TRUE(Vistrel::isRecording());
  api->reply(checkReply());
  auto session = active();
  ASSERT_TRUE(session);
  // Setting up again with the same key still finishes the running session and withdraws the wish
  // to record, so recording resumes only after an explicit start.
  Vistrel::setupWithKey(std::string("k"));
  EXPECT_FALSE(Vistrel::isRecording());
  EXPECT_FALSE(controller->activeSession());
  EXPECT_EQ(session->finishes, 1);
  Vistrel::startRecording();
  Vistrel::startRecording();  // the second does nothing
  // One check comes from the first setup and one from the first startRecording, which makes two; a
  // repeated start must not raise this to three.
  EXPECT_EQ(api->checks.size(), 2u);
}

TEST_F(VistrelTest, StartNewSessionOptions) {
  cacheSettings();
  Vistrel::setupWithKey(std::string("k"), Value(Dictionary{{"start-new-session", true}}));
  auto cached = VTCacheManager::cachedInitialSessionSettings();
  ASSERT_TRUE(cached);
  // Starting a new session drops the session id but keeps the visitor id, so the visitor stays the
  // same.
  EXPECT_EQ(cached->sid(), std::nullopt);
  EXPECT_EQ(cached->vid(), "cached-vid");

  cacheSettings();
  // The stronger option works even though the plain one is false, and it accepts "1" as true. Both
  // ids go, while the cached settings entry itself remains.
  Vistrel::setupWithKey(std::string("k"), Value(Dictionary{{"start-new-session", false},
                                                           {"start-new-session-and-reset-user", "1"}}));
  cached = VTCacheManager::cachedInitialSessionSettings();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->sid(), std::nullopt);
  EXPECT_EQ(cached->vid(), std::nullopt);

  cacheSettings();
  // A string that is not a recognisable yes or no leaves the cache as it was.
  Vistrel::setupWithKey(std::string("k"), Value(Dictionary{{"start-new-session", "maybe"}}));
  EXPECT_EQ(VTCacheManager::cachedInitialSessionSettings()->sid(), "cached-sid");
}

TEST_F(VistrelTest, ForwardingOfSmallCalls) {
  EXPECT_EQ(Vistrel::sdkVersion(), "1.7.10");
  EXPECT_EQ(Vistrel::sdkBuildId(), "3670");
  Vistrel::setGlobalEventPropertyValue("x", "a");
  Vistrel::setGlobalEventPropertyValue("y", "b", 1);
  // The value comes first and the name second. "b" was set to "y" with a third argument of 1, and
  // this later call without it does not replace that value.
  Vistrel::setGlobalEventPropertyValue("z", "b");
  auto global = VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties);
  EXPECT_EQ(global->getPropertyValueForName("b"), Value("y"));
  Vistrel::removeGlobalEventPropertyForName("b");
  Vistrel::clearGlobalEventProperties();
  EXPECT_TRUE(global->propertiesDictionary().empty());
  Vistrel::setSessionPropertyValue("a", "name", 1);
  // Removing the name also lifts the hold of the earlier call with 1, so the plain call that
  // follows can store "b".
  Vistrel::removeSessionPropertyForName("name");
  Vistrel::setSessionPropertyValue("b", "name");
  EXPECT_EQ(controller->userPropertiesDictionary().get("name"), Value("b"));
  Vistrel::clearSessionProperties();
  EXPECT_TRUE(controller->userPropertiesDictionary().empty());
  Vistrel::setRecordingMask(Value(Array{1}));
  EXPECT_EQ(Vistrel::currentRecordingMask(), Value(Array{1}));
  EXPECT_EQ(Vistrel::getDashboardVisitorURL(), std::nullopt);
  EXPECT_EQ(Vistrel::segmentSourceMiddlewareWithOptions(31, 2), nullptr);
  EXPECT_TRUE(Vistrel::shouldRecordSelectorEventWithSelectorString("tap:", "UIButton"));
}

TEST_F(VistrelTest, HostApplicationInformationIsReadTogether) {
  // The values are fixed at the first read in the process, so this dictionary has to be in place
  // before anything asks for them. Emptying it later changes nothing.
  phone::Bundle::main().setInfoDictionary(Dictionary{{"CFBundleShortVersionString", "2.1"},
                                                     {"CFBundleVersion", "77"},
                                                     {"CFBundleIdentifier", "com.example.app"},
                                                     {"CFBundleName", "Example App"}});
  EXPECT_EQ(Vistrel::appVersion(), "2.1");
  EXPECT_EQ(Vistrel::appBuild(), "77");
  EXPECT_EQ(Vistrel::appBundle(), "com.example.app");
  EXPECT_EQ(Vistrel::appName(), "Example App");
  phone::Bundle::main().setInfoDictionary(Dictionary{});
  EXPECT_EQ(Vistrel::appName(), "Example App");  // cached for the process
}
