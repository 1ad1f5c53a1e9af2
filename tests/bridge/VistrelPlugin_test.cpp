/*
 * Drives the plugin as a Dart host would: arguments go through the in-process messenger as encoded
 * calls, the main loop runs until the reply arrives, and the decoded envelope is compared with the
 * expected value. The effects are then read from the controller, the API double and the SDK's
 * shared objects. The messenger and the plugin registration are made once for the suite, so the
 * tests share them. Most calls go through a helper that also demands exactly one answer, and that
 * this answer is null.
 */
#include "src/bridge/VistrelPlugin.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/flutter/FlutterStandardMethodCodec.h"
#include "platform/flutter/InProcessBinaryMessenger.h"
#include "src/capture/VTSnapshotTicker.h"
#include "src/core/VTHelper.h"
#include "src/events/VTHostEvents.h"
#include "tests/support/CoreTestSupport.h"
#include "vistrel/Vistrel.h"

using namespace vistrel;
using namespace vistrel::testing;
using phone::Array;
using phone::Dictionary;
using phone::Value;

namespace {

// Set in SetUpTestSuite and kept for the whole suite, because the plugin is registered on this one
// messenger.
std::shared_ptr<phone::InProcessBinaryMessenger> gMessenger;

// An unimplemented method shows up as `count` 1 with `implemented` false; a method that answered
// null has `implemented` true and a null `value`.
struct Answer {
  bool implemented = false;
  Value value;
  int count = 0;
};

}  // namespace

class VistrelPluginTest : public ControllerTest {
 protected:
  static void SetUpTestSuite() {
    gMessenger = std::make_shared<phone::InProcessBinaryMessenger>();
    VistrelPlugin::registerWithRegistrar(std::make_shared<phone::FlutterPluginRegistrar>(gMessenger));
  }

  // A real encoded call from the Dart side, answered on the main loop.
  Answer call(const std::string& method, const Value& arguments = Value()) {
    auto reply = gMessenger->dartInvokeMethod("vistrel", method, arguments);
    phone::RunLoop::main().runUntil([&] { return reply->answered(); }, 1.0);
    // The loop runs a little longer after the first answer so that a second, unwanted one would
    // still be counted.
    run(0.01);
    Answer a;
    a.count = reply->answerCount();
    phone::Data bytes = reply->bytes();
    // Flutter signals an unimplemented method with an empty reply, which has no envelope to
    // decode. The count is already stored, so callers can still check that the reply came once.
    if (bytes.empty()) return a;
    a.implemented = true;
    auto decoded = phone::FlutterStandardMethodCodec::sharedInstance().decodeEnvelope(bytes);
    EXPECT_TRUE(decoded);
    if (decoded) a.value = *decoded;
    return a;
  }

  // For methods whose success value is null. The checks do not stop the test, and they print the
  // method name because this helper is also called in loops.
  Value nilCall(const std::string& method, const Value& arguments = Value()) {
    Answer a = call(method, arguments);
    EXPECT_EQ(a.count, 1) << method;
    EXPECT_TRUE(a.implemented) << method;
    EXPECT_TRUE(a.value.isNull()) << method << " answered " << a.value.description();
    return a.value;
  }

  // Passes the server option that permits switching the rendering mode; it has to come before the
  // host's own mode requests in RenderingModeNumbers.
  void allowWireframes() {
    controller->processServerRenderingMode(
        Value(Dictionary{{"options", Dictionary{{"canSwitchRenderingMode", true}}}}));
  }
};

// `isRecording` is not in the list because it answers a bool, which the null check would reject;
// it is called separately at the end.
TEST_F(VistrelPluginTest, EveryMethodIsAnsweredOnceWhateverTheArguments) {
  const char* methods[] = {"setupBridge",
                           "setupAndStartRecordingBridge",
                           "setUserIdentifier",
                           "resetSession",
                           "startRecording",
                           "stopRecording",
                           "startTimedCustomEvent",
                           "stopTimedCustomEvent",
                           "cancelTimedCustomEvent",
                           "trackCustomEvent",
                           "trackNavigationEvent",
                           "enableWebviewRecording",
                           "setEventTrackingMode",
                           "setEventTrackingModes",
                           "setGlobalEventProperty",
                           "setGlobalEventProperties",
                           "removeGlobalEventProperty",
                           "removeAllGlobalEventProperties",
                           "getDashboardSessionUrl",
                           "getDashboardVisitorUrl",
                           "setRenderingMode",
                           "setReferrer",
                           "flush",
                           "enableCrashlytics"};
  // Three kinds of bad input: no arguments, arguments that are not a dictionary, and a dictionary
  // whose known keys hold values of the wrong type.
  const Value wrongArguments[] = {
      Value(),
      Value(7),
      Value(Dictionary{{"key", 5},
                       {"map", "x"},
                       {"options", 3},
                       {"type", Array{}},
                       {"eventTrackingModes", "NO_TRACKING"},
                       {"renderingMode", Dictionary{}},
                       {"resetUser", Array{}},
                       {"value", 9}}),
  };
  // The arguments are the outer loop, so each round runs the methods in list order and
  // `stopRecording` follows both calls that can start a recording.
  for (const Value& args : wrongArguments)
    for (const char* m : methods) nilCall(m, args);
  Answer rec = call("isRecording", Value(3));
  EXPECT_EQ(rec.count, 1);
  EXPECT_EQ(rec.value, Value(false));  // the last round ended with stopRecording
  Answer unknown = call("noSuchMethod", Value(Dictionary{{"key", "x"}}));
  EXPECT_EQ(unknown.count, 1);
  EXPECT_FALSE(unknown.implemented);
  Answer caseMatters = call("IsRecording");
  EXPECT_FALSE(caseMatters.implemented);
}

TEST_F(VistrelPluginTest, IsRecordingFollowsTheCalls) {
  EXPECT_EQ(call("isRecording").value, Value(false));
  nilCall("startRecording");
  EXPECT_EQ(call("isRecording").value, Value(true));
  nilCall("stopRecording");
  EXPECT_EQ(call("isRecording").value, Value(false));
}

TEST_F(VistrelPluginTest, SetupFromOptionsJson) {
  // The options travel as JSON text inside the arguments, not as a nested dictionary.
  nilCall("setupBridge", Value(Dictionary{{"options", R"({"ApiKey":"beta_k1","Fps":12,"StartNewSession":true,
      "sdk_framework":"flutter","sdk_framework_version":3,"sdk_framework_plugin_version":"0.9"})"}}));
  // `beta_k1` is split: the prefix selects endpoint type 1 and only `k1` is kept as the key.
  EXPECT_EQ(controller->key(), "k1");
  EXPECT_EQ(api->endpointTypes.back(), 1);
  EXPECT_EQ(controller->overrideVideoSettings()["framerate"], Value(12));
  EXPECT_TRUE(VTSnapshotTicker::shared().forceRegularFramerate());
  EXPECT_EQ(VTHelper::sharedInstance().sdkFramework(), "flutter");
  EXPECT_EQ(VTHelper::sharedInstance().sdkFrameworkVersion(), std::nullopt);  // not a string
  EXPECT_EQ(VTHelper::sharedInstance().sdkFrameworkPluginVersion(), "0.9");
  EXPECT_TRUE(VistrelController::bridgeInterface());

  nilCall("startRecording");
  EXPECT_TRUE(controller->isRecording());
  // Recording is on before these calls, so a setup that was partly applied would show as a stopped
  // recording or a changed key. `[1]` is valid JSON but is refused because the options must be an
  // object.
  for (const char* bad : {"[1]", "not json", "{\"ApiKey\":"}) {
    nilCall("setupBridge", Value(Dictionary{{"options", bad}}));
    EXPECT_TRUE(controller->isRecording()) << bad;  // nothing was set up
    EXPECT_EQ(controller->key(), "k1");
  }
  // An empty object is valid, so this setup does go through: it clears the key and ends the
  // recording.
  nilCall("setupBridge", Value(Dictionary{{"options", "{}"}}));
  EXPECT_EQ(controller->key(), std::nullopt);
  EXPECT_FALSE(controller->isRecording());
  api->answerAll();  // the check sent with k1 comes back failed; only then may a new one go out
  nilCall("setupAndStartRecordingBridge", Value(Dictionary{{"options", R"({"ApiKey":"k2"})"}}));
  EXPECT_TRUE(controller->isRecording());
  EXPECT_EQ(api->checks.back().key, "k2");
}

TEST_F(VistrelPluginTest, RenderingModeNumbers) {
  allowWireframes();
  // 1 means no rendering, 2 the colour wireframe, and 0, unknown numbers, unreadable text and null
  // all give native. Numeric text and whole doubles count as numbers. The rows alternate between
  // native and another method, so a call that was ignored would leave the previous row's result
  // and fail.
  struct Row {
    Value mode;
    std::uint64_t method;
  } rows[] = {
      {Value(2), VTSnapshotRenderingMethodColorWireframe},   {Value(0), VTSnapshotRenderingMethodNative},
      {Value("2"), VTSnapshotRenderingMethodColorWireframe}, {Value(3), VTSnapshotRenderingMethodNative},
      {Value(1), VTSnapshotRenderingMethodNoRendering},      {Value("abc"), VTSnapshotRenderingMethodNative},
      {Value(1.0), VTSnapshotRenderingMethodNoRendering},    {Value(), VTSnapshotRenderingMethodNative}};
  for (const auto& r : rows) {
    nilCall("setRenderingMode", Value(Dictionary{{"renderingMode", r.mode}}));
    EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(), r.method) << r.mode.description();
  }
}

TEST_F(VistrelPluginTest, EventTrackingModeNames) {
  nilCall("setEventTrackingMode", Value(Dictionary{{"eventTrackingMode", "IGNORE_RAGE_CLICKS"}}));
  // One bit is cleared from the full mask: 0xFFFFFF without 0x80 is 0xFFFF7F.
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFFFF7Fu);
  nilCall("setEventTrackingMode",
          Value(Dictionary{{"eventTrackingMode", "event-tracking-mode-no-tracking"}}));
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFFFF7Fu);  // SDK strings are not host names
  nilCall("setEventTrackingModes",
          Value(Dictionary{
              {"eventTrackingModes", Array{"IGNORE_NAVIGATION_INTERACTION", 4, "IGNORE_USER_INTERACTION"}}}));
  // The list replaces the earlier mode instead of adding to it: bit 0x80, cleared by the rage
  // click mode above, is set again in 0xFFFF90.
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFFFF90u & ~0x08u);
  // The number 4 is skipped, and the two host names are stored as SDK strings in the order given.
  EXPECT_EQ(controller->eventTrackingModes(),
            (std::vector<std::string>{VTEventTrackingModeIgnoreNavigationInteractionEvents,
                                      VTEventTrackingModeIgnoreUserInteractionEvents}));
  // An unknown name in a list is dropped and the list still applies, which restores the full mask,
  // whereas an unknown single mode above left the mask alone.
  nilCall("setEventTrackingModes", Value(Dictionary{{"eventTrackingModes", Array{"bogus"}}}));
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFFFFFFu);
  // A real list goes first so that the malformed call after it has something to undo.
  nilCall("setEventTrackingModes", Value(Dictionary{{"eventTrackingModes", Array{"NO_TRACKING"}}}));
  nilCall("setEventTrackingModes", Value(Dictionary{{"eventTrackingModes", "NO_TRACKING"}}));
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFFFFFFu);  // not a list: called with an empty list
}

TEST_F(VistrelPluginTest, TimedEventsExchangeUuidStrings) {
  // Without a string key no event is started, so the host gets null in place of an identifier.
  EXPECT_TRUE(call("startTimedCustomEvent", Value(Dictionary{{"key", 12}})).value.isNull());
  Value id =
      call("startTimedCustomEvent", Value(Dictionary{{"key", "checkout"}, {"map", Dictionary{{"a", "b"}}}}))
          .value;
  ASSERT_TRUE(id.isString());
  ASSERT_TRUE(VistrelPlugin::parseUUID(id.string()));
  // Parsing returns the canonical form, and the plugin's own identifiers are already in it.
  EXPECT_EQ(*VistrelPlugin::parseUUID(id.string()), id.string());
  EXPECT_TRUE(VTHostEvents::isTimedEventRunning(id.string()));

  std::string lower = id.string();
  // `std::tolower` is undefined for negative values other than EOF, hence the cast to unsigned
  // char first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  nilCall("stopTimedCustomEvent", Value(Dictionary{{"key", lower.substr(1)}}));  // not a UUID
  EXPECT_TRUE(VTHostEvents::isTimedEventRunning(id.string()));
  // The lower-case identifier still finds the event, so letter case does not matter on the way
  // back in.
  nilCall("stopTimedCustomEvent", Value(Dictionary{{"key", lower}}));
  EXPECT_FALSE(VTHostEvents::isTimedEventRunning(id.string()));

  Value second = call("startTimedCustomEvent", Value(Dictionary{{"key", "x"}})).value;
  // A reason of the wrong type does not prevent the cancellation.
  nilCall("cancelTimedCustomEvent", Value(Dictionary{{"key", second}, {"reason", 5}}));
  EXPECT_FALSE(VTHostEvents::isTimedEventRunning(second.string()));

  // In order: empty, a first group one digit short, a last group one digit long, a wrong
  // separator, and a character that is not hexadecimal.
  for (const char* bad : {"", "0000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-0000000000000",
                          "00000000_0000-0000-0000-000000000000", "g0000000-0000-0000-0000-000000000000"})
    EXPECT_FALSE(VistrelPlugin::parseUUID(bad)) << bad;
}

TEST_F(VistrelPluginTest, PropertiesAndIdentity) {
  // The single-property call takes only string values, so 3 is not stored; the map call further
  // down does keep the number 1.
  nilCall("setGlobalEventProperty", Value(Dictionary{{"key", "plan"}, {"value", 3}}));
  auto global = VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties);
  EXPECT_TRUE(global->getPropertyValueForName("plan").isNull());
  // Once stored as immutable, `plan` keeps `pro` when the next call tries to set `free`.
  nilCall("setGlobalEventProperty",
          Value(Dictionary{{"key", "plan"}, {"value", "pro"}, {"immutable", true}}));
  nilCall("setGlobalEventProperty", Value(Dictionary{{"key", "plan"}, {"value", "free"}}));
  EXPECT_EQ(global->getPropertyValueForName("plan"), Value("pro"));
  nilCall("setGlobalEventProperties",
          Value(Dictionary{{"map", Dictionary{{"n", 1}, {"s", "t"}}}, {"immutable", 0}}));
  EXPECT_EQ(global->getPropertyValueForName("n"), Value(1));
  // Immutable protects against overwriting, not against removal.
  nilCall("removeGlobalEventProperty", Value(Dictionary{{"key", "plan"}}));
  EXPECT_TRUE(global->getPropertyValueForName("plan").isNull());
  nilCall("removeAllGlobalEventProperties");
  EXPECT_TRUE(global->propertiesDictionary().empty());

  nilCall("setUserIdentifier", Value(Dictionary{{"key", "user-7"}, {"map", Dictionary{{"email", "a@b.c"}}}}));
  EXPECT_EQ(controller->userIdentifier(), "user-7");
  EXPECT_EQ(controller->userPropertiesDictionary().get("email"), Value("a@b.c"));
}

TEST_F(VistrelPluginTest, DashboardUrlsAndTheEventChannel) {
  EXPECT_TRUE(call("getDashboardSessionUrl").value.isNull());
  EXPECT_TRUE(call("getDashboardVisitorUrl").value.isNull());

  std::vector<Value> events;
  // Events arrive in the same envelope format as method replies, so the same codec opens them.
  auto decode = [&](const phone::Data& bytes) {
    if (auto v = phone::FlutterStandardMethodCodec::sharedInstance().decodeEnvelope(bytes))
      events.push_back(*v);
  };
  gMessenger->dartListen("vistrelEvent", Value(), decode);
  gMessenger->dartListen("vistrelEvent", Value(), decode);  // a second listen changes nothing
  controller->setDashboardSessionURL(std::string("https://dash.example/s/1?x=1"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Value("https://dash.example/s/1?x=1"));
  // With no visitor link set, the visitor call falls back to the session link.
  EXPECT_EQ(call("getDashboardVisitorUrl").value, Value("https://dash.example/s/1?x=1"));
  // The time is joined with `&` because this link already has a query.
  EXPECT_EQ(call("getDashboardSessionUrl", Value(Dictionary{{"withCurrentTimestamp", true}})).value,
            Value("https://dash.example/s/1?x=1&time=0"));

  controller->setDashboardVisitorURL(std::string("https://dash.example/v/9"));
  // Clearing the link also sends an event, which carries the old link and not null; that brings
  // the total to three.
  controller->setDashboardVisitorURL(std::nullopt);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], Value("https://dash.example/v/9"));
  EXPECT_EQ(events[2], Value("https://dash.example/v/9"));  // the link being cleared
  gMessenger->dartCancel("vistrelEvent");
  EXPECT_FALSE(VistrelPlugin::eventHandler()->isListening());
  // After the cancel a new link must not reach the listener, so the count stays at three.
  controller->setDashboardSessionURL(std::string("https://dash.example/s/2"));
  EXPECT_EQ(events.size(), 3u);
}

// Only the replies are checked here: a missing type, a key that is not a string and a text flag
// must each still give one null answer.
TEST_F(VistrelPluginTest, NavigationTypes) {
  nilCall("trackNavigationEvent", Value(Dictionary{{"key", "Home"}}));
  nilCall("trackNavigationEvent", Value(Dictionary{{"key", "Home"}, {"type", 1}}));
  nilCall("trackNavigationEvent", Value(Dictionary{{"key", 4}, {"type", 1}}));
  nilCall("enableWebviewRecording", Value(Dictionary{{"enabled", true}}));
  nilCall("resetSession", Value(Dictionary{{"resetUser", "YES"}}));
}

TEST_F(VistrelPluginTest, CallsFromAnyThreadAreServedOnTheMainThreadInOrder) {
  std::vector<std::shared_ptr<phone::InProcessBinaryMessenger::Reply>> replies;
  std::thread sender([&] {
    for (const char* m : {"startRecording", "isRecording", "stopRecording", "isRecording"})
      replies.push_back(gMessenger->dartInvokeMethod("vistrel", m, Value()));
  });
  // The join comes before `replies` is read, since the sender thread fills that vector without a
  // lock. The main loop has not run yet, so the calls are still waiting.
  sender.join();
  EXPECT_FALSE(replies[1]->answered());  // nothing is done on the sender's thread
  // Waiting for the last reply is enough because the calls are served in order. The true and then
  // false answers prove that order: each `isRecording` sees the effect of the call just before it.
  phone::RunLoop::main().runUntil([&] { return replies[3]->answered(); }, 1.0);
  const auto& codec = phone::FlutterStandardMethodCodec::sharedInstance();
  EXPECT_EQ(*codec.decodeEnvelope(replies[1]->bytes()), Value(true));
  EXPECT_EQ(*codec.decodeEnvelope(replies[3]->bytes()), Value(false));
  for (const auto& r : replies) EXPECT_EQ(r->answerCount(), 1);
}
