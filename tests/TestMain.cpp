/*
 * Runs the tests of a binary with a listener that gives each one a fresh simulated platform. At a
 * test's start it arms a watchdog, restores device, environment, clock and container, and notes
 * the count of swallowed failures. At the end it lets leftover work finish and fails the test for
 * swallowed failures it did not declare. The World singleton carries the expectations and paths
 * between the listener and the helpers that tests call. The listener must be appended before
 * RUN_ALL_TESTS, and processRoot set before the first test starts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SwallowedFailures.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/NSURLSessionConfiguration.h"
#include "platform/network/SCNetworkReachability.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "platform/webkit/WKScriptEngine.h"
#include "tests/support/TestWorld.h"

// Every test binary may draw text, so every one carries the sanitizer exceptions for the font libraries.
#include "tests/support/FontLibrarySuppressions.h"

namespace vistrel::testing {

namespace {

struct World {
  std::vector<std::string> allowed;  // places whose swallowed failures the current test expects
  bool allowAll = false;
  // The running total at the start of the test; OnTestEnd looks only at what came after it.
  std::uint64_t swallowedBefore = 0;
  std::filesystem::path processRoot;
  std::filesystem::path container;
  int tests = 0;
};

World& world() {
  static World w;
  return w;
}

// Ends the process when one test runs longer than this: a wait that never ends fails instead of hanging.
double testDeadlineSeconds() {
  if (const char* s = std::getenv("VT_TEST_DEADLINE_SECONDS")) {
    // Text that is not a number reads as 0 and, like zero or a negative value, falls back to 300
    // seconds.
    const double v = std::atof(s);
    if (v > 0) return v;
  }
  return 300;
}

// One thread watches all tests in turn. begin() sets a deadline and wakes it, end() disarms it,
// and the mutex guards the fields they share.
class Watchdog {
 public:
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void begin(std::string name) {
    std::lock_guard lock(m_);
    name_ = std::move(name);
    // Steady time, so neither a changed system clock nor a test's virtual clock moves the
    // deadline. Counted in milliseconds: 2.5 seconds becomes 2500.
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(static_cast<std::int64_t>(testDeadlineSeconds() * 1000));
    running_ = true;
    cv_.notify_all();
  }
  // No wake-up is needed: the thread may sleep on to the old deadline, find running_ false and go
  // back to waiting.
  void end() {
    std::lock_guard lock(m_);
    running_ = false;
  }

 private:
  void watch() {
    std::unique_lock lock(m_);
    while (!stop_) {
      if (running_ && std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr,
                     "\n%s did not finish within %.0f s (VT_TEST_DEADLINE_SECONDS): it waits for "
                     "something that never comes.\n",
                     name_.c_str(), testDeadlineSeconds());
        std::fflush(stderr);
        // Leaves at once without destructors or exit handlers, which could block on the very thing
        // that hangs.
        std::_Exit(124);
      }
      // The loop checks its conditions again after each wake-up, so spurious ones do no harm.
      if (running_)
        cv_.wait_until(lock, deadline_);
      else
        cv_.wait(lock);
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false, running_ = false;
  std::string name_;
  std::chrono::steady_clock::time_point deadline_;
  // Declared last because the thread starts in the constructor and uses the members above, which
  // must already exist.
  std::thread thread_;
};

bool allowed(const phone::SwallowedFailure& f) {
  auto& w = world();
  if (w.allowAll) return true;
  // A declared place matches as a substring of the recorded one, so a short name can cover several
  // places.
  for (const auto& a : w.allowed)
    if (f.where.find(a) != std::string::npos) return true;
  return false;
}

// Lets the work a test left behind end, so it cannot reach into the next test.
void settle() {
  if (phone::Clock::shared().isVirtual()) phone::RunLoop::main().runFor(0);
  phone::DispatchQueue::drainAll();
}

// The environment variables tests set (each test's own TearDown may not run to its unset), as the
// process started with them. Only changed ones are written: another thread may be reading them.
void restoreEnvironment() {
  static const char* const kNames[] = {"TZ",
                                       "VT_CA_BUNDLE",
                                       "VT_NETWORK_REACHABILITY",
                                       "VT_WEB_ENGINE",
                                       "VISTREL_CA_BUNDLE",
                                       "VISTREL_CONFIG_FILE",
                                       "VISTREL_MANAGER_HOST_PRODUCTION",
                                       "VISTREL_MANAGER_HOST_BETA",
                                       "VISTREL_MANAGER_HOST_ALFA",
                                       "VISTREL_REQUEST_TIMEOUT"};
  // Captured at the first call, from the first OnTestStart, before that test's fixture exists. A
  // variable that was not set is kept as nullopt, which differs from one set to empty text.
  static const auto initial = [] {
    std::vector<std::pair<const char*, std::optional<std::string>>> values;
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      values.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    return values;
  }();
  for (const auto& [name, value] : initial) {
    const char* now = std::getenv(name);
    // Unchanged means the same text, or absent both then and now.
    if (value ? now && *value == now : !now) continue;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
    // The C library caches the zone, so a changed TZ takes effect for local time only after this.
    if (std::string(name) == "TZ") ::tzset();
  }
}

// The device and the process settings tests change: back to what the process started with.
void resetDeviceAndSettings() {
  restoreEnvironment();
  // Taken before the first test could change them.
  static const phone::Dictionary bundleInfo = phone::Bundle::main().infoDictionary();
  static const phone::Rect screenPixels = phone::UIScreen::mainScreen().nativeBounds();
  static const double screenScale = phone::UIScreen::mainScreen().scale();
  static const std::string systemVersion = phone::UIDevice::currentDevice().systemVersion();
  static const std::shared_ptr<phone::WKScriptEngine> scriptEngine = phone::WKScriptEngine::defaultEngine();

  // Turning back posts the rotation notifications; what they start is settled with the rest.
  auto& app = phone::UIApplication::sharedApplication();
  if (app.statusBarOrientation() != phone::UIInterfaceOrientation::Portrait)
    app.rotateToInterfaceOrientation(phone::UIInterfaceOrientation::Portrait);
  phone::UIDevice::currentDevice().setOrientation(phone::UIDeviceOrientation::Portrait);
  phone::UIDevice::currentDevice().setSystemVersion(systemVersion);
  // The size is given in points: 1170 by 2532 pixels at scale 3 are 390 by 844.
  phone::UIScreen::mainScreen().setPortraitSize(
      phone::Size{screenPixels.size.width / screenScale, screenPixels.size.height / screenScale},
      screenScale);
  phone::Bundle::main().setInfoDictionary(bundleInfo);
  phone::NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile("");
  phone::SCNetworkReachability::setFlagsOverride(std::nullopt);
  phone::SCNetworkReachability::setRouteTables("/proc/net/route", "/proc/net/ipv6_route");
  if (phone::WKScriptEngine::defaultEngine() != scriptEngine)
    phone::WKScriptEngine::setDefaultEngine(scriptEngine);
  phone::Operation::setChangeHook(nullptr);
}

// What a fresh process has: real clock, no timers, no set defaults, an empty container, the device
// as it started.
void resetPlatformWorld() {
  auto& w = world();
  resetDeviceAndSettings();
  // Must come after the device reset, whose notifications may start work, and before useReal(),
  // because settle() runs the main loop only while the clock is still virtual.
  settle();
  phone::RunLoop::main().removeTimersAndQueuedWork();
  phone::Clock::useReal();
  phone::TimeZone::setDefault(std::nullopt);
  // Numbered from 1 and not reused, so files a former test left behind do not show up in the next
  // one.
  w.container = w.processRoot / std::to_string(++w.tests);
  std::filesystem::create_directories(w.container);
  phone::FileManager::defaultManager().setContainerRoot(w.container.string());
  phone::UserDefaults::resetStandard();
}

class WorldReset : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override {
    watchdog_.begin(std::string(info.test_suite_name()) + "." + info.name());
    resetPlatformWorld();
    // An optional hook, run only when it is non-null, and after the platform reset so that it
    // finds the fresh clock and container.
    if (resetSdkWorld) resetSdkWorld();
    auto& w = world();
    w.allowed.clear();
    w.allowAll = false;
    // Read last, so failures swallowed during the reset are not charged to the test. The lists
    // cleared above mean a test must declare its expectations after this point, in its fixture or
    // body.
    w.swallowedBefore = phone::SwallowedFailures::count();
  }

  // GoogleTest sends end events to listeners in reverse order, so a failure added here is recorded
  // before the default printer reports the result.
  void OnTestEnd(const ::testing::TestInfo&) override {
    auto& w = world();
    // Failures from work still pending belong to this test, so it has to finish before the count
    // is read.
    settle();
    const auto now = phone::SwallowedFailures::count();
    std::uint64_t unexpected = 0;
    std::string list;
    for (const auto& f : phone::SwallowedFailures::since(w.swallowedBefore)) {
      if (allowed(f)) continue;
      ++unexpected;
      list += "\n  " + f.where + ": " + (f.what.empty() ? "(no message)" : f.what);
    }
    // Older entries than the kept few still count.
    const auto kept = phone::SwallowedFailures::since(w.swallowedBefore).size();
    // Entries no longer kept cannot be compared with the declared places, so they count as
    // unexpected. With 40 new failures and 32 kept, 8 are added; only allowAll waives them.
    if (!w.allowAll && now - w.swallowedBefore > kept) unexpected += now - w.swallowedBefore - kept;
    if (unexpected > 0)
      ADD_FAILURE() << unexpected << " failure(s) swallowed at an edge the test did not expect"
                    << " (declare them with vistrel::testing::allowSwallowedFailures):" << list;
    std::error_code ec;
    // The error-code overload does not throw, and a failed cleanup is ignored rather than failing
    // the test.
    std::filesystem::remove_all(w.container, ec);
    // Disarmed last, so the deadline also covers the resets and the settling.
    watchdog_.end();
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    std::error_code ec;
    std::filesystem::remove_all(world().processRoot, ec);
  }

 private:
  Watchdog watchdog_;
};

}  // namespace

void allowSwallowedFailures(std::string where) {
  // An empty place lifts the check for the whole test, including entries no longer kept, which a
  // named place cannot cover.
  if (where.empty())
    world().allowAll = true;
  else
    world().allowed.push_back(std::move(where));
}

// Empty before the first test starts; the directory is removed when the test ends.
std::string testContainerRoot() {
  return world().container.string();
}

}  // namespace vistrel::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& w = vistrel::testing::world();
  // The process id keeps test binaries that run at the same time out of each other's directories.
  w.processRoot = std::filesystem::path(::testing::TempDir()) / ("vt-test-" + std::to_string(::getpid()));
  ::testing::UnitTest::GetInstance()->listeners().Append(new vistrel::testing::WorldReset());
  return RUN_ALL_TESTS();
}
