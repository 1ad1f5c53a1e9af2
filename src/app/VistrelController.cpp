/*
 * Decides when a recording session starts and ends, driven by application notifications and the
 * recording switch. A start runs from handleAppOpen through a server check to
 * startSessionWithSessionSettings, falling back to cached settings when the check fails or there
 * is no connection; a finish takes the active session out and sends it. Plain settings sit behind
 * mutex_, switches are atomics, and the active session has its own write lock, because finishing
 * can run on a background queue while the main thread reads the same state. A non-empty key and
 * the recording flag must both be in place before a check goes out.
 */
#include "src/app/VistrelController.h"

#include <cstdio>

#include "core/VTAdditions.h"
#include "core/VTEventTrackingMask.h"
#include "core/VTGlobalProperties.h"
#include "core/VTHelper.h"
#include "core/VTSnapshotRenderingMethod.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/UIColor.h"
#include "platform/uikit/UINotifications.h"
#include "src/app/VTEnvironment.h"
#include "src/app/VTInstall.h"
#include "src/app/VistrelControllerSupport.h"
#include "src/capture/VTSensitiveViews.h"
#include "src/capture/VTSnapshotTicker.h"
#include "src/events/VTInterfaceHooks.h"
#include "src/events/VTModelEventTrackingModeEvent.h"
#include "src/events/VTModelRenderingModeEvent.h"
#include "src/events/VTURLSessionTasksObserver.h"
#include "src/net/VTApiManager.h"
#include "src/net/VTDeviceInfo.h"
#include "src/net/VTInternalProperties.h"
#include "src/net/VTUserAgent.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTSession.h"

namespace vistrel {

using namespace controller;

namespace {

constexpr double kEventsFlushInterval = 5.0;
// How long after a memory warning hasBeenRecentMemoryWarning keeps answering true, in the units of
// the media clock.
constexpr double kMemoryWarningPause = 2.0;

// Guards gSessionFactory; gBridgeMutex does the same for gBridge. Both are separate from the
// controller's mutex_, so these holders can be set before the shared instance exists.
std::mutex gFactoryMutex;
VistrelController::SessionFactory gSessionFactory;
std::mutex gBridgeMutex;
std::shared_ptr<VTBridgeInterface> gBridge;
std::once_flag gTrackingOnce;
// Lets resetForTesting find out whether there is an instance to reset without creating one.
std::atomic<bool> gCreated{false};

// Runs the work inline when already on the main thread and queues it otherwise, so a caller cannot
// rely on it having finished on return.
void onMain(std::function<void()> work) {
  if (phone::DispatchQueue::isMainThread())
    work();
  else
    phone::DispatchQueue::main().async(std::move(work));
}

}  // namespace

std::shared_ptr<VistrelController> VistrelController::sharedInstance() {
  // The static's initialiser runs once even when several threads race here. The shared_ptr itself
  // lives on the heap and is not deleted, so the controller is not destroyed during static
  // teardown at exit. Code run by the initialiser must not call sharedInstance() on the same
  // thread, since re-entering a static's initialisation is undefined.
  static std::shared_ptr<VistrelController>* instance = [] {
    VTInstall();
    // Observers are registered after make_shared and not in the constructor: their handlers can
    // reach shared_from_this(), which works only once a shared_ptr owns the object.
    auto* p = new std::shared_ptr<VistrelController>(std::make_shared<VistrelController>());
    (*p)->observeNotifications();
    (*p)->initializeTracking();
    gCreated.store(true);
    return p;
  }();
  return *instance;
}

VistrelController::VistrelController() {
  // The return values are dropped; the calls are made so that these shared objects are reached
  // before recording work begins.
  VTApiManager::sharedInstance();
  VTCacheManager::sharedInstance();
  VTHelper::sharedInstance();
  VTDeviceInfo::sharedInstance();
  initializeSensitiveViews();
  // Opaque black is the default overlay; resetState restores the same colour, so change both
  // together.
  sensitiveOverlayColor_ = phone::UIColor::colorWithRed(0, 0, 0, 1);
}

VistrelController::~VistrelController() {
  // The handlers capture a raw this, so their registrations have to go before the object does.
  for (auto token : observerTokens_) phone::NotificationCenter::defaultCenter().removeObserver(token);
}

void VistrelController::observeNotifications() {
  auto& center = phone::NotificationCenter::defaultCenter();
  // Keeps the token of each registration for the destructor and wraps the handler in guardedVoid,
  // so handlers added below need no guard of their own.
  auto observe = [&](const char* name, std::function<void(const phone::Notification&)> handler) {
    observerTokens_.push_back(
        center.addObserver(name, nullptr, [handler = std::move(handler)](const auto& n) {
          VTHelper::guardedVoid(kClass, "notification", [&] { handler(n); });
        }));
  };
  observe(phone::UIApplicationDidBecomeActiveNotification,
          [this](const auto&) { applicationDidBecomeActive(); });
  observe(phone::UIApplicationDidEnterBackgroundNotification, [this](const auto&) { handleAppClose(); });
  observe(phone::UIApplicationWillEnterForegroundNotification, [](const auto&) {});
  observe(phone::UIApplicationDidFinishLaunchingNotification, [](const auto&) {});
  observe(phone::UIApplicationWillTerminateNotification, [](const auto&) {});
  observe(phone::UIWindowDidBecomeKeyNotification, [this](const auto&) { windowDidBecomeKey(); });
  observe(phone::UIApplicationDidChangeStatusBarOrientationNotification,
          [this](const auto&) { statusBarOrientationDidChange(); });
  observe(phone::UIApplicationDidReceiveMemoryWarningNotification,
          [this](const auto& n) { didReceiveMemoryWarning(n); });
  for (const char* name : {phone::UIKeyboardWillHideNotification, phone::UIKeyboardWillShowNotification,
                           phone::UIKeyboardDidChangeFrameNotification})
    observe(name, [](const auto& n) { processKeyboardNotification(n); });
}

void VistrelController::initializeTracking() {
  // The hooks change classes for the whole process, and installing them a second time could stack
  // or undo them. The once flag is therefore global rather than a member, and resetState leaves
  // the hooks in place.
  std::call_once(gTrackingOnce, [] {
    swizzleUIWindow();
    swizzleUIViewController();
    swizzleUIViewControllerTransition();
    swizzleUIControl();
    swizzleUITableView();
    swizzleUICollectionView();
    swizzleUIBarButtonItem();
    swizzleUIResponder();
    swizzleUIAlertAction();
    swizzleUIAlertController();
    swizzleURLSessionTask();
    VTURLSessionTasksObserver::installHooks();
  });
}

// --- key and environment ---

namespace {

constexpr const char* kKeyDigestDefaultsKey = "VTApiKeyDigestDefaultsKey";

// Tells keys apart across launches without keeping the key itself.
std::string keyDigest(const std::string& key) {
  std::uint64_t h = 1469598103934665603ull;
  // The unsigned char matters: a signed one would sign-extend bytes from 0x80 up and give a
  // different digest. Changing the constants or the output format makes stored digests stop
  // matching, which clears the cached session at the next setKey.
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  // Sixteen hex digits, zero-padded, plus the terminating null.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// The cached session is the one of the key it was recorded with: a new check under another key (another
// app's data) must not continue it.
void forgetCachedSessionOfAnotherKey(const std::string& key) {
  auto& defaults = phone::UserDefaults::standard();
  std::string digest = keyDigest(key);
  auto stored = defaults.stringForKey(kKeyDigestDefaultsKey);
  if (stored == digest) return;
  // With no digest stored yet there is nothing to compare, so the cache is kept and only the
  // digest is written. For example, key A then key A leaves the cache alone, while key A then key
  // B clears it.
  if (stored) VTCacheManager::clearInitialSessionSettings();
  defaults.setObject(phone::Value(digest), kKeyDigestDefaultsKey);
  defaults.synchronize();
}

}  // namespace

void VistrelController::setKey(const std::optional<std::string>& key) {
  VTHelper::guardedVoid(kClass, "setKey:", [&] {
    // A missing or empty key is stored as given and leaves the endpoint type, the digest and the
    // cached session untouched. It blocks new checks, because handleAppOpen and
    // fetchRecordingCheck both return on it.
    if (!key || key->empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      key_ = key;
      return;
    }
    std::string k = *key;
    std::int32_t type = VTApiManagerEndpointTypeProduction;
    std::string prefix;
    // The start of the key picks the endpoint: "alpha_abc" selects the alpha type and is stored as
    // "abc", while "abc" stays on production.
    if (k.rfind("alpha_", 0) == 0) {
      type = VTApiManagerEndpointTypeAlfa;
      prefix = "alpha_";
    } else if (k.rfind("beta_", 0) == 0) {
      type = VTApiManagerEndpointTypeBeta;
      prefix = "beta_";
    }
    if (!prefix.empty()) {
      // Removes the chosen prefix wherever it occurs, not just at the front: "beta_x_beta_y"
      // becomes "x_y". The loop ends because each erase shortens the string. The other prefix is
      // left in, so "alpha_beta_x" becomes "beta_x".
      for (std::size_t at; (at = k.find(prefix)) != std::string::npos;) k.erase(at, prefix.size());
    }
    VTApiManager::sharedInstance()->setApiManagerEndpointType(type);
    forgetCachedSessionOfAnotherKey(k);
    // Locked only now, so that mutex_ is not held during the calls into the API manager, the cache
    // and the defaults. The key is published last, after the endpoint and the cache already fit
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    key_ = k;
  });
}

std::optional<std::string> VistrelController::key() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_;
}

// --- notifications ---

void VistrelController::applicationDidBecomeActive() {
  // When the session's window check does not hold, a new recording segment is forced before
  // anything else is done. The session itself goes on, and handleAppOpen below then returns early
  // because one is active.
  if (auto session = activeSession(); session && !session->checkWindowDidNotResize())
    session->forceStartNewRecordingSegment();
  if (VTEnvironment::current()->applicationState() == VTEnvironment::ApplicationState::Active)
    handleAppOpen();
}

void VistrelController::windowDidBecomeKey() {
  // Gives a start another chance: handleAppOpen gives up while the main window has no positive
  // size, which may have been the case when the application became active.
  if (VTEnvironment::current()->applicationState() == VTEnvironment::ApplicationState::Active &&
      !activeSession())
    handleAppOpen();
}

void VistrelController::statusBarOrientationDidChange() {
  if (auto session = activeSession()) session->recordDeviceOrientationEvent();
}

void VistrelController::didReceiveMemoryWarning(const phone::Notification&) {
  lastMemoryWarning_.store(phone::Clock::shared().mediaTime());
}

// Zero stands for no warning so far. With a warning at clock time 100.0 the answer is true at
// 101.9 and false from 102.0 on.
bool VistrelController::hasBeenRecentMemoryWarning() const {
  double last = lastMemoryWarning_.load();
  double now = phone::Clock::shared().mediaTime();
  // A warning "after" now belongs to a clock that was reset, not to this one.
  return last > 0 && now >= last && now < last + kMemoryWarningPause;
}

// --- recording ---

void VistrelController::setIsRecording(bool value) {
  VTHelper::guardedVoid(kClass, "setIsRecording:", [&] {
    // The exchange makes repeated calls with the same value do nothing. It also sets the flag
    // before handleAppOpen runs, which would otherwise return at its isRecording check.
    if (isRecording_.exchange(value) == value) return;
    if (!value)
      finishRecordingSessionWithCompletionBlock([](bool) {});
    else
      handleAppOpen();
  });
}

// The common entry for starting, called freely from several events because it returns unless all
// conditions hold: no active session, no check under way, recording on, a window with a size, and
// a non-empty key. A start refused here is not queued; it waits for the next event that calls this
// again.
void VistrelController::handleAppOpen() {
  VTHelper::guardedVoid(kClass, "handleAppOpen", [&] {
    if (activeSession()) return;
    if (fetchingSessionSettings()) return;
    if (!isRecording()) return;
    if (!VTEnvironment::current()->mainWindowHasPositiveSize()) return;
    auto k = key();
    if (!k || k->empty()) return;
    fetchRecordingCheck();
  });
}

void VistrelController::fetchRecordingCheck() {
  VTHelper::guardedVoid(kClass, "fetchRecordingCheck", [&] {
    // One copy of the key serves the request and the later comparison in handleCheckReply, so a
    // setKey in between is noticed.
    auto k = key();
    if (!k || k->empty()) return;
    std::shared_ptr<VTModelSessionSettings> cached = VTCacheManager::cachedInitialSessionSettings();
    std::optional<std::string> vid, sid;
    if (cached) {
      // Cached settings get the host's current overrides, just as fresh ones do in
      // handleCheckReply, so both ways of starting use the same values.
      cached->setOverrideVideoSettingsDict(overrideVideoSettings());
      vid = cached->vid();
      sid = cached->sid();
    }
    if (VTEnvironment::current()->isInternetConnectionAvailable()) {
      std::string uid = userIdentifier();
      phone::Value props(userPropertiesDictionary());
      // Set before the request is sent: if the reply came back during the call itself, setting it
      // afterwards would overwrite the clearing done by handleCheckReply and block later starts.
      fetchingSessionSettings_.store(true);
      // The reply holds the controller weakly, so a pending request does not extend its life.
      std::weak_ptr<VistrelController> weak = std::static_pointer_cast<VistrelController>(shared_from_this());
      try {
        VTApiManager::sharedInstance()->sessionCheckWithWithKey(
            k, vid, sid, uid, props, phone::Value(VTInternalProperties::internalPropertiesDictionary()),
            [weak, cached, k](bool, const phone::Value& response, const phone::Value& error) {
              if (auto self = weak.lock()) self->handleCheckReply(response, error, cached, k);
            });
      } catch (...) {
        // A check that never went out must not leave the controller waiting for its reply.
        fetchingSessionSettings_.store(false);
        throw;
      }
    } else if (cached) {
      // Without a connection the cached settings start the session directly. With neither
      // connection nor cache nothing starts, and the fetching flag stays unset so a later event
      // can try again.
      startSessionWithSessionSettings(cached, k);
    }
  });
}

void VistrelController::handleCheckReply(const phone::Value& response, const phone::Value& error,
                                         std::shared_ptr<VTModelSessionSettings> cached,
                                         const std::optional<std::string>& checkedKey) {
  // The flag is cleared before handleAppOpen because that method returns while a check is marked
  // as under way. If the key was removed rather than replaced, handleAppOpen stops at its key test
  // and no session starts.
  if (key() != checkedKey) {
    // The host set up another key meanwhile: that key's session starts from a check of its own.
    fetchingSessionSettings_.store(false);
    handleAppOpen();
    return;
  }
  VTHelper::guardedVoid(kClass, "fetchRecordingCheck", [&] {
    if (response.isDictionary() && error.isNull()) {
      auto settings = VTModelSessionSettings::initWithCheckDictionary(response);
      settings->setOverrideVideoSettingsDict(overrideVideoSettings());
      // A reply without a sid takes over the cached one, so the cached session continues: no sid
      // in the reply and "s1" in the cache gives "s1". A sid in the reply wins.
      if (!settings->sid() && cached && cached->sid()) settings->addSid(cached->sid());
      processServerRenderingMode(response);
      startSessionWithSessionSettings(settings, checkedKey);
    } else if (cached) {
      // A failed check, meaning an error or a reply that is not a dictionary, falls back to the
      // cached settings. Without a cache no session starts.
      startSessionWithSessionSettings(cached, checkedKey);
    }
  });
  // Cleared after the start, not before, so that a handleAppOpen arriving while the session is
  // still being set up does not send a second check. It sits after the branches so that the
  // outcome with no session clears it too.
  fetchingSessionSettings_.store(false);
}

std::shared_ptr<VTSession> VistrelController::newSessionWithSessionSettings(
    std::shared_ptr<VTModelSessionSettings> settings, const std::optional<std::string>& key) {
  return VTHelper::guarded(
      kClass, "newSessionWithSessionSettings:key:",
      [&]() -> std::shared_ptr<VTSession> {
        // The factory is copied under the lock and called outside it, so a factory that calls
        // setSessionFactory does not deadlock.
        SessionFactory factory;
        {
          std::lock_guard<std::mutex> lock(gFactoryMutex);
          factory = gSessionFactory;
        }
        auto session = factory ? factory(settings, key) : VTSession::initWithSessionSettings(settings, key);
        if (!session) return nullptr;
        // The user agent and user identifier are put on the session before it is returned, hence
        // before startSessionWithSessionSettings publishes it and marks its start.
        session->setWebUserAgent(VTUserAgent::customUserAgent());
        session->setUserIdentifier(userIdentifier());
        return session;
      },
      std::shared_ptr<VTSession>());
}

void VistrelController::startSessionWithSessionSettings(std::shared_ptr<VTModelSessionSettings> settings,
                                                        const std::optional<std::string>& key) {
  VTHelper::guardedVoid(kClass, "startSessionWithSessionSettings:key:", [&] {
    // Recording may have been switched off while the check was under way. That stop found no
    // active session to finish, so this test is what keeps one from starting afterwards.
    if (!isRecording()) return;
    auto session = newSessionWithSessionSettings(settings, key);
    if (!session) return;
    // Published before the events below, because the track methods of this class drop events while
    // no session is active.
    setActiveSession(session);
    session->markSessionStart();
    VTSnapshotTicker::shared().adjustToSessionSettings(settings);
    restartEventsFlushTimer();
    // A remembered first-screen event is tracked again for the new session, followed by the
    // current rendering and event tracking modes, with native and no option as defaults. If none
    // is remembered, recordInitialVCEvent takes over.
    if (auto initial = initialVCEvent()) {
      initial->trackEvent();
      VTModelRenderingModeEvent::eventWithRenderingMode(
          renderingMode().value_or(VTRenderingModeNative),
          renderingModeOption().value_or(VTRenderingModeOptionNone))
          ->trackEvent();
      VTModelEventTrackingModeEvent::eventWithEventTrackingModes(eventTrackingModes())->trackEvent();
    } else {
      recordInitialVCEvent();
    }
  });
}

void VistrelController::finishRecordingSessionWithCompletionBlock(std::function<void(bool)> completion) {
  // Accepts an empty completion and holds its own copy, since sending may finish after this method
  // has returned.
  auto done = [completion](bool ok) {
    if (completion) completion(ok);
  };
  try {
    // Taken out at once so that a second finish (background and stop racing) finds nothing to end.
    auto session = takeActiveSession();
    if (!session) {
      // With nothing to end, the completion is still called and reports success. handleAppClose
      // needs it to end its background task, and resetSessionAndUser needs it to carry on with the
      // reset.
      done(true);
      return;
    }
    session->markSessionFinished();
    session->sendSessionWithCompletionBlock(done);
  } catch (...) {
    VTHelper::handleException(std::current_exception(), kClass, "finishRecordingSessionWithCompletionBlock:");
    done(true);
  }
}

void VistrelController::handleAppClose() {
  VTHelper::guardedVoid(kClass, "handleAppClose", [&] {
    auto env = VTEnvironment::current();
    // The task id is shared by the expiry handler and the completion. Whichever exchanges it first
    // gets the real id and ends the task; the other gets the invalid id and does nothing. Outside
    // the background state no task is begun, so the id stays invalid throughout.
    auto task = std::make_shared<std::atomic<std::uint64_t>>(VTEnvironment::kInvalidBackgroundTask);
    if (env->applicationState() == VTEnvironment::ApplicationState::Background) {
      // The application keeps the handler until the task ends: hold the environment weakly.
      std::weak_ptr<VTEnvironment> weakEnv = env;
      task->store(env->beginBackgroundTask([weakEnv, task] {
        std::uint64_t id = task->exchange(VTEnvironment::kInvalidBackgroundTask);
        if (auto e = weakEnv.lock(); e && id != VTEnvironment::kInvalidBackgroundTask)
          e->endBackgroundTask(id);
      }));
    }
    auto self = std::static_pointer_cast<VistrelController>(shared_from_this());
    // Finishing runs off the main thread. The captured self and env keep both objects alive until
    // the work is done, and the end of the task goes back to the main queue.
    phone::DispatchQueue::global().async([self, env, task] {
      self->finishRecordingSessionWithCompletionBlock([env, task](bool) {
        phone::DispatchQueue::main().async([env, task] {
          std::uint64_t id = task->exchange(VTEnvironment::kInvalidBackgroundTask);
          if (id != VTEnvironment::kInvalidBackgroundTask) env->endBackgroundTask(id);
        });
      });
    });
  });
}

void VistrelController::resetSessionAndUser(bool resetUser) {
  VTHelper::guardedVoid(kClass, "resetSessionAndUser:", [&] {
    auto self = sharedInstance();
    // The user's session properties are cleared only when the user is reset too; otherwise they
    // carry over into the next session.
    auto reset = [resetUser] {
      VTCacheManager::resetSessionInCachedSessionSettings(resetUser);
      if (resetUser) VTGlobalProperties::propertiesOfKind(VTSessionProperties)->clear();
    };
    if (self->isRecording()) {
      // The order is finish, reset, reopen. handleAppOpen must come after the reset because
      // fetchRecordingCheck reads vid and sid from the cache, and reopening earlier would send the
      // old ones.
      self->finishRecordingSessionWithCompletionBlock([self, reset](bool) {
        onMain([self, reset] {
          VTHelper::guardedVoid(kClass, "resetSessionAndUser:", [&] {
            reset();
            self->handleAppOpen();
          });
        });
      });
    } else {
      reset();
    }
  });
}

void VistrelController::restartEventsFlushTimer() {
  VTHelper::guardedVoid(kClass, "restartEventsFlushTimer", [&] {
    std::shared_ptr<phone::Timer> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The old timer is moved out under the lock and invalidated after it is released, so no
      // timer code runs while mutex_ is held.
      old = std::move(eventsFlushTimer_);
    }
    if (old) old->invalidate();
    // A repeating timer with a strong reference would keep the controller alive, so the callback
    // holds it weakly.
    std::weak_ptr<VistrelController> weak = std::static_pointer_cast<VistrelController>(shared_from_this());
    auto timer = phone::Timer::scheduled(kEventsFlushInterval, true, [weak](phone::Timer&) {
      if (auto self = weak.lock()) self->eventsFlushTimerFire();
    });
    std::lock_guard<std::mutex> lock(mutex_);
    eventsFlushTimer_ = timer;
  });
}

void VistrelController::eventsFlushTimerFire() {
  VTHelper::guardedVoid(kClass, "eventsFlushTimerFire", [&] {
    // Finishing a session does not stop the timer, so ticks without an active session are expected
    // and do nothing. Otherwise the session itself decides whether there is something to flush.
    auto session = activeSession();
    if (session && session->shouldSendAnalyticsEvents())
      session->flushAnalyticsEventsWithCompletionBlock([](bool) {});
  });
}

// --- simple state ---

phone::Value VistrelController::overrideVideoSettings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return overrideVideoSettings_;
}

void VistrelController::setOverrideVideoSettings(phone::Value dictionary) {
  std::lock_guard<std::mutex> lock(mutex_);
  overrideVideoSettings_ = std::move(dictionary);
}

phone::Rect VistrelController::currentKeyboardFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentKeyboardFrame_;
}

void VistrelController::setCurrentKeyboardFrame(phone::Rect frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentKeyboardFrame_ = frame;
}

phone::ObjectRef VistrelController::savedFirstResponderView() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The view is held weakly, so this gives null once the view is gone, and saving it here does not
  // keep it alive.
  return savedFirstResponderView_.lock();
}

void VistrelController::setSavedFirstResponderView(const phone::ObjectRef& view) {
  std::lock_guard<std::mutex> lock(mutex_);
  savedFirstResponderView_ = view;
}

phone::Dictionary VistrelController::touchEventsDict() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return touchEventsDict_;
}

void VistrelController::setTouchEventsDict(phone::Dictionary dict) {
  std::lock_guard<std::mutex> lock(mutex_);
  touchEventsDict_ = std::move(dict);
}

std::shared_ptr<VTModelEvent> VistrelController::initialVCEvent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialVCEvent_;
}

void VistrelController::setInitialVCEvent(std::shared_ptr<VTModelEvent> event) {
  std::lock_guard<std::mutex> lock(mutex_);
  initialVCEvent_ = std::move(event);
}

phone::ObjectRef VistrelController::sensitiveOverlayColor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sensitiveOverlayColor_;
}

void VistrelController::setSensitiveOverlayColor(const phone::ObjectRef& color) {
  std::lock_guard<std::mutex> lock(mutex_);
  sensitiveOverlayColor_ = color;
}

// --- process-wide holders ---

void VistrelController::setBridgeInterface(std::shared_ptr<VTBridgeInterface> bridge) {
  std::lock_guard<std::mutex> lock(gBridgeMutex);
  gBridge = std::move(bridge);
}

std::shared_ptr<VTBridgeInterface> VistrelController::bridgeInterface() {
  std::lock_guard<std::mutex> lock(gBridgeMutex);
  return gBridge;
}

void VistrelController::setSessionFactory(SessionFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  gSessionFactory = std::move(factory);
}

void VistrelController::resetForTesting() {
  setSessionFactory(nullptr);
  setBridgeInterface(nullptr);
  // Skipped when no instance was created, because sharedInstance() would otherwise build one and
  // install its hooks just to reset it.
  if (gCreated.load()) sharedInstance()->resetState();
}

void VistrelController::resetState() {
  std::shared_ptr<phone::Timer> flush, identify;
  {
    // Members are reset directly, not through their setters: those lock mutex_ as well, and a
    // std::mutex must not be locked twice by one thread. The timers are moved out here and
    // invalidated after the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    flush = std::move(eventsFlushTimer_);
    identify = std::move(userPropertiesUpdateTimer_);
    key_.reset();
    overrideVideoSettings_ = phone::Value();
    currentKeyboardFrame_ = phone::Rect{};
    savedFirstResponderView_.reset();
    touchEventsDict_ = phone::Dictionary();
    initialVCEvent_.reset();
    sensitiveOverlayColor_ = phone::UIColor::colorWithRed(0, 0, 0, 1);
    eventTrackingModes_.clear();
  }
  if (flush) flush->invalidate();
  if (identify) identify->invalidate();
  // Drops the session without marking it finished or sending it, unlike
  // finishRecordingSessionWithCompletionBlock.
  setActiveSession(nullptr);
  isRecording_.store(false);
  fetchingSessionSettings_.store(false);
  isAnalyticsOnlyMode_.store(false);
  isFullSensitiveMode_.store(false);
  crashlyticsEnabled_.store(false);
  isRenderingSnapshot_.store(false);
  isKeyboardShown_.store(false);
  lastMemoryWarning_.store(0);
  transitionsCounter_.store(0);
}

// --- the active session, for events ---

void VistrelController::setActiveSession(std::shared_ptr<VTSession> session) {
  // The pointer and its flag are two separate atomics, so writers take this lock to keep them in
  // step. A new session is stored before the flag is released as true; a thread that reads true
  // with acquire ordering therefore also sees that store.
  std::lock_guard lock(activeSessionWrite_);
  const bool has = session != nullptr;
  activeSession_.store(std::move(session));
  hasActiveSession_.store(has, std::memory_order_release);
}

std::shared_ptr<VTSession> VistrelController::takeActiveSession() {
  std::lock_guard lock(activeSessionWrite_);
  // The flag goes down before the pointer is taken, the reverse of setting a session. The exchange
  // hands the session to one caller; a second caller gets null.
  hasActiveSession_.store(false, std::memory_order_release);
  return activeSession_.exchange(nullptr);
}

std::int64_t VistrelController::currentSessionTimeMiliseconds() const {
  // The local shared_ptr keeps the session alive through the call even if another thread takes it
  // out meanwhile; the track methods below rely on the same thing. The time is 0 without a
  // session.
  auto session = activeSession();
  return session ? session->currentSessionTimeMiliseconds() : 0;
}

// Events that arrive without an active session are dropped, not kept for the next one. This holds
// for the two variants below as well.
void VistrelController::trackEventInActiveSession(const std::shared_ptr<VTModelEvent>& event) {
  if (auto session = activeSession()) session->trackEvent(event);
}

void VistrelController::trackAnalyticsEventInActiveSession(const std::shared_ptr<VTModelEvent>& event) {
  if (auto session = activeSession()) session->trackAnalyticsEvent(event);
}

void VistrelController::trackEventInBothListsOfActiveSession(const std::shared_ptr<VTModelEvent>& event) {
  if (auto session = activeSession()) session->trackEventInBothLists(event);
}

}  // namespace vistrel
