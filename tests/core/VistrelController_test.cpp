/*
 * Drives the recording controller through its states with a fake API client, fake sessions and a
 * settable environment. A key plus the wish to record leads to a check request; its reply, or
 * cached settings if it fails or the device is offline, starts a session. Stopping, entering the
 * background or a reset finishes that session and hands it over. Notifications act as triggers,
 * and run and drain let timers and queued work go on. Later tests cover delayed identify calls,
 * stored user data and exceptions thrown by collaborators.
 */
#include "src/app/VistrelController.h"

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/UIColor.h"
#include "src/session/VTCacheManager.h"
#include "tests/support/CoreTestSupport.h"
#include "tests/support/TestWorld.h"
#include "vistrel/Vistrel.h"

using namespace vistrel;
using namespace vistrel::testing;
using phone::Dictionary;
using phone::Value;

namespace {

// Uses the default notification center, so the controller is driven through its observers and not
// by direct calls.
void post(const char* name) {
  phone::NotificationCenter::defaultCenter().post(name);
}

// Builds settings from a dictionary shaped like a check reply, then adds a session and a recording
// ID. Tests put the result in the cache to act as an earlier session.
std::shared_ptr<VTModelSessionSettings> cachedSettings(const char* vid, const char* sid) {
  auto s = VTModelSessionSettings::initWithCheckDictionary(Value(Dictionary{{"ok", true}, {"vid", vid}}));
  s->addSid(std::string(sid));
  s->addRid(std::string("rid-1"));
  return s;
}

}  // namespace

class VistrelControllerTest : public ControllerTest {
 protected:
  // The key goes in first, because switching recording on sends the check at once and a check
  // needs a key.
  void startWithKey(const char* key = "key-1") {
    controller->setKey(std::string(key));
    controller->setIsRecording(true);
  }
};

TEST_F(VistrelControllerTest, KeyPrefixesSelectTheEnvironment) {
  // A prefix counts only at the start, and only the first one chooses the environment:
  // "alpha_beta_k" is type 2 and keeps "beta_k". Once chosen, its text is removed wherever it
  // occurs, so "beta_x_beta_y" becomes "x_y".
  struct Row {
    const char* given;
    const char* stored;
    int type;
  } rows[] = {{"alpha_abc", "abc", 2},
              {"beta_x_beta_y", "x_y", 1},
              {"alpha_beta_k", "beta_k", 2},
              {"prod-key", "prod-key", 0},
              {"xbeta_k", "xbeta_k", 0}};
  for (const auto& r : rows) {
    // Cleared for each row, so that a size of 1 proves that every key selects an endpoint exactly
    // once, including type 0 for keys without a prefix.
    api->endpointTypes.clear();
    controller->setKey(std::string(r.given));
    EXPECT_EQ(controller->key(), r.stored) << r.given;
    ASSERT_EQ(api->endpointTypes.size(), 1u) << r.given;
    EXPECT_EQ(api->endpointTypes[0], r.type) << r.given;
  }
  api->endpointTypes.clear();
  // Neither call may select an endpoint, and after the second no key is stored.
  controller->setKey(std::string());
  controller->setKey(std::nullopt);
  EXPECT_TRUE(api->endpointTypes.empty());
  EXPECT_EQ(controller->key(), std::nullopt);
}

TEST_F(VistrelControllerTest, NoCheckWithoutKeyWindowOrWish) {
  controller->setKey(std::nullopt);
  // The wish to record is remembered even though nothing can be sent without a key.
  controller->setIsRecording(true);
  EXPECT_TRUE(controller->isRecording());
  EXPECT_TRUE(api->checks.empty());
  controller->setIsRecording(false);

  // Now the key is there but the window is missing. The wish stays pending until the notification
  // below, which sends the check without another call from the host.
  env->windowOk = false;
  startWithKey();
  EXPECT_TRUE(api->checks.empty());
  env->windowOk = true;
  post("UIWindowDidBecomeKeyNotification");  // waiting -> checking
  ASSERT_EQ(api->checks.size(), 1u);
  EXPECT_TRUE(controller->fetchingSessionSettings());
  EXPECT_EQ(api->checks[0].key, "key-1");
  EXPECT_TRUE(api->checks[0].internal["sdk_version"].isString());
  // A second trigger while the check is in flight sends nothing.
  post("UIApplicationDidBecomeActiveNotification");
  controller->setIsRecording(true);
  EXPECT_EQ(api->checks.size(), 1u);
}

TEST_F(VistrelControllerTest, CheckReplyStartsSessionAndLateReplyStartsNothing) {
  startWithKey();
  ASSERT_EQ(api->checks.size(), 1u);
  api->reply(checkReply());
  EXPECT_FALSE(controller->fetchingSessionSettings());
  ASSERT_TRUE(active());
  EXPECT_EQ(active()->starts, 1);
  EXPECT_EQ(active()->key(), "key-1");
  EXPECT_EQ(active()->sessionSettings()->vid(), "visitor-1");
  EXPECT_FALSE(active()->webUserAgent().value_or("").empty());

  // Stopping lets go of the session but also finishes and sends it, once each. The sessions list
  // still holds the fake, so it can be inspected afterwards.
  controller->setIsRecording(false);  // Recording -> Idle
  EXPECT_FALSE(controller->activeSession());
  EXPECT_EQ(sessions[0]->finishes, 1);
  EXPECT_EQ(sessions[0]->sends, 1);

  controller->setIsRecording(true);
  ASSERT_EQ(api->checks.size(), 2u);
  controller->setIsRecording(false);  // Checking -> Idle at once
  // The reply arrives after recording was switched off. It must be ignored, so the number of
  // sessions stays at 1.
  api->reply(checkReply());
  EXPECT_FALSE(controller->activeSession());
  EXPECT_FALSE(controller->fetchingSessionSettings());
  EXPECT_EQ(sessions.size(), 1u);
}

TEST_F(VistrelControllerTest, FailedReplyFallsBackToCacheElseWaits) {
  startWithKey();
  // With an error and an empty cache there is nothing to start from. The fetching flag must still
  // drop, or the controller would look busy for good.
  api->reply(Value(), Value("timeout"));
  EXPECT_FALSE(controller->activeSession());
  EXPECT_FALSE(controller->fetchingSessionSettings());
  // Withdraws the wish, so that the next startWithKey switches recording on afresh and sends a
  // second check.
  controller->setIsRecording(false);

  VTCacheManager::cacheInitialSessionSettings(cachedSettings("cached-vid", "cached-sid"));
  startWithKey();
  ASSERT_EQ(api->checks.size(), 2u);
  EXPECT_EQ(api->checks[1].vid, "cached-vid");
  EXPECT_EQ(api->checks[1].sid, "cached-sid");
  // A reply that is not a dictionary counts as a failure even without an error value, so the
  // cached settings start the session.
  api->reply(Value("not a dictionary"));
  ASSERT_TRUE(active());
  EXPECT_EQ(active()->sessionSettings()->sid(), "cached-sid");
}

TEST_F(VistrelControllerTest, ReplyWithoutSidContinuesTheCachedOne) {
  VTCacheManager::cacheInitialSessionSettings(cachedSettings("v", "s-cached"));
  startWithKey();
  // This reply names no session ID, so the cached one is carried over and the earlier session goes
  // on.
  api->reply(checkReply());
  ASSERT_TRUE(active());
  EXPECT_EQ(active()->sessionSettings()->sid(), "s-cached");
}

// Another app's key, in this launch or a later one, starts a session of its own.
TEST_F(VistrelControllerTest, AnotherKeyDoesNotContinueTheCachedSession) {
  controller->setKey(std::string("key-1"));
  VTCacheManager::cacheInitialSessionSettings(cachedSettings("v", "s"));
  // Setting the same key again must keep the cache; only a different key drops it.
  controller->setKey(std::string("key-1"));
  ASSERT_TRUE(VTCacheManager::cachedInitialSessionSettings());
  controller->setKey(std::string("key-2"));
  EXPECT_FALSE(VTCacheManager::cachedInitialSessionSettings());
  VTCacheManager::cacheInitialSessionSettings(cachedSettings("v2", "s2"));
  // A missing key in between must not wipe the memory of whose cache this is. The settings were
  // stored under key-2, so key-1 still has to drop them.
  controller->setKey(std::nullopt);
  controller->setKey(std::string("key-1"));
  EXPECT_FALSE(VTCacheManager::cachedInitialSessionSettings());
}

// A check answered after the host set up another key starts nothing for the old one: the new key checks.
TEST_F(VistrelControllerTest, AReplyForAnEarlierKeyStartsNoSession) {
  startWithKey("key-1");
  ASSERT_EQ(api->checks.size(), 1u);
  controller->setKey(std::string("key-2"));
  // This reply answers the check for key-1. It is discarded, and a new check goes out at once,
  // because the wish to record still stands.
  api->reply(checkReply());
  EXPECT_FALSE(controller->activeSession());
  ASSERT_EQ(api->checks.size(), 2u);
  EXPECT_EQ(api->checks[1].key, "key-2");
  api->reply(checkReply());
  ASSERT_TRUE(active());
  EXPECT_EQ(active()->key(), "key-2");
}

TEST_F(VistrelControllerTest, OfflineUsesCacheAtOnceOrWaits) {
  // Offline, no request is made at all. Without cached settings the controller waits; with them,
  // in the second half, it starts a session directly.
  env->online = false;
  startWithKey();
  EXPECT_TRUE(api->checks.empty());
  EXPECT_FALSE(controller->activeSession());
  controller->setIsRecording(false);

  VTCacheManager::cacheInitialSessionSettings(cachedSettings("v", "s"));
  startWithKey();
  EXPECT_TRUE(api->checks.empty());
  ASSERT_TRUE(active());
  EXPECT_EQ(active()->sessionSettings()->vid(), "v");
}

TEST_F(VistrelControllerTest, BecomingActiveStartsASegmentOnlyAfterAResize) {
  startWithKey();
  api->reply(checkReply());
  ASSERT_TRUE(active());
  post("UIApplicationDidBecomeActiveNotification");
  EXPECT_EQ(active()->newSegments, 0);
  // A changed window opens a new segment in the running session. No further check is sent, as the
  // count below shows.
  active()->windowSame = false;
  post("UIApplicationDidBecomeActiveNotification");
  EXPECT_EQ(active()->newSegments, 1);
  EXPECT_EQ(api->checks.size(), 1u);
  post("UIApplicationDidChangeStatusBarOrientationNotification");
  EXPECT_EQ(active()->orientations, 1);
}

TEST_F(VistrelControllerTest, BackgroundFinishesOnAQueueInsideABackgroundTask) {
  startWithKey();
  api->reply(checkReply());
  // Keeps the session alive and reachable after the controller has dropped it.
  auto session = active();
  ASSERT_TRUE(session);
  env->state = VTEnvironment::ApplicationState::Background;
  post("UIApplicationDidEnterBackgroundNotification");
  // The background task is already open when the notification returns, before drain lets the
  // queued finishing run. Opened later, it could miss the time the system grants.
  ASSERT_EQ(env->begun.size(), 1u);
  drain();
  EXPECT_FALSE(controller->activeSession());
  EXPECT_EQ(session->finishes, 1);
  EXPECT_TRUE(env->ended.empty());  // the task lasts until the session is handed over
  session->completeSend(true);
  run(0.01);
  EXPECT_EQ(env->ended, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(controller->isRecording());  // Waiting: the wish stays

  env->state = VTEnvironment::ApplicationState::Active;
  // Since the wish to record survived the background, becoming active is enough to send a second
  // check.
  post("UIApplicationDidBecomeActiveNotification");
  EXPECT_EQ(api->checks.size(), 2u);
}

TEST_F(VistrelControllerTest, ExpiredBackgroundTaskIsEndedOnce) {
  startWithKey();
  api->reply(checkReply());
  env->state = VTEnvironment::ApplicationState::Background;
  post("UIApplicationDidEnterBackgroundNotification");
  ASSERT_TRUE(env->expiration);
  // Expiry ends the task before the session is handed over. The completion that follows must not
  // end it again, so its ID appears only once in the ended list.
  env->expiration();
  drain();
  sessions[0]->completeSend(true);
  run(0.01);
  EXPECT_EQ(env->ended, std::vector<std::uint64_t>{1});
}

TEST_F(VistrelControllerTest, ResetWhileRecordingSendsANewCheckAfterHandOver) {
  startWithKey();
  api->reply(checkReply("sid-1"));
  Vistrel::setSessionPropertyValue("Ada", "name");
  VistrelController::resetSessionAndUser(true);
  EXPECT_FALSE(controller->activeSession());
  // The new check is held back while the old session is still being sent. It leaves only when
  // completeSend reports the hand-over, which raises the count to 2.
  EXPECT_EQ(api->checks.size(), 1u);
  sessions[0]->completeSend(true);
  ASSERT_EQ(api->checks.size(), 2u);
  EXPECT_TRUE(controller->userPropertiesDictionary().empty());
  EXPECT_TRUE(controller->fetchingSessionSettings());

  api->reply(checkReply());
  controller->setIsRecording(false);
  sessions[1]->completeSend(true);
  VistrelController::resetSessionAndUser(false);  // not recording: no check
  EXPECT_EQ(api->checks.size(), 2u);
}

TEST_F(VistrelControllerTest, FlushTimerFiresEveryFiveSecondsWhileASessionExists) {
  startWithKey();
  api->reply(checkReply());
  auto session = active();
  // The calls add up: 4.9 s is before the first tick, 5.1 s just after it, and 15.1 s takes in the
  // ticks at 5, 10 and 15, hence three flushes.
  run(4.9);
  EXPECT_EQ(session->flushes, 0);
  run(0.2);
  EXPECT_EQ(session->flushes, 1);
  run(10);
  EXPECT_EQ(session->flushes, 3);
  // With analytics off the session stays active, but the tick at 20 s must not flush it.
  session->analytics = false;
  run(5);
  EXPECT_EQ(session->flushes, 3);
  controller->setIsRecording(false);
  run(10);  // keeps firing between sessions, doing nothing
  EXPECT_EQ(session->flushes, 3);
}

TEST_F(VistrelControllerTest, MemoryWarningPausesForTwoSeconds) {
  post("UIApplicationDidReceiveMemoryWarningNotification");
  EXPECT_TRUE(controller->hasBeenRecentMemoryWarning());
  // The pause is still on at 1.9 s and must be over at 2.0 s.
  run(1.9);
  EXPECT_TRUE(controller->hasBeenRecentMemoryWarning());
  run(0.1);
  EXPECT_FALSE(controller->hasBeenRecentMemoryWarning());
}

TEST_F(VistrelControllerTest, PropertyChangesAreDebouncedIntoOneIdentify) {
  startWithKey();
  api->reply(checkReply());
  // Starting a session may already have caused an identify, so the list is emptied before
  // counting.
  api->identifies.clear();
  Vistrel::setSessionPropertyValue("a", "p1");
  run(0.5);
  Vistrel::setSessionPropertyValue("b", "p2");
  run(0.5);
  Vistrel::setSessionPropertyValue("c", "p3");
  // Each change restarts the 2 s delay. The last one came at 1.0 s, so nothing may be sent by 2.9
  // s, and the next 0.2 s crosses the 3.0 s mark. A delay counted from the first change would have
  // fired at 2.0 s.
  run(1.9);
  EXPECT_TRUE(api->identifies.empty());
  run(0.2);
  ASSERT_EQ(api->identifies.size(), 1u);
  EXPECT_EQ(api->identifies[0].vid, "visitor-1");
  EXPECT_EQ(api->identifies[0].props["p3"], Value("c"));
  run(10);
  EXPECT_EQ(api->identifies.size(), 1u);
}

TEST_F(VistrelControllerTest, IdentifyWaitsForASession) {
  controller->setUserPropertiesDictionary(Value(Dictionary{{"plan", "pro"}}));
  run(7);
  EXPECT_TRUE(api->identifies.empty());  // retried every 2 s, nothing to send to
  startWithKey();
  api->reply(checkReply());
  api->identifies.clear();
  // Slightly longer than one 2 s retry interval, so the change made before the session existed is
  // now sent, exactly once.
  run(2.1);
  EXPECT_EQ(api->identifies.size(), 1u);
}

TEST_F(VistrelControllerTest, UserIdentifierIsMadeOnceAndPersists) {
  std::string id = controller->userIdentifier();
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(controller->userIdentifier(), id);
  // Lets pending writes finish before the stores are unloaded. The next read has to come from
  // storage, and without this step the identifier might not be there yet.
  drain();
  VTGlobalProperties::unloadAllStores();
  EXPECT_EQ(controller->userIdentifier(), id);
  // An empty identifier does not become the stored value; the next read makes a new one.
  controller->setUserIdentifier(Value(""));
  std::string fresh = controller->userIdentifier();
  EXPECT_NE(fresh, id);
  controller->setUserIdentifier(Value("host-user"));
  EXPECT_EQ(controller->userIdentifier(), "host-user");
  controller->setUserIdentifier(Value(12));  // refused
  EXPECT_EQ(controller->userIdentifier(), "host-user");
}

TEST_F(VistrelControllerTest, UserPropertiesBecomeStrings) {
  // Stored with 1 as its third argument, this property keeps its value "fixed" when the dictionary
  // below offers "new".
  VTGlobalProperties::propertiesOfKind(VTSessionProperties)->setPropertyValue("fixed", "locked", 1);
  controller->setUserPropertiesDictionary(Value(Dictionary{{"n", 5}, {"s", "a\nb"}, {"locked", "new"}}));
  auto props = controller->userPropertiesDictionary();
  EXPECT_EQ(props.get("n"), Value("5"));
  EXPECT_EQ(props.get("s"), Value("ab"));  // converted because not everything was a string
  EXPECT_EQ(props.get("locked"), Value("fixed"));
  controller->setUserPropertiesDictionary(Value(Dictionary{{"t", "x\ny"}}));
  EXPECT_EQ(controller->userPropertiesDictionary().get("t"), Value("x\ny"));
  controller->setUserPropertiesDictionary(Value("nope"));
  // Dictionaries are merged, not replaced: n, s and locked from the first and t from the second
  // make four. The string passed last is refused and changes nothing.
  EXPECT_EQ(controller->userPropertiesDictionary().size(), 4u);
}

TEST_F(VistrelControllerTest, InitialState) {
  auto color = std::dynamic_pointer_cast<phone::UIColor>(controller->sensitiveOverlayColor());
  ASSERT_TRUE(color);
  // Each variable starts at the opposite of the expected value, so the checks for opaque black
  // fail if getRed does not write them.
  double r = 1, g = 1, b = 1, a = 0;
  ASSERT_TRUE(color->getRed(&r, &g, &b, &a));
  EXPECT_EQ(r + g + b, 0);
  EXPECT_EQ(a, 1);
  EXPECT_FALSE(controller->isKeyboardShown());
  EXPECT_EQ(controller->currentKeyboardFrame().size.width, 0);
  EXPECT_FALSE(controller->isRenderingSnapshot());
  EXPECT_EQ(controller->transitionsCounter().load(), 0);
  EXPECT_EQ(VistrelController::sharedInstance(), controller);
}

TEST_F(VistrelControllerTest, ResetWhileWaitingSendsTheCheckAtOnce) {
  env->windowOk = false;
  startWithKey();  // Waiting: no window yet
  EXPECT_TRUE(api->checks.empty());
  env->windowOk = true;
  // No session is active, so there is no hand-over to wait for and the check leaves within this
  // call. No window notification is posted, so the reset itself is the trigger.
  VistrelController::resetSessionAndUser(false);
  EXPECT_EQ(api->checks.size(), 1u);
}

namespace {

// Throws from the check until throwOnCheck is cleared, then behaves like the fake and records
// calls, so one object can show both the failure and the recovery.
class ThrowingApiManager : public FakeApiManager {
 public:
  bool throwOnCheck = true;
  void sessionCheckWithWithKey(const std::optional<std::string>& key, const std::optional<std::string>& vid,
                               const std::optional<std::string>& sid, const std::optional<std::string>& uid,
                               const phone::Value& props, const phone::Value& internal,
                               VTApiCompletion completion) override {
    if (throwOnCheck) throw std::runtime_error("transport exploded");
    FakeApiManager::sessionCheckWithWithKey(key, vid, sid, uid, props, internal, std::move(completion));
  }
};

// Fails both on start and on send. The send never calls its completion block, so the controller
// has to complete the caller's block itself.
class ThrowingSession : public FakeSession {
 public:
  using FakeSession::FakeSession;
  void markSessionStart() override { throw std::runtime_error("no start"); }
  void sendSessionWithCompletionBlock(std::function<void(bool)>) override {
    throw std::runtime_error("no send");
  }
};

}  // namespace

TEST_F(VistrelControllerTest, FailuresInsideNeverReachTheHostNorWedgeTheController) {
  vistrel::testing::allowSwallowedFailures("Vistrel.");
  auto throwing = std::make_shared<ThrowingApiManager>();
  VTApiManager::setSharedInstance(throwing);
  EXPECT_NO_THROW(Vistrel::setupAndStartRecordingWithKey(std::string("k")));
  // If the flag stayed set after the exception, later triggers would take the check to be in
  // flight and send nothing. The notification below shows that a new one does go out.
  EXPECT_FALSE(controller->fetchingSessionSettings());
  throwing->throwOnCheck = false;
  post("UIWindowDidBecomeKeyNotification");
  ASSERT_EQ(throwing->checks.size(), 1u);

  VistrelController::setSessionFactory(
      [](auto s, auto k) { return std::make_shared<ThrowingSession>(s, k); });
  EXPECT_NO_THROW(throwing->reply(checkReply()));
  EXPECT_FALSE(controller->fetchingSessionSettings());
  // Two flags, because one could not tell a block that was never called from one called with
  // false.
  bool completed = false, result = false;
  controller->finishRecordingSessionWithCompletionBlock([&](bool ok) {
    completed = true;
    result = ok;
  });
  EXPECT_TRUE(completed);
  EXPECT_TRUE(result);  // a failure while finishing still completes with true
  EXPECT_NO_THROW(Vistrel::stopRecording());
  api->checks.clear();
  // Puts the fixture's fake back, since the shared instance outlives this test.
  VTApiManager::setSharedInstance(api);
}

TEST_F(VistrelControllerTest, ResetWithUserForgetsTheVisitor) {
  controller->setUserIdentifier(Value("visitor-a"));
  Vistrel::setSessionPropertyValue("Ada", "name");
  Vistrel::setSessionPropertyValue("gold", "tier");
  VTCacheManager::cacheInitialSessionSettings(cachedSettings("v", "s"));
  VistrelController::resetSessionAndUser(true);
  EXPECT_TRUE(controller->userPropertiesDictionary().empty());
  EXPECT_NE(controller->userIdentifier(), "visitor-a");
  auto cached = VTCacheManager::cachedInitialSessionSettings();
  // The cached settings object survives a reset with user, but its visitor and session IDs are
  // emptied, so the next check cannot carry them.
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->vid(), std::nullopt);
  EXPECT_EQ(cached->sid(), std::nullopt);

  controller->setUserIdentifier(Value("visitor-b"));
  Vistrel::setSessionPropertyValue("gold", "tier");
  // Without the user part, the identifier and the properties must both stay.
  VistrelController::resetSessionAndUser(false);
  EXPECT_EQ(controller->userIdentifier(), "visitor-b");
  EXPECT_EQ(controller->userPropertiesDictionary().get("tier"), Value("gold"));
}
