/*
 * Gives recording tests a fresh container, server and screen, lets them drive time and screen
 * changes, and reads back what was stored. A test records with run and use, stops, and calls
 * settle before it looks at the server, or uploads may still be on their way. storedSessions then
 * builds its lists through stored, which joins three JSON documents with two ffprobe runs. Much of
 * the state is process-wide (clock, shared instances, environment variables), so SetUp and
 * TearDown both reset it and two fixtures cannot be live in one process.
 */
#pragma once

// The whole SDK as a host uses it: the facade, the platform's application and window, the real renderers
// and video writer, against the reference server over HTTPS on loopback; time on the virtual clock.
// What reached the server is read back from its data directory and its videos with ffprobe.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Iso8601.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/UIColor.h"
#include "platform/network/SCNetworkReachability.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/app/VTEnvironment.h"
#include "src/app/VistrelController.h"
#include "src/core/VTGlobalProperties.h"
#include "src/net/VTApiDeploymentSettings.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTSessionEnvironment.h"
#include "support/ReferenceServer.h"
#include "vistrel/Vistrel.h"

namespace vistrel::testing {

// One segment as the server stored it, with what ffprobe reads from its video.
struct StoredSegment {
  // Together they name the segment's directory, sessions/sid/rid.
  std::string sid, rid;
  std::int64_t index = -1;
  // Empty when the record holds no such string, so check them before use.
  std::optional<phone::Date> timeStart, timeClose;
  std::string renderingMethod, keyMask, vid;
  // Stays -1 when the document has no number here, which keeps a missing duration apart from a
  // real 0.
  double statsDuration = -1;      // "video_stats" "duration", ms
  double fileDuration = -1;       // the file's, s
  // Packet times as ffprobe prints them, in the stream's own time base; they are milliseconds as
  // long as that base is 1/1000 s.
  std::vector<std::int64_t> pts;  // frame times, ms
  phone::Value eventData;
};

// Returns what the command printed, or an empty string if it could not be started. The exit status
// is dropped, so callers judge by the text alone.
inline std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class RecordingTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "appA-key-1111";

  // The server's check answer for this test (see server/README.md).
  virtual std::string serverConfig() const { return R"({"check": {"options": {"mobileFramerate": 4}}})"; }

  void SetUp() override {
    phone::Clock::useVirtual(phone::Date{1.7e9});
    // The process id keeps parallel test processes apart and the counter separates tests within
    // one: process 4242 uses vt-recording-4242-0, then vt-recording-4242-1.
    root_ = std::filesystem::temp_directory_path() /
            ("vt-recording-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    phone::FileManager::defaultManager().setContainerRoot(root_.string());
    phone::UserDefaults::resetStandard();
    VTGlobalProperties::unloadAllStores();
    VTCacheManager::setSharedInstance(nullptr);
    VTEnvironment::setCurrent(nullptr);
    VTSessionEnvironment::setShared(nullptr);
    phone::SCNetworkReachability::setFlagsOverride(phone::kSCNetworkReachabilityFlagsReachable);

    // The server comes before the variables below because its host, port and certificate path are
    // known from it.
    server = std::make_unique<ReferenceServer>(ReferenceServer::Options{.configJson = serverConfig()});
    ASSERT_TRUE(server->start()) << server->lastError();
    setenv("VISTREL_MANAGER_HOST_PRODUCTION", server->hostPort().c_str(), 1);
    setenv("VISTREL_CA_BUNDLE", server->caPath().c_str(), 1);
    // Reloaded after both variables are set, and before the new manager is made, so that the
    // manager starts with this server's settings in place.
    VTApiDeploymentSettings::reload();
    VTApiManager::setSharedInstance(std::make_shared<VTApiManager>());

    phone::UIScreen::mainScreen().setPortraitSize(phone::Size{375, 812}, 3);
    auto& app = phone::UIApplication::sharedApplication();
    app.enterForeground();
    app.becomeActive();
    window = std::make_shared<phone::UIWindow>(phone::Rect(0, 0, 375, 812));
    window->setBackgroundColor(phone::UIColor::whiteColor());
    screen = std::make_shared<phone::UIViewController>();
    window->setRootViewController(screen);
    box = std::make_shared<phone::UIView>(phone::Rect(40, 120, 200, 200));
    screen->view()->addSubview(box);
    window->makeKeyAndVisible();
    run(0.1);
  }

  // Recording is stopped and settled while the server still runs. The app is then put back to
  // portrait, foreground and active, since a test may have left it otherwise.
  void TearDown() override {
    Vistrel::stopRecording();
    settle();
    auto& app = phone::UIApplication::sharedApplication();
    app.rotateToInterfaceOrientation(phone::UIInterfaceOrientation::Portrait);
    app.enterForeground();
    app.becomeActive();
    window->resignKeyWindow();
    window->setHidden(true);
    run(0.5);
    // A second round for work raised by the rotation and the hidden window, before the settings
    // and the server go away.
    settle();
    unsetenv("VISTREL_MANAGER_HOST_PRODUCTION");
    unsetenv("VISTREL_CA_BUNDLE");
    VTApiDeploymentSettings::reload();
    VTApiManager::setSharedInstance(nullptr);
    VTCacheManager::setSharedInstance(nullptr);
    phone::SCNetworkReachability::setFlagsOverride(std::nullopt);
    VTGlobalProperties::unloadAllStores();
    phone::UserDefaults::resetStandard();
    server.reset();
    // With an error code the removal reports failure instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static void run(double seconds) { phone::RunLoop::main().runFor(seconds); }

  // The host's screen keeps changing (every half second) for the given time.
  void use(double seconds) {
    // Time passes in whole half seconds, rounded up: use(1.5) makes three steps, use(0.7) makes
    // two and so lasts 1 s.
    for (double t = 0; t < seconds; t += 0.5) {
      // Kept between calls, so the first step of a call also differs from the colour the previous
      // call ended on.
      static int n = 0;
      box->setBackgroundColor(++n % 2 ? phone::UIColor::redColor() : phone::UIColor::blueColor());
      box->setNeedsDisplay();
      run(0.5);
    }
  }

  // Lets uploads and their queues finish: real network, so a few rounds of the main loop and the queues.
  static void settle() {
    // Queue work may post to the main loop and the loop may queue more, hence the alternation. The
    // eight rounds also add 8 * 0.05 = 0.4 s of loop time.
    for (int i = 0; i < 8; ++i) {
      phone::DispatchQueue::drainAll();
      phone::RunLoop::main().runFor(0.05);
    }
    // Picks up what the last loop round queued.
    phone::DispatchQueue::drainAll();
  }

  void goToBackgroundAndBack() {
    auto& app = phone::UIApplication::sharedApplication();
    app.resignActive();
    app.enterBackground();
    run(0.2);
    // Work started by going to the background gets to finish before the app returns.
    settle();
    app.enterForeground();
    app.becomeActive();
    run(0.5);
    settle();
  }

  // Text that does not parse becomes a null value, so a bad document shows up as default fields in
  // stored rather than as a failure here.
  phone::Value readJson(const std::filesystem::path& relative) const {
    return phone::Json::parse(server->readFile(relative)).value_or(phone::Value());
  }

  StoredSegment stored(const std::string& sid, const std::string& rid) const {
    StoredSegment s;
    s.sid = sid;
    s.rid = rid;
    auto dir = std::filesystem::path("sessions") / sid / rid;
    phone::Value record = readJson(dir / "record_data.json");
    s.index = record["index"].integerValue();
    if (const std::string* t = record["timeStart"].stringIf()) s.timeStart = phone::Iso8601::parse(*t);
    if (const std::string* t = record["timeClose"].stringIf()) s.timeClose = phone::Iso8601::parse(*t);
    if (const std::string* m = record["renderingMethod"].stringIf()) s.renderingMethod = *m;
    phone::Value sessionData = readJson(dir / "session_data.json");
    if (const std::string* k = sessionData["key"].stringIf()) s.keyMask = *k;
    if (const std::string* v = sessionData["vid"].stringIf()) s.vid = *v;
    s.eventData = readJson(dir / "event_data.json");
    if (s.eventData["video_stats"]["duration"].isNumber())
      s.statsDuration = s.eventData["video_stats"]["duration"].doubleValue();
    std::string video = (server->recordingDir(sid, rid) / "video.mp4").string();
    std::string duration =
        runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + video + "' 2>/dev/null");
    // ffprobe prints N/A for an unknown duration; atof would turn that into 0 and hide the -1.
    if (!duration.empty() && duration != "N/A\n") s.fileDuration = std::atof(duration.c_str());
    std::istringstream lines(
        runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + video +
                   "' 2>/dev/null"));
    // One packet per line: "0\n250\n500\n" gives {0, 250, 500}. Empty lines are skipped because
    // atoll would read them as a frame at 0.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) s.pts.push_back(std::atoll(line.c_str()));
    return s;
  }

  // Every stored segment by server session, in the order they were recorded.
  std::map<std::string, std::vector<StoredSegment>> storedSessions() const {
    // The map orders sessions by id, not by time; only the segments within one are in time order.
    std::map<std::string, std::vector<StoredSegment>> out;
    for (const auto& sid : server->sessionIds()) {
      auto& list = out[sid];
      for (const auto& rid : server->recordingIds(sid)) list.push_back(stored(sid, rid));
      // The index cannot be the key: a server session may continue over several app sessions, each
      // counting from 0 again. A segment without a start time sorts as a default Date.
      std::sort(list.begin(), list.end(), [](const StoredSegment& a, const StoredSegment& b) {
        return a.timeStart.value_or(phone::Date{}).secondsSince1970 <
               b.timeStart.value_or(phone::Date{}).secondsSince1970;
      });
    }
    return out;
  }

  // Counts ids only, without reading documents or running ffprobe, so it also suits checks that
  // nothing arrived.
  std::size_t storedSegmentCount() const {
    std::size_t n = 0;
    for (const auto& sid : server->sessionIds()) n += server->recordingIds(sid).size();
    return n;
  }

  static int& counter() {
    static int c = 0;
    return c;
  }

  // The SDK's container for this test; derived fixtures may search it for files left on the
  // device.
  std::filesystem::path root_;
  std::unique_ptr<ReferenceServer> server;
  std::shared_ptr<phone::UIWindow> window;
  std::shared_ptr<phone::UIViewController> screen;
  // The view that use repaints. It ends at y = 120 + 200 = 320, which leaves the space below free
  // for views a test adds, such as a field at 420.
  std::shared_ptr<phone::UIView> box;
};

}  // namespace vistrel::testing
