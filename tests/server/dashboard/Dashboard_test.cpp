// The dashboard in a real browser: a server holding a session of two segments with real H.264
// videos and documents shaped like the SDK's; the list shows it, the replay plays the segments one
// after another and puts the events on the timeline. Screenshots go to BUILD/test-artefacts/dashboard.
#include "server/TestClient.h"
#include "server/dashboard/HeadlessBrowser.h"
#include "server/dashboard/TestFiles.h"
#include "support/ReferenceServer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vistrel::server::test {
namespace {
using nlohmann::json;
using vistrel::testing::ReferenceServer;
namespace fs = std::filesystem;

constexpr const char* kKey = "demo-key-1234";

// A small real MP4 made by the ffmpeg command line, as the SDK's writer makes them (H.264, yuv420p).
std::string makeVideo(const fs::path& file, double seconds, const std::string& color) {
  std::string command = "ffmpeg -v error -y -f lavfi -i \"testsrc=size=240x480:rate=10,drawbox=c=" + color +
                        "@0.5:t=fill\" -t " + std::to_string(seconds) +
                        " -c:v libx264 -pix_fmt yuv420p -movflags +faststart '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return readAll(file);
}

json eventData(int segment) {
  json data = {{"vc_appear_events",
                {{{"time", 100},
                  {"id", "e1"},
                  {"props", json::object()},
                  {"vc_class_name", "ProductListController"},
                  {"state", "start"},
                  {"type", "view_controller"}}}},
               {"multi_touches",
                {{{"touches", {{{"id", "t1"}, {"x", 60}, {"y", 120}, {"time", 400}}}}, {"time", 400}},
                 {{"touches", {{{"id", "t2"}, {"x", 180}, {"y", 400}, {"time", 900}}}}, {"time", 900}}}},
               {"selector_events",
                {{{"time", 420},
                  {"id", "e2"},
                  {"props", json::object()},
                  {"type", "click"},
                  {"selector_name", "signIn:"},
                  {"vc_class_name", "LoginController"},
                  {"instance_class_name", "UIButton"},
                  {"view_frame", {{"x", 20}, {"y", 100}, {"w", 120}, {"h", 40}}},
                  {"frame", {{"x", 20}, {"y", 100}, {"w", 120}, {"h", 40}}}}}},
               {"keyboard_events",
                {{{"time", 700},
                  {"id", "e3"},
                  {"props", json::object()},
                  {"type", "show"},
                  {"frame", {{"x", 0}, {"y", 300}, {"w", 240}, {"h", 180}}}}}},
               {"custom_events",
                {{{"time", 1200}, {"id", "e4"}, {"props", {{"plan", "pro"}}}, {"name", "checkout_started"}}}},
               {"requests",
                {{{"time", 1500},
                  {"id", "e5"},
                  {"props", json::object()},
                  {"url", "https://127.0.0.1/api/items"},
                  {"method", "GET"},
                  {"status", "ok"},
                  {"statusCode", 200},
                  {"duration", 35},
                  {"protocol", "n/a"},
                  {"cached", 0}}}},
               {"platform", "phone"},
               {"os", "PhoneOS"},
               {"os_version", "17.2"},
               {"device", "Phone15,2"},
               {"session_start", "2026-12-22T10:00:00.000Z"},
               {"initial_orientation", 0},
               {"sdk_version", "1.7.10"},
               {"sdk_build", "100"},
               {"videoWidth", 240},
               {"videoHeight", 480}};
  // Uploaded text is shown as text, in the served pages and in the static copy's inline data.
  data["custom_events"].push_back({{"time", 1300},
                                   {"id", "e7"},
                                   {"props", json::object()},
                                   {"name", "</script><script>window.injected = 1</script><!--"}});
  if (segment == 1) {
    data["rage_click_events"] = {
        {{"time", 300}, {"id", "e6"}, {"props", json::object()}, {"vc_class_name", "SettingsController"}}};
    data["vc_appear_events"][0]["vc_class_name"] = "SettingsController";
  }
  return data;
}

class DashboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(server_.start()) << server_.lastError();
    client_ = std::make_unique<TestClient>(server_.host(), server_.port(), server_.caPath());
    client_->setBearer(server_.dashboardToken());
    artefacts_ = fs::path(VT_BINARY_DIR) / "test-artefacts" / "dashboard";
    fs::create_directories(artefacts_);
    recordSession();
    std::string error;
    ASSERT_TRUE(browser_.start(1280, 1100, &error)) << error;
    // Every test starts logged in; LogInFollowTheLinkLogOutAndBeRefused starts a browser of its own.
    logIn();
  }

  // One segment of the session (the first opens it), as the SDK sends it; its rid goes to rids_.
  void uploadSegment(int segment, const std::string& start, const std::string& close, const char* colour) {
    std::string path = "/rec/init/mobile?lookup=find" + (sid_.empty() ? "" : "&sid=" + sid_);
    auto granted = bodyOf(client_->postJson(path, {{"key", kKey},
                                                   {"vid", vid_},
                                                   {"writerHost", server_.hostPort()},
                                                   {"deviceWidth", 390},
                                                   {"deviceHeight", 844},
                                                   {"userAgent", "Vistrel/1.7.10 (test)"},
                                                   {"referer", ""}}));
    ASSERT_TRUE(granted.contains("rid")) << granted;
    sid_ = granted["sid"].get<std::string>();
    std::string rid = granted["rid"];
    json session = {{"key", kKey},
                    {"vid", vid_},
                    {"sid", sid_},
                    {"uid", uid_},
                    {"props", nullptr},
                    {"writerHost", server_.hostPort()},
                    {"timeStart", start},
                    {"timeClose", close},
                    {"deviceWidth", 390},
                    {"deviceHeight", 844},
                    {"userAgent", "Vistrel/1.7.10 (test)"},
                    {"referer", ""}};
    json record = {
        {"index", segment},       {"timeStart", start},
        {"timeClose", close},     {"sourceType", "online"},
        {"analyticsOnly", false}, {"renderingMethod", segment == 0 ? "native" : "color_wireframe"}};
    std::string video = makeVideo(
        server_.dataDir().parent_path() / ("segment" + std::to_string(rids_.size()) + ".mp4"), 2.0, colour);
    ASSERT_FALSE(video.empty()) << "ffmpeg failed";
    auto body = segmentUploadBody({{"event_data", eventData(segment).dump()},
                                   {"session_data", session.dump()},
                                   {"record_data", record.dump()}},
                                  &video);
    auto stored =
        client_->post("/write?rid=" + rid + "&vid=" + vid_ + "&duration=2000", body.body, body.contentType());
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "transport error");
    rids_.push_back(rid);
  }

  // check, identify, then two segments of one session, as the SDK sends them.
  void recordSession() {
    auto checked = bodyOf(client_->postJson("/rec/check/mobile", {{"key", kKey}}));
    vid_ = checked["vid"];
    client_->postJson(
        "/rec/identify",
        {{"key", kKey}, {"vid", vid_}, {"uid", "alice@example.com"}, {"props", {{"plan", "pro"}}}});
    for (int segment = 0; segment < 2; ++segment) {
      uploadSegment(segment, segment == 0 ? "2026-12-22T10:00:00.000Z" : "2026-12-22T10:00:02.000Z",
                    segment == 0 ? "2026-12-22T10:00:02.000Z" : "2026-12-22T10:00:04.000Z",
                    segment == 0 ? "red" : "blue");
      if (HasFatalFailure()) return;
    }
    json analytics = {{{"time", 5000},
                       {"id", "a1"},
                       {"props", json::object()},
                       {"sourceType", "mobile"},
                       {"type", "custom"},
                       {"name", "purchase_completed"}}};
    auto posted = client_->postJson("/rec/events/ios?sid=" + sid_ + "&key=" + kKey, analytics);
    ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : "transport error");
  }

  std::string url(const std::string& path) { return "https://" + server_.hostPort() + path; }

  // Opens the login link the server printed, which logs in and goes on to the list (the browser keeps
  // the session cookie for the rest of the test).
  void logIn() {
    std::string error;
    ASSERT_TRUE(browser_.navigate(url("/dashboard/login#token=" + server_.dashboardToken()), &error))
        << error;
    ASSERT_TRUE(
        browser_.waitFor("location.pathname === '/dashboard' && document.body.dataset.ready === 'list'", 20))
        << browser_.evaluate("location.href + ' ' + document.body.innerText").value_or(nullptr).dump()
        << "\nserver log:\n"
        << server_.log();
  }

  double number(const std::string& expression) {
    auto value = browser_.evaluate("Number(" + expression + ")");
    return value && value->is_number() ? value->get<double>() : -1;
  }

  // The replay plays: a video with a length, its clock moving, and the second segment after the first.
  void expectReplayPlays() {
    ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'session'", 20));
    EXPECT_EQ(number("document.body.dataset.segments"), 2);
    ASSERT_TRUE(browser_.waitFor("Number(document.body.dataset.videoDuration) > 0", 20))
        << browser_.evaluate("JSON.stringify(document.body.dataset)").value_or(nullptr).dump();
    double first = number("document.body.dataset.currentTime");
    ASSERT_TRUE(
        browser_.waitFor("Number(document.body.dataset.currentTime) > " + std::to_string(first + 0.3), 20))
        << browser_.evaluate("JSON.stringify(document.body.dataset)").value_or(nullptr).dump();
    // Both segments' lengths are read from the videos: 2 s each, one timeline of 4 s.
    EXPECT_TRUE(browser_.waitFor("Math.abs(Number(document.body.dataset.duration) - 4) < 0.3", 20))
        << number("document.body.dataset.duration");
    EXPECT_TRUE(browser_.waitFor("document.body.dataset.segmentIndex === '1'", 20))
        << "the second segment never played";
  }

  void expectEventsOnTimeline() {
    // 2 screens, 4 touches, 2 clicks, 2 keyboard, 4 custom, 2 requests, 1 rage click.
    EXPECT_EQ(number("document.querySelectorAll('#vt-timeline .marker').length"), 17);
    auto kinds = browser_.evaluate(
        "[...new Set([...document.querySelectorAll('#vt-timeline .marker')].map(m => "
        "m.dataset.kind))].sort()");
    ASSERT_TRUE(kinds);
    EXPECT_EQ(*kinds, json({"click", "custom", "keyboard", "network", "rage", "screen", "touch"}));
    EXPECT_EQ(number("document.querySelectorAll('#vt-events tbody tr').length"), 17);
    EXPECT_EQ(browser_.evaluate("typeof window.injected"), json("undefined"));
    auto text = browser_.evaluate("document.getElementById('vt-main').innerText");
    ASSERT_TRUE(text && text->is_string());
    for (const char* expected :
         {"ProductListController", "SettingsController", "signIn:", "checkout_started",
          "GET https://127.0.0.1/api/items", "rage click", "alice@example.com", "Phone15,2",
          "</script><script>window.injected = 1</script><!--", "purchase_completed"})
      EXPECT_NE(text->get<std::string>().find(expected), std::string::npos) << expected;
    // The second segment's markers sit in the second half of the timeline.
    auto rageLeft =
        number("parseFloat(document.querySelector('#vt-timeline .marker[data-kind=rage]').style.left)");
    EXPECT_GT(rageLeft, 50);
    EXPECT_LT(rageLeft, 60);
  }

  ReferenceServer server_;
  std::unique_ptr<TestClient> client_;
  HeadlessBrowser browser_;
  fs::path artefacts_;
  std::string vid_, sid_;
  std::string uid_ = "alice@example.com";
  std::vector<std::string> rids_;
};

TEST_F(DashboardTest, ListsTheSessionAndReplaysItWithItsEvents) {
  std::string error;
  ASSERT_TRUE(browser_.navigate(url("/dashboard"), &error)) << error;
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'list'", 20));
  EXPECT_EQ(number("document.querySelectorAll('#vt-sessions tbody tr').length"), 1);
  auto row = browser_.evaluate("document.querySelector('#vt-sessions tbody tr').innerText");
  ASSERT_TRUE(row && row->is_string());
  EXPECT_NE(row->get<std::string>().find(sid_), std::string::npos) << *row;
  EXPECT_NE(row->get<std::string>().find("alice@example.com"), std::string::npos) << *row;
  EXPECT_NE(row->get<std::string>().find("Phone15,2"), std::string::npos) << *row;
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "session-list.png", &error)) << error;

  // The visitor's page: its user properties and its sessions.
  ASSERT_TRUE(browser_.navigate(url("/dashboard/visitors/" + vid_), &error)) << error;
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'list'", 20));
  EXPECT_EQ(number("document.querySelectorAll('#vt-sessions tbody tr').length"), 1);
  auto visitor = browser_.evaluate("document.getElementById('vt-main').innerText");
  ASSERT_TRUE(visitor && visitor->is_string());
  EXPECT_NE(visitor->get<std::string>().find("property plan"), std::string::npos) << *visitor;

  // Follow the list's link, as a user would.
  auto href = browser_.evaluate("document.querySelector('#vt-sessions a.session-link').href");
  ASSERT_TRUE(href && href->is_string());
  EXPECT_EQ(*href, url("/dashboard/sessions/" + sid_));
  ASSERT_TRUE(browser_.navigate(*href, &error)) << error;
  expectReplayPlays();
  expectEventsOnTimeline();
  // Seek to the first click of the first segment: its touch and frame are drawn over the video.
  browser_.evaluate("document.getElementById('vt-video').pause()");
  browser_.evaluate("document.querySelector('#vt-events tbody tr[data-kind=click]').click()");
  EXPECT_TRUE(
      browser_.waitFor("document.body.dataset.segmentIndex === '0' && "
                       "document.querySelectorAll('#vt-overlay .touch').length === 1 && "
                       "document.querySelectorAll('#vt-overlay .frame').length === 1",
                       10));
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "session-replay.png", &error)) << error;
}

TEST_F(DashboardTest, StaticReplayCopyPlaysWithoutTheServer) {
  fs::path out = server_.dataDir().parent_path() / "replay";
  std::string command = std::string(VT_SERVER_BINARY) + " --data-dir '" + server_.dataDir().string() +
                        "' --export-replay '" + out.string() + "' > '" + (out.string() + ".log") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readAll(out.string() + ".log");
  EXPECT_NE(readAll(out.string() + ".log").find("replay written to " + (out / "index.html").string()),
            std::string::npos);
  ASSERT_TRUE(fs::exists(out / "index.html"));
  ASSERT_TRUE(server_.stop());  // the copy must not need it

  std::string error;
  std::string page = "file://" + (out / "index.html").string();
  ASSERT_TRUE(browser_.navigate(page, &error)) << error;
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'list'", 20));
  EXPECT_EQ(number("document.querySelectorAll('#vt-sessions tbody tr').length"), 1);
  ASSERT_TRUE(browser_.navigate(page + "#/sessions/" + sid_, &error)) << error;
  expectReplayPlays();
  expectEventsOnTimeline();
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "static-replay.png", &error)) << error;
}

// The session went on in a second launch of the app, whose segments count from 0 again: the replay plays
// the segments in the order they were recorded.
TEST_F(DashboardTest, ASessionOfTwoLaunchesPlaysInRecordedOrder) {
  // Start times as the device wrote them, in its zone: the first of these is the earliest of all.
  uploadSegment(0, "2026-12-22T10:00:06.000+01:00", "2026-12-22T10:00:08.000+01:00", "green");
  uploadSegment(0, "2026-12-22T10:00:05.000Z", "2026-12-22T10:00:07.000Z", "yellow");
  ASSERT_EQ(rids_.size(), 4u);
  std::string error;
  ASSERT_TRUE(browser_.navigate(url("/dashboard/sessions/" + sid_), &error)) << error;
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'session'", 20));
  auto order = browser_.evaluate("[...document.querySelectorAll('td[data-rid]')].map(td => td.dataset.rid)");
  ASSERT_TRUE(order);
  EXPECT_EQ(*order, json({rids_[2], rids_[0], rids_[1], rids_[3]}));
}

// A team member finds a session among others by its user id, with the filters kept in the URL, sorts
// the list, and deletes sessions from the list and from a replay page: files and API answers go.
TEST_F(DashboardTest, FindsASessionByUserIdAndDeletesSessions) {
  const std::string alice = sid_;
  // A second user's session, without a rage click.
  vid_ = bodyOf(client_->postJson("/rec/check/mobile", {{"key", kKey}}))["vid"];
  sid_.clear();
  uid_ = "bob@example.com";
  client_->postJson("/rec/identify",
                    {{"key", kKey}, {"vid", vid_}, {"uid", uid_}, {"props", json::object()}});
  uploadSegment(0, "2026-12-23T09:00:00.000Z", "2026-12-23T09:00:02.000Z", "green");
  ASSERT_FALSE(HasFatalFailure());
  const std::string bob = sid_;
  auto rows = [&] { return number("document.querySelectorAll('#vt-sessions tbody tr').length"); };
  auto listed = [&](const std::string& condition) {
    return browser_.waitFor("document.body.dataset.ready === 'list' && " + condition, 20);
  };

  logIn();
  ASSERT_FALSE(HasFatalFailure());
  std::string error;
  ASSERT_TRUE(browser_.navigate(url("/dashboard"), &error)) << error;
  ASSERT_TRUE(listed("true"));
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(number("document.body.dataset.total"), 2);

  // Type the user id and filter, as a user would.
  browser_.evaluate("document.querySelector('#vt-filters input[name=uid]').focus()");
  ASSERT_TRUE(browser_.call("Input.insertText", {{"text", "alice@example.com"}}, &error)) << error;
  browser_.evaluate("document.getElementById('vt-apply').click()");
  ASSERT_TRUE(listed("location.search.includes('uid=') && document.body.dataset.total === '1'"))
      << browser_.evaluate("location.href").value_or(nullptr).dump();
  EXPECT_EQ(*browser_.evaluate("document.querySelector('#vt-sessions tbody tr').dataset.sid"), json(alice));
  EXPECT_NE(browser_.evaluate("document.querySelector('#vt-sessions tbody tr').innerText")
                ->get<std::string>()
                .find("rage click"),
            std::string::npos);
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "session-list-filtered.png", &error)) << error;

  // The filtered list is a link: opened afresh it shows the same; other filters combine with it.
  auto shared = browser_.evaluate("location.href");
  ASSERT_TRUE(shared && shared->is_string());
  ASSERT_TRUE(browser_.navigate(*shared, &error)) << error;
  ASSERT_TRUE(listed("true"));
  EXPECT_EQ(*browser_.evaluate("document.querySelector('#vt-filters input[name=uid]').value"),
            json("alice@example.com"));
  EXPECT_EQ(rows(), 1);
  ASSERT_TRUE(browser_.navigate(url("/dashboard?rage=0"), &error)) << error;
  ASSERT_TRUE(listed("true"));
  EXPECT_EQ(*browser_.evaluate("document.querySelector('#vt-sessions tbody tr').dataset.sid"), json(bob));

  // Sorting by a header: longest first, then shortest first.
  ASSERT_TRUE(browser_.navigate(url("/dashboard"), &error)) << error;
  ASSERT_TRUE(listed("true"));
  browser_.evaluate("document.querySelector('th[data-sort=duration] a').click()");
  ASSERT_TRUE(listed("location.search.includes('sort=duration')"));
  EXPECT_EQ(*browser_.evaluate("document.querySelector('#vt-sessions tbody tr').dataset.sid"), json(alice));
  browser_.evaluate("document.querySelector('th[data-sort=duration] a').click()");
  ASSERT_TRUE(listed("location.search.includes('order=asc')"));
  EXPECT_EQ(*browser_.evaluate("document.querySelector('#vt-sessions tbody tr').dataset.sid"), json(bob));

  // A user's name leads to that user's sessions.
  browser_.evaluate("document.querySelector('#vt-sessions tr[data-sid=\"" + bob +
                    "\"] .vt-user-link').click()");
  ASSERT_TRUE(listed("location.search === '?uid=bob%40example.com' && document.body.dataset.total === '1'"))
      << browser_.evaluate("location.href").value_or(nullptr).dump();
  ASSERT_TRUE(browser_.navigate(url("/dashboard"), &error)) << error;
  ASSERT_TRUE(listed("true"));

  // Delete from the list: it asks first; cancelling keeps the session.
  const std::string row = "document.querySelector('#vt-sessions tr[data-sid=\"" + alice + "\"] ";
  browser_.evaluate(row + ".vt-delete-button').click()");
  ASSERT_TRUE(browser_.waitFor(row + ".vt-cancel-delete') !== null", 10));
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "session-list-confirm-delete.png", &error)) << error;
  browser_.evaluate(row + ".vt-cancel-delete').click()");
  EXPECT_EQ(rows(), 2);
  browser_.evaluate(row + ".vt-delete-button').click()");
  browser_.evaluate(row + ".vt-confirm-delete').click()");
  ASSERT_TRUE(listed("document.body.dataset.total === '1'"));
  EXPECT_EQ(*browser_.evaluate("document.querySelector('#vt-sessions tbody tr').dataset.sid"), json(bob));
  EXPECT_EQ(server_.sessionIds(), std::vector<std::string>{bob});
  EXPECT_EQ(client_->get("/api/sessions/" + alice)->status, 404);
  EXPECT_EQ(client_->get("/api/sessions/" + alice + "/recordings/" + rids_[0] + "/video")->status, 404);

  // Delete from the replay page: back to the list, which says so.
  ASSERT_TRUE(browser_.navigate(url("/dashboard/sessions/" + bob), &error)) << error;
  ASSERT_TRUE(
      browser_.waitFor("document.querySelector('#vt-session-actions .vt-delete-button') !== null", 20));
  browser_.evaluate("document.querySelector('#vt-session-actions .vt-delete-button').click()");
  ASSERT_TRUE(
      browser_.waitFor("document.querySelector('#vt-session-actions .vt-confirm-delete') !== null", 10));
  browser_.evaluate("document.getElementById('vt-session-actions').scrollIntoView()");
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "session-page-confirm-delete.png", &error)) << error;
  browser_.evaluate("document.querySelector('#vt-session-actions .vt-confirm-delete').click()");
  ASSERT_TRUE(listed("document.getElementById('vt-deleted') !== null"));
  EXPECT_EQ(number("document.body.dataset.total"), 0);
  EXPECT_TRUE(server_.sessionIds().empty());
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "session-list-after-delete.png", &error)) << error;
}

// As a user would: a shared link asks for a login first and comes back to its time; a wrong token is
// refused; after logging out the dashboard and its API refuse the browser.
TEST_F(DashboardTest, LogInFollowTheLinkLogOutAndBeRefused) {
  std::string error;
  browser_.stop();  // a browser that never logged in
  ASSERT_TRUE(browser_.start(1280, 1100, &error)) << error;
  ASSERT_TRUE(browser_.navigate(url("/dashboard/sessions/" + sid_ + "?time=1500"), &error)) << error;
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'login'", 20))
      << browser_.evaluate("location.href").value_or(nullptr).dump();
  EXPECT_EQ(browser_.evaluate("location.pathname"), json("/dashboard/login"));
  EXPECT_EQ(browser_.evaluate("document.getElementById('vt-logout')"), json(nullptr));
  // No recording reached the page.
  EXPECT_EQ(browser_.evaluate("document.body.innerText.includes('" + sid_ + "')"), json(false));

  auto submit = [&](const std::string& token) {
    browser_.evaluate("document.body.dataset.login = ''; document.getElementById('vt-token').value = " +
                      json(token).dump() + "; document.getElementById('vt-login-button').click()");
  };
  submit("not-the-token");
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.login === 'refused'", 20));
  auto message = browser_.evaluate("document.getElementById('vt-login-message').innerText");
  EXPECT_EQ(message, json("wrong token, user or password"));
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "login-refused.png", &error)) << error;

  submit(server_.dashboardToken());
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'session'", 20))
      << browser_.evaluate("location.href + ' ' + document.body.innerText").value_or(nullptr).dump();
  EXPECT_EQ(browser_.evaluate("location.pathname + location.search"),
            json("/dashboard/sessions/" + sid_ + "?time=1500"));
  // The session cookie is out of the page's reach; its CSRF token is in the page.
  EXPECT_EQ(browser_.evaluate("document.cookie"), json(""));
  EXPECT_EQ(browser_.evaluate("window.vtAuth.csrfToken().length"), json(64));

  ASSERT_TRUE(browser_.navigate(url("/dashboard"), &error)) << error;
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'list'", 20));
  EXPECT_EQ(number("document.querySelectorAll('#vt-sessions tbody tr').length"), 1);
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "logged-in-list.png", &error)) << error;
  // A changing call made through vtFetch passes the CSRF check; the same call without it does not.
  EXPECT_EQ(browser_.evaluate("fetch('/admin/faults', {method: 'DELETE'}).then(r => r.status)"), json(403));
  EXPECT_EQ(browser_.evaluate("vtFetch('/admin/faults', {method: 'DELETE'}).then(r => r.status)"), json(200));
  // A page whose token went stale (a login in another tab) takes the session's current one and goes on.
  auto token = browser_.evaluate("window.vtAuth.csrfToken()");
  browser_.evaluate("document.querySelector('meta[name=vt-csrf]').content = 'stale'");
  EXPECT_EQ(browser_.evaluate("vtFetch('/admin/faults', {method: 'DELETE'}).then(r => r.status)"), json(200));
  EXPECT_EQ(browser_.evaluate("window.vtAuth.csrfToken()"), token);

  browser_.evaluate("document.getElementById('vt-logout').click()");
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'login'", 20));
  EXPECT_EQ(browser_.evaluate("fetch('/api/sessions').then(r => r.status)"), json(401));
  ASSERT_TRUE(browser_.navigate(url("/dashboard"), &error)) << error;
  ASSERT_TRUE(browser_.waitFor("document.body.dataset.ready === 'login'", 20));
  EXPECT_EQ(browser_.evaluate("location.pathname + location.search"),
            json("/dashboard/login?next=%2Fdashboard"));
  EXPECT_TRUE(browser_.screenshot(artefacts_ / "logged-out.png", &error)) << error;
}

// A server with a user login: the login page asks for user and password, and nothing else.
TEST(DashboardLogin, UserAndPasswordFormLogsIn) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  ReferenceServer server(
      {.extraArgs = {"--dashboard-user", "alice", "--dashboard-password-file", "/dev/null"}});
  // (an empty password is refused at start)
  ASSERT_FALSE(server.start());
  fs::path password = server.dataDir().parent_path() / "password";
  std::ofstream(password) << "s3cret pass\n";
  ReferenceServer withPassword(
      {.extraArgs = {"--dashboard-user", "alice", "--dashboard-password-file", password.string()}});
  ASSERT_TRUE(withPassword.start()) << withPassword.lastError();
  EXPECT_EQ(withPassword.dashboardToken(), "");
  HeadlessBrowser browser;
  std::string error;
  ASSERT_TRUE(browser.start(1000, 700, &error)) << error;
  std::string base = "https://" + withPassword.hostPort();
  ASSERT_TRUE(browser.navigate(base + "/dashboard", &error)) << error;
  ASSERT_TRUE(browser.waitFor("document.body.dataset.ready === 'login'", 20));
  EXPECT_EQ(browser.evaluate("[...document.querySelectorAll('#vt-login input')].map(i => i.name)"),
            json({"user", "password"}));
  EXPECT_EQ(browser.evaluate("document.getElementById('vt-password').type"), json("password"));
  browser.evaluate(
      "document.getElementById('vt-user').value = 'alice'; document.getElementById('vt-password').value = "
      "'s3cret pass'");
  fs::path artefacts = fs::path(VT_BINARY_DIR) / "test-artefacts" / "dashboard";
  EXPECT_TRUE(browser.screenshot(artefacts / "login-user-password.png", &error)) << error;
  browser.evaluate("document.getElementById('vt-login-button').click()");
  ASSERT_TRUE(
      browser.waitFor("location.pathname === '/dashboard' && document.body.dataset.ready === 'list'", 20))
      << browser.evaluate("location.href + ' ' + document.body.innerText").value_or(nullptr).dump();
  EXPECT_EQ(browser.evaluate("fetch('/api/session').then(r => r.json()).then(j => j.user)"), json("alice"));
}

TEST(DashboardPages, UnknownSessionAndBadIdsAreRefused) {
  ReferenceServer server;
  ASSERT_TRUE(server.start()) << server.lastError();
  TestClient client(server.host(), server.port(), server.caPath());
  client.setBearer(server.dashboardToken());
  auto page = client.get("/dashboard/sessions/0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404);
  EXPECT_EQ(client.get("/dashboard/sessions/bad%24id")->status, 400);
  EXPECT_EQ(client.get("/dashboard/assets/index.html")->status, 404);
  EXPECT_EQ(client.get("/dashboard/assets/nothing.js")->status, 404);
  auto script = client.get("/dashboard/assets/dashboard.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  auto list = client.get("/dashboard");
  ASSERT_TRUE(list);
  EXPECT_NE(list->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);

  // An export of a directory that holds no server data fails with a reason and writes nothing.
  fs::path empty = server.dataDir().parent_path() / "empty";
  fs::create_directories(empty);
  std::string command = std::string(VT_SERVER_BINARY) + " --data-dir '" + empty.string() +
                        "' --export-replay '" + (empty / "out").string() + "' 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_FALSE(fs::exists(empty / "out"));
}

}  // namespace
}  // namespace vistrel::server::test
