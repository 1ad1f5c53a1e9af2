// The replay player driven as a user drives it, in a real browser, over a session recorded through the
// contract endpoints: a portrait segment with an idle stretch, a landscape segment, and a second launch
// a minute later. Screenshots go to BUILD/test-artefacts/dashboard.
#include "server/TestClient.h"
#include "server/dashboard/HeadlessBrowser.h"
#include "server/dashboard/TestFiles.h"
#include "support/ReferenceServer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vistrel::server::test {
namespace {
using nlohmann::json;
using vistrel::testing::ReferenceServer;
namespace fs = std::filesystem;

constexpr const char* kKey = "demo-key-1234";

// A real H.264 MP4 of a 240 x 480 frame. Landscape content is stored turned into the portrait frame
// (its top to the right), as the SDK's renderer does for status-bar orientation 3.
std::string makeVideo(const fs::path& file, int seconds, bool landscape) {
  std::string source =
      landscape ? "testsrc=size=480x240:rate=10,transpose=clock" : "testsrc=size=240x480:rate=10";
  std::string command = "ffmpeg -v error -y -f lavfi -i " + source + " -t " + std::to_string(seconds) +
                        " -c:v libx264 -pix_fmt yuv420p -movflags +faststart '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return readAll(file);
}

json touches(std::initializer_list<std::tuple<int, int, int>> points) {
  json out = json::array();
  int n = 0;
  for (auto [time, x, y] : points)
    out.push_back({{"touches", {{{"id", "t" + std::to_string(++n)}, {"x", x}, {"y", y}, {"time", time}}}},
                   {"time", time}});
  return out;
}

json screen(int time, const char* name) {
  return {{{"time", time},
           {"id", "s1"},
           {"props", json::object()},
           {"vc_class_name", name},
           {"state", "start"},
           {"type", "view_controller"}}};
}

json device(json data, int orientation) {
  data.update({{"platform", "phone"},
               {"os", "PhoneOS"},
               {"os_version", "17.2"},
               {"device", "Phone15,2"},
               {"initial_orientation", orientation},
               {"orientation_events",
                {{{"time", 0}, {"id", "o1"}, {"props", json::object()}, {"orientation", orientation}}}},
               {"sdk_version", "1.7.10"},
               {"sdk_build", "100"},
               {"videoWidth", 240},
               {"videoHeight", 480}});
  return data;
}

// Busy for 1.35 s (a click, requests, a rage click), then nothing until a touch at 11 s.
json firstSegment() {
  json request = {
      {"props", json::object()}, {"initiator", "NSURLSessionDataTask"}, {"protocol", "n/a"}, {"cached", 0}};
  json ok = request, lost = request, unavailable = request;
  ok.update(
      {{"time", 900},
       {"id", "n1"},
       {"url", "https://api.example.com/items?key=abcd****"},
       {"method", "GET"},
       {"request_headers",
        {{{"name", "Authorization"}, {"value", ""}}, {{"name", "Accept"}, {"value", "application/json"}}}},
       {"response_headers", {{{"name", "Content-Type"}, {"value", "application/json"}}}},
       {"duration", 3.5},
       {"status", "ok"},
       {"statusCode", 200}});
  lost.update({{"time", 1300},
               {"id", "n2"},
               {"url", "https://api.example.com/cart"},
               {"method", "POST"},
               {"duration", 120},
               {"status", "error"},
               {"statusCode", 0},
               {"error", "The network connection was lost."}});
  unavailable.update({{"time", 1400},
                      {"id", "n3"},
                      {"url", "https://api.example.com/stock"},
                      {"method", "GET"},
                      {"duration", 8},
                      {"status", "ok"},
                      {"statusCode", 503}});
  return device(
      {{"vc_appear_events", screen(100, "LoginController")},
       {"multi_touches",
        touches({{400, 60, 120}, {1000, 60, 300}, {1100, 60, 300}, {1200, 60, 300}, {11000, 100, 100}})},
       {"selector_events",
        {{{"time", 450},
          {"id", "c1"},
          {"props", json::object()},
          {"type", "click"},
          {"selector_name", "signIn:"},
          {"vc_class_name", "LoginController"},
          {"vc_hierarchy", {"LoginController", "UINavigationController"}},
          {"instance_class_name", "UIButton"},
          {"view_frame", {{"x", 20}, {"y", 100}, {"w", 120}, {"h", 40}}},
          {"frame", {{"x", 20}, {"y", 100}, {"w", 120}, {"h", 40}}}}}},
       {"rage_click_events",
        {{{"time", 1350}, {"id", "r1"}, {"props", json::object()}, {"vc_class_name", "CartController"}}}},
       {"requests", {ok, lost, unavailable}}},
      0);
}

class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(server_.start()) << server_.lastError();
    client_ = std::make_unique<TestClient>(server_.host(), server_.port(), server_.caPath());
    client_->setBearer(server_.dashboardToken());
    artefacts_ = fs::path(VT_BINARY_DIR) / "test-artefacts" / "dashboard";
    fs::create_directories(artefacts_);
    auto checked = bodyOf(client_->postJson("/rec/check/mobile", {{"key", kKey}}));
    vid_ = checked["vid"];
    // 10:00:00 portrait, 10:00:12.3 landscape, then the app launched again at 10:01:00.
    upload(0, "2026-12-22T10:00:00.000Z", "2026-12-22T10:00:12.000Z", 12, false, firstSegment());
    upload(1, "2026-12-22T10:00:12.300Z", "2026-12-22T10:00:16.300Z", 4, true,
           device({{"vc_appear_events", screen(100, "GalleryController")},
                   {"multi_touches", touches({{500, 400, 60}})}},
                  3));
    upload(0, "2026-12-22T10:01:00.000Z", "2026-12-22T10:01:02.000Z", 2, false,
           device({{"vc_appear_events", screen(100, "ProductListController")},
                   {"multi_touches", touches({{1500, 120, 200}})}},
                  0));
    if (HasFatalFailure()) return;
    json analytics = {{{"time", 400},
                       {"id", "c1"},
                       {"props", json::object()},
                       {"sourceType", "mobile"},
                       {"type", "click"},
                       {"pageUrl", "LoginController"},
                       {"value", "signIn:"}}};
    auto posted =
        client_->postJson("/rec/events/ios?sid=" + sid_ + "&key=" + kKey + "&rid=" + rids_[0], analytics);
    ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : "transport error");
    std::string error;
    ASSERT_TRUE(browser_.start(1280, 1000, &error)) << error;
    // Logged in with the link the server printed; the browser keeps the session for the test.
    ASSERT_TRUE(browser_.navigate(url("/dashboard/login#token=" + server_.dashboardToken()), &error))
        << error;
    ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'list'", 20))
        << state() << " at " << browser_.evaluate("location.href").value_or(nullptr).dump()
        << "\nserver log:\n"
        << server_.log();
  }

  void upload(int index, const std::string& start, const std::string& close, int seconds, bool landscape,
              const json& events) {
    auto granted =
        bodyOf(client_->postJson("/rec/init/mobile?lookup=find" + (sid_.empty() ? "" : "&sid=" + sid_),
                                 {{"key", kKey},
                                  {"vid", vid_},
                                  {"writerHost", server_.hostPort()},
                                  {"deviceWidth", 390},
                                  {"deviceHeight", 844},
                                  {"userAgent", "Vistrel/1.7.10 (test)"},
                                  {"referer", ""}}));
    ASSERT_TRUE(granted.contains("rid")) << granted;
    sid_ = granted["sid"];
    std::string rid = granted["rid"];
    json session = {{"key", kKey},      {"vid", vid_},        {"sid", sid_},        {"uid", "bob"},
                    {"props", nullptr}, {"timeStart", start}, {"timeClose", close}, {"referer", ""}};
    json record = {{"index", index},         {"timeStart", start},     {"timeClose", close},
                   {"sourceType", "online"}, {"analyticsOnly", false}, {"renderingMethod", "native"}};
    std::string video =
        makeVideo(server_.dataDir().parent_path() / ("player" + std::to_string(rids_.size()) + ".mp4"),
                  seconds, landscape);
    ASSERT_FALSE(video.empty()) << "ffmpeg failed";
    auto body = segmentUploadBody(
        {{"event_data", events.dump()}, {"session_data", session.dump()}, {"record_data", record.dump()}},
        &video);
    auto stored =
        client_->post("/write?rid=" + rid + "&vid=" + vid_ + "&duration=" + std::to_string(seconds * 1000),
                      body.body, body.contentType());
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "transport error");
    rids_.push_back(rid);
  }

  std::string url(const std::string& path) { return "https://" + server_.hostPort() + path; }

  double number(const std::string& expression) {
    auto value = browser_.evaluate("Number(" + expression + ")");
    return value && value->is_number() ? value->get<double>() : -1;
  }
  double now() { return number("document.body.dataset.currentTime"); }
  std::string state() {
    return browser_.evaluate("JSON.stringify(document.body.dataset)").value_or(nullptr).dump();
  }

  // Opens the replay and waits until every segment's length was read from its video (12 + 4 + 2 s).
  void open(const std::string& query = "", double seconds = 18) {
    std::string error;
    ASSERT_TRUE(browser_.navigate(url("/dashboard/sessions/" + sid_ + query), &error)) << error;
    ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'session'", 20));
    ASSERT_TRUE(browser_.waitFor(
        "Math.abs(Number(document.body.dataset.duration) - " + std::to_string(seconds) + ") < 0.2", 20))
        << state();
  }

  // A key typed on the page, as the keyboard sends it.
  void press(const std::string& key, int code) {
    for (const char* type : {"keyDown", "keyUp"}) {
      json params = {{"type", type},
                     {"key", key},
                     {"code", key == " " ? "Space" : key},
                     {"windowsVirtualKeyCode", code}};
      if (key == " " && std::string(type) == "keyDown") params["text"] = " ";
      std::string error;
      ASSERT_TRUE(browser_.call("Input.dispatchKeyEvent", params, &error)) << error;
    }
  }

  void click(const std::string& selector) {
    std::string error;
    auto done =
        browser_.evaluate("document.querySelector(" + json(selector).dump() + ").click(), true", &error);
    ASSERT_TRUE(done) << selector << ": " << error;
  }

  void screenshot(const char* name) {
    std::string error;
    EXPECT_TRUE(browser_.screenshot(artefacts_ / name, &error)) << error;
  }

  ReferenceServer server_;
  std::unique_ptr<TestClient> client_;
  HeadlessBrowser browser_;
  fs::path artefacts_;
  std::string vid_, sid_;
  std::vector<std::string> rids_;
};

TEST_F(PlayerTest, SkipsInactivityStepsTenSecondsAndChangesSpeed) {
  open();
  // One idle stretch (1.35 s to 11 s, less a second each side) and the relaunch gap on the timeline;
  // the minute between the launches is no play time.
  EXPECT_EQ(browser_.evaluate("document.body.dataset.idle"), json("2.350-10.000")) << state();
  EXPECT_EQ(number("document.querySelectorAll('#vt-timeline .idle.skipped').length"), 1);
  EXPECT_EQ(number("document.querySelectorAll('#vt-timeline .gap[data-relaunch=true]').length"), 1);

  // Jump to the rage click from the event list: the player lands on it, its row is the current one and
  // its banner is over the video.
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.playing === 'true'", 10)) << state();
  click("#vt-play");
  click("#vt-events tr[data-kind=rage]");
  ASSERT_TRUE(browser_.waitFor("Math.abs(Number(document.body.dataset.currentTime) - 1.35) < 0.01", 10))
      << state();
  EXPECT_TRUE(
      browser_.waitFor("document.querySelector('#vt-events tr.current') === "
                       "document.querySelector('#vt-events tr[data-kind=rage]') && "
                       "document.querySelector('#vt-overlay .note') !== null",
                       5))
      << state();
  click("#vt-play");

  // Playing on, the position jumps over the idle stretch.
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.skips === '1'", 30)) << state();
  EXPECT_EQ(browser_.evaluate("document.body.dataset.lastSkip"), json("2.350-10.000"));
  EXPECT_GE(now(), 9.9);
  screenshot("player-skipped.png");

  // Keys: space pauses, arrows step 10 s and change the speed; a speed button sets it too, and it holds
  // into the next segment.
  press(" ", 32);
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.playing === 'false'", 5)) << state();
  double paused = now();
  press("ArrowLeft", 37);
  EXPECT_TRUE(browser_.waitFor("Math.abs(Number(document.body.dataset.currentTime) - " +
                                   std::to_string(std::max(0.0, paused - 10)) + ") < 0.05",
                               5))
      << paused << " " << state();
  press("ArrowRight", 39);
  EXPECT_TRUE(browser_.waitFor(
      "Math.abs(Number(document.body.dataset.currentTime) - " + std::to_string(paused) + ") < 0.05", 5))
      << state();
  press("ArrowUp", 38);
  EXPECT_EQ(browser_.evaluate("document.body.dataset.speed"), json("2"));
  click(".vt-speed[data-speed='4']");
  EXPECT_EQ(number("document.getElementById('vt-video').playbackRate"), 4);
  click("#vt-forward");  // to the end, in the second launch's segment
  EXPECT_TRUE(browser_.waitFor("document.body.dataset.segmentIndex === '2'", 10)) << state();
  EXPECT_TRUE(browser_.waitFor("document.getElementById('vt-video').playbackRate === 4", 10)) << state();

  // A key typed into a text field is the field's.
  click("#vt-share");
  browser_.evaluate("document.getElementById('vt-share-url').focus()");
  auto before = browser_.evaluate("document.body.dataset.playing");
  press(" ", 32);
  EXPECT_EQ(browser_.evaluate("document.body.dataset.playing"), before);

  browser_.evaluate("document.activeElement.blur()");

  // With skipping off, playback runs through the stretch.
  click("#vt-skip");
  EXPECT_EQ(number("document.querySelectorAll('#vt-timeline .idle.skipped').length"), 0);
  press("ArrowDown", 40);
  press("ArrowDown", 40);
  EXPECT_EQ(browser_.evaluate("document.body.dataset.speed"), json("1"));
  click("#vt-events tr[data-kind=rage]");
  if (browser_.evaluate("document.body.dataset.playing") != json("true")) click("#vt-play");
  // Past the stretch's start (2.35 s), where skipping would have jumped to 10 s.
  EXPECT_TRUE(browser_.waitFor("Number(document.body.dataset.currentTime) > 2.8", 30)) << state();
  EXPECT_LT(now(), 9);
  EXPECT_EQ(browser_.evaluate("document.body.dataset.skips"), json("1"));
}

TEST_F(PlayerTest, SharedLinksOpenAtTheirMomentAndLandscapePlaysUpright) {
  // 13.8 s after the session started: 1.5 s into the landscape segment, which starts at 12 s of play.
  open("?time=13800");
  ASSERT_TRUE(
      browser_.waitFor("document.body.dataset.segmentIndex === '1' && "
                       "Math.abs(Number(document.body.dataset.currentTime) - 13.5) < 0.05",
                       10))
      << state();
  EXPECT_EQ(browser_.evaluate("document.body.dataset.playing"), json("false"));

  // Upright: the frame turned a quarter back, the picture wider than high, the touch trail in the app's
  // own (landscape) coordinates.
  EXPECT_EQ(browser_.evaluate("document.body.dataset.rotation"), json("-90"));
  EXPECT_GT(number("document.getElementById('vt-video').getBoundingClientRect().width"),
            1.9 * number("document.getElementById('vt-video').getBoundingClientRect().height"));
  EXPECT_GT(number("document.getElementById('vt-upright').clientWidth"), 500);
  // What a script drawing over the video is told about the frame.
  auto hooked = browser_.evaluate(
      "new Promise(done => { const off = VTPlayer.onFrame(s => { off(); done({rid: s.segment.rid, "
      "orientation: "
      "s.segment.orientation, at: s.segmentTime.toFixed(2), scale: s.scale > 1, layer: "
      "s.videoLayer.parentElement === s.video.parentElement}); }); })");
  EXPECT_EQ(hooked,
            json({{"rid", rids_[1]}, {"orientation", 3}, {"at", "1.50"}, {"scale", true}, {"layer", true}}));
  browser_.evaluate(
      "[...document.querySelectorAll('#vt-events tr[data-kind=touch]')]"
      ".find(r => r.innerText.includes('at 400,60')).click()");
  ASSERT_TRUE(browser_.waitFor("document.querySelectorAll('#vt-overlay .touch').length === 1", 10))
      << state();
  double width = number("document.getElementById('vt-upright').clientWidth");
  double height = number("document.getElementById('vt-upright').clientHeight");
  EXPECT_NEAR(number("parseFloat(document.querySelector('#vt-overlay .touch').style.left)"),
              400.0 / 480 * width, 2);
  EXPECT_NEAR(number("parseFloat(document.querySelector('#vt-overlay .touch').style.top)"),
              60.0 / 240 * height, 2);
  screenshot("player-landscape.png");

  // The share link of this moment (12.3 s + 0.5 s after the start) opens it again.
  click("#vt-share");
  EXPECT_EQ(browser_.evaluate("document.body.dataset.shareUrl"),
            json(url("/dashboard/sessions/" + sid_ + "?time=12800")));

  // A moment of the second launch, a minute later: its segment, 0.5 s in; the current event's row is in
  // view in the list.
  open("?time=60500");
  ASSERT_TRUE(
      browser_.waitFor("document.body.dataset.segmentIndex === '2' && "
                       "Math.abs(Number(document.body.dataset.currentTime) - 16.5) < 0.05",
                       10))
      << state();
  EXPECT_EQ(browser_.evaluate("document.body.dataset.rotation"), json("0"));
  auto inView = browser_.evaluate(
      "(() => { const list = document.getElementById('vt-event-list').getBoundingClientRect();"
      " const row = document.querySelector('#vt-events tr.current').getBoundingClientRect();"
      " return row.top >= list.top && row.bottom <= list.bottom; })()");
  EXPECT_EQ(inView, json(true));
  EXPECT_NE(browser_.evaluate("document.querySelector('#vt-events tr.current').innerText")
                .value_or(nullptr)
                .dump()
                .find("ProductList"),
            std::string::npos);
}

TEST_F(PlayerTest, EventAndNetworkPanelsShowWhatWasRecorded) {
  open();
  browser_.evaluate("document.getElementById('vt-video').pause()");
  auto events = browser_.evaluate("document.getElementById('vt-events').innerText");
  ASSERT_TRUE(events && events->is_string());
  EXPECT_NE(events->get<std::string>().find("UIButton signIn: on LoginController"), std::string::npos)
      << *events;

  // The legend hides a kind in the list and on the timeline, and shows it again.
  click("#vt-legend button[data-kind=touch]");
  EXPECT_EQ(
      number(
          "[...document.querySelectorAll('#vt-events tr[data-kind=touch]')].filter(r => !r.hidden).length"),
      0);
  EXPECT_EQ(number("[...document.querySelectorAll('#vt-timeline .marker[data-kind=touch]')].filter(m => "
                   "!m.hidden).length"),
            0);
  EXPECT_GT(
      number(
          "[...document.querySelectorAll('#vt-events tr[data-kind=click]')].filter(r => !r.hidden).length"),
      0);
  click("#vt-legend button[data-kind=touch]");
  EXPECT_EQ(
      number(
          "[...document.querySelectorAll('#vt-events tr[data-kind=touch]')].filter(r => !r.hidden).length"),
      7);

  // Requests with their headers as recorded (the masked one empty), failures marked.
  click(".vt-tab[data-tab=network]");
  EXPECT_EQ(number("document.querySelectorAll('#vt-network tr.vt-request').length"), 3);
  auto failed =
      browser_.evaluate("[...document.querySelectorAll('#vt-network tr.failed')].map(r => r.innerText)");
  ASSERT_TRUE(failed && failed->size() == 2) << (failed ? failed->dump() : "");
  EXPECT_NE((*failed)[0].get<std::string>().find("error: The network connection was lost."),
            std::string::npos);
  EXPECT_NE((*failed)[1].get<std::string>().find("503"), std::string::npos);
  click("#vt-network tr.vt-request");
  auto first = browser_.evaluate(
      "document.querySelector('#vt-network tr.vt-request').innerText + '\\n' + "
      "document.querySelector('#vt-network tr.vt-request-detail:not([hidden])').innerText");
  ASSERT_TRUE(first && first->is_string());
  for (const char* expected :
       {"GET", "https://api.example.com/items?key=abcd****", "200", "35 ms", "Authorization\t\"\"",
        "Accept\tapplication/json", "Content-Type\tapplication/json"})
    EXPECT_NE(first->get<std::string>().find(expected), std::string::npos) << expected << " in " << *first;
  screenshot("player-network.png");

  // Analytics at their place on the timeline: the click's 400 ms on its segment's clock.
  auto analytics = browser_.evaluate("document.querySelector('#vt-analytics tbody tr').innerText");
  ASSERT_TRUE(analytics && analytics->is_string());
  EXPECT_EQ(analytics->get<std::string>().rfind("0:00.4\t1\tclick\tsignIn: on LoginController", 0), 0u)
      << *analytics;
}

TEST_F(PlayerTest, ASessionWithoutActivityIsNotSkipped) {
  // Another session of the same app: one segment with nothing but its orientation.
  sid_.clear();
  upload(0, "2026-12-22T11:00:00.000Z", "2026-12-22T11:00:04.000Z", 4, false, device(json::object(), 0));
  ASSERT_FALSE(HasFatalFailure());
  open("", 4);
  EXPECT_EQ(browser_.evaluate("document.body.dataset.idle"), json(""));
  EXPECT_TRUE(browser_.waitFor("Number(document.body.dataset.currentTime) > 1.5", 30)) << state();
  EXPECT_EQ(browser_.evaluate("document.body.dataset.skips"), json("0"));
}

}  // namespace
}  // namespace vistrel::server::test
