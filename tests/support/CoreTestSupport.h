/*
 * Drives VistrelController with no application, network or real time behind it. SetUp installs the
 * doubles through the static setters of VTEnvironment, VTApiManager and VistrelController, and the
 * session factory it registers keeps the sessions it makes in `sessions`. A test acts through the
 * controller and then reads counters and stored arguments from the doubles. A session check stays
 * open until the test calls reply() or answerAll(), so the state before the answer can be examined
 * too. TearDown stops the recording and answers what is open while the doubles are still in place,
 * then takes them out.
 */
#pragma once

// Fixtures and doubles shared by the core tests: a virtual clock, a private container, a scripted
// environment, an API client that records requests, and sessions that record what the controller did.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/VTEventTrackingMask.h"
#include "core/VTGlobalProperties.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "src/app/VTEnvironment.h"
#include "src/app/VistrelController.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTSession.h"

namespace vistrel::testing {

class FakeEnvironment : public VTEnvironment {
 public:
  ApplicationState state = ApplicationState::Active;
  bool windowOk = true;
  bool online = true;
  std::uint64_t nextTask = 1;
  std::vector<std::uint64_t> begun, ended;
  std::function<void()> expiration;

  ApplicationState applicationState() override { return state; }
  // Ids count up from nextTask: the first call returns 1 and leaves 2 for the next. Only the
  // latest handler is kept, so a second task replaces the first one's; a test calls `expiration`
  // itself to play the end of background time.
  std::uint64_t beginBackgroundTask(std::function<void()> handler) override {
    expiration = std::move(handler);
    begun.push_back(nextTask);
    return nextTask++;
  }
  void endBackgroundTask(std::uint64_t id) override { ended.push_back(id); }
  bool mainWindowHasPositiveSize() override { return windowOk; }
  bool isInternetConnectionAvailable() override { return online; }
};

class FakeApiManager : public VTApiManager {
 public:
  struct Check {
    std::optional<std::string> key, vid, sid, uid;
    phone::Value props, internal;
    // Non-empty while the check is unanswered; reply() and answerAll() skip entries where it is
    // empty.
    VTApiCompletion completion;
  };
  struct Identify {
    std::optional<std::string> vid, uid;
    phone::Value props;
  };
  std::vector<Check> checks;
  std::vector<Identify> identifies;
  std::vector<std::int32_t> endpointTypes;

  void setApiManagerEndpointType(std::int32_t type) override { endpointTypes.push_back(type); }
  std::int32_t selectedApiManagerEndpointType() const override {
    return endpointTypes.empty() ? 0 : endpointTypes.back();
  }
  void sessionCheckWithWithKey(const std::optional<std::string>& key, const std::optional<std::string>& vid,
                               const std::optional<std::string>& sid,
                               const std::optional<std::string>& userIdentifier,
                               const phone::Value& userProperties, const phone::Value& internalProperties,
                               VTApiCompletion completionBlock) override {
    checks.push_back(
        {key, vid, sid, userIdentifier, userProperties, internalProperties, std::move(completionBlock)});
  }
  void identifyUserWithVid(const std::optional<std::string>& vid,
                           const std::optional<std::string>& userIdentifier,
                           const phone::Value& userProperties, VTApiBoolCompletion completionBlock) override {
    identifies.push_back({vid, userIdentifier, userProperties});
    // Unlike a check, an identify succeeds at once, before the call returns.
    if (completionBlock) completionBlock(true);
  }
  // Answers the oldest unanswered check.
  void reply(const phone::Value& response, const phone::Value& error = phone::Value()) {
    for (auto& c : checks) {
      if (!c.completion) continue;
      // Taken out before it is called, because the callback may start another check: that
      // push_back can reallocate `checks` and leave `c` dangling, so nothing touches `c` after the
      // call.
      auto completion = std::move(c.completion);
      c.completion = nullptr;
      // Success depends on the error alone. A response with "ok" false and no error still arrives
      // as a successful request, with the refusal in its body.
      completion(error.isNull(), response, error);
      return;
    }
    ADD_FAILURE() << "no check to answer";
  }
  void answerAll() {
    for (auto& c : checks)
      if (c.completion) {
        auto completion = std::move(c.completion);
        c.completion = nullptr;
        completion(false, phone::Value(), phone::Value("cancelled"));
      }
  }
};

class FakeSession : public VTSession {
 public:
  using VTSession::VTSession;
  int starts = 0, finishes = 0, sends = 0, newSegments = 0, orientations = 0, flushes = 0;
  bool windowSame = true;
  bool analytics = true;
  std::function<void(bool)> pendingSend;

  void markSessionStart() override { ++starts; }
  void markSessionFinished() override { ++finishes; }
  // Holds the callback until completeSend(), so a test can look at the controller while a send is
  // under way. A second send before that replaces the first callback.
  void sendSessionWithCompletionBlock(std::function<void(bool)> completion) override {
    ++sends;
    pendingSend = std::move(completion);
  }
  bool checkWindowDidNotResize() const override { return windowSame; }
  void forceStartNewRecordingSegment() override { ++newSegments; }
  void recordDeviceOrientationEvent() override { ++orientations; }
  bool shouldSendAnalyticsEvents() const override { return analytics; }
  void flushAnalyticsEventsWithCompletionBlock(std::function<void(bool)> completion) override {
    ++flushes;
    if (completion) completion(true);
  }
  std::vector<std::string> tracked;  // class names, in order
  void trackEvent(VTModelEventRef event) override {
    if (event) tracked.push_back(event->className());
  }
  // Left empty so that `tracked` holds recording events only; an event tracked in both lists
  // appears there once.
  void trackAnalyticsEvent(VTModelEventRef) override {}
  void trackEventInBothLists(VTModelEventRef event) override {
    trackEvent(event);
    trackAnalyticsEvent(event);
  }
  // Does nothing when no send is waiting. The callback is moved to a local first, so it may start
  // a new send and fill pendingSend again while it runs.
  void completeSend(bool ok = true) {
    if (auto c = std::move(pendingSend)) c(ok);
  }
};

// Puts the controller into a clean world for every test: virtual clock, empty container, doubles.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    phone::Clock::useVirtual(phone::Date{1.7e9});
    // The process id keeps test binaries running side by side apart, and the counter keeps tests
    // of one process apart: process 4242 uses vt-core-4242-0, then vt-core-4242-1.
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("vt-core-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(root_);
    phone::FileManager::defaultManager().setContainerRoot(root_.string());
    phone::UserDefaults::resetStandard();
    VTGlobalProperties::unloadAllStores();
    env = std::make_shared<FakeEnvironment>();
    VTEnvironment::setCurrent(env);
    api = std::make_shared<FakeApiManager>();
    VTApiManager::setSharedInstance(api);
    // The lambda holds `this`, so the factory must not outlive the fixture; TearDown removes it.
    VistrelController::setSessionFactory(
        [this](std::shared_ptr<VTModelSessionSettings> s, std::optional<std::string> k) {
          auto session = std::make_shared<FakeSession>(std::move(s), std::move(k));
          sessions.push_back(session);
          return session;
        });
    // Asked for only after the doubles are installed, so a controller made by this call finds them
    // and not the real services.
    controller = VistrelController::sharedInstance();
    VTEventTrackingMask::setMask(VTEventTrackingMask::kAll);
  }

  void TearDown() override {
    controller->setIsRecording(false);
    // Open checks get their failure now, and the two lines below run what that queued while the
    // fixture and its doubles still exist.
    api->answerAll();
    phone::RunLoop::main().runFor(0.01);
    phone::DispatchQueue::drainAll();
    VistrelController::setSessionFactory(nullptr);
    VTApiManager::setSharedInstance(nullptr);
    VTEnvironment::setCurrent(nullptr);
    VTGlobalProperties::unloadAllStores();
    VTEventTrackingMask::setMask(VTEventTrackingMask::kAll);
    std::error_code ec;
    // The error_code form does not throw, so a directory that cannot be removed does not fail the
    // test.
    std::filesystem::remove_all(root_, ec);
  }

  // Runs the main loop (and so the clock) forward.
  void run(double seconds) { phone::RunLoop::main().runFor(seconds); }
  void drain() { phone::DispatchQueue::drainAll(); }

  // Null when there is no active session, and also when the active one was not made by this
  // fixture's factory.
  std::shared_ptr<FakeSession> active() const {
    return std::dynamic_pointer_cast<FakeSession>(controller->activeSession());
  }

  static int& counter() {
    static int n = 0;
    return n;
  }

  std::filesystem::path root_;
  std::shared_ptr<FakeEnvironment> env;
  std::shared_ptr<FakeApiManager> api;
  std::vector<std::shared_ptr<FakeSession>> sessions;
  std::shared_ptr<VistrelController> controller;
};

// A check reply allowing recording and analytics.
inline phone::Value checkReply(std::optional<std::string> sid = std::nullopt) {
  phone::Dictionary d{{"ok", true},
                      {"vid", "visitor-1"},
                      {"recording", phone::Dictionary{{"ok", true}, {"writerHost", "rec.example"}}},
                      {"analytics", phone::Dictionary{{"ok", true}, {"writerHost", "ana.example"}}}};
  // Without an id the key is absent, not null.
  if (sid) d.set("sid", *sid);
  return phone::Value(std::move(d));
}

}  // namespace vistrel::testing
