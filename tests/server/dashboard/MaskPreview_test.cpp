// The masking preview: a segment's "masked_areas" go through the server unchanged, and the player's
// "show masked areas" toggle outlines them over the video where the video shows them. Screenshots go
// to BUILD/test-artefacts/dashboard.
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

constexpr const char* kKey = "mask-key-1234";

// Two runs as the SDK sends them: a field masked for the first second, then a block at the top.
const json kMaskedAreas = {
    {"ranges",
     {{{"start", 0}, {"end", 1000}, {"rects", {{60, 200, 120, 60}}}},
      {{"start", 1000}, {"end", 2000}, {"rects", {{20, 20, 50, 50}, {150, 400, 80, 40}}}}}}};

// A segment uploaded as the SDK sends it, with a video showing grey boxes where its document says.
struct Segment {
  // Both segments last 2 s and the second starts where the first closes, so on the player's clock
  // the landscape one covers 2 s to 4 s.
  const char* start;
  const char* close;
  int orientation;  // initial_orientation: 0 portrait, 1 landscape (content turned into the frame)
  json maskedAreas;
  std::string boxes;  // ffmpeg drawbox filters
};

// The boxes repeat the rects of kMaskedAreas, and lt(t,1) and gte(t,1) repeat its boundary at 1000
// ms, so a screenshot shows whether each outline sits on its grey box. A change to one needs the
// same change to the other.
const Segment kPortrait{"2026-12-22T10:00:00.000Z", "2026-12-22T10:00:02.000Z", 0, kMaskedAreas,
                        "drawbox=x=60:y=200:w=120:h=60:c=gray:t=fill:enable='lt(t,1)',"
                        "drawbox=x=20:y=20:w=50:h=50:c=gray:t=fill:enable='gte(t,1)',"
                        "drawbox=x=150:y=400:w=80:h=40:c=gray:t=fill:enable='gte(t,1)'"};
// The rect is in the coordinates of the stored 240 x 480 frame, not of the upright picture.
const Segment kLandscape{"2026-12-22T10:00:02.000Z",
                         "2026-12-22T10:00:04.000Z",
                         1,
                         {{"ranges", {{{"start", 0}, {"end", 2000}, {"rects", {{30, 300, 100, 60}}}}}}},
                         "drawbox=x=30:y=300:w=100:h=60:c=gray:t=fill"};

// Each test gets its own server holding one session with both segments. rids_ keeps the upload
// order: rids_[0] is portrait, rids_[1] landscape.
class MaskPreviewTest : public ::testing::Test {
 protected:
  // Writing to a pipe or connection whose other side is gone raises SIGPIPE, which would end the
  // whole test program. With the signal ignored the write fails and the test can report it.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.lastError();
    client_ = std::make_unique<TestClient>(server_.host(), server_.port(), server_.caPath());
    auto checked = bodyOf(client_->postJson("/rec/check/mobile", {{"key", kKey}}));
    vid_ = checked["vid"];
    for (const Segment* segment : {&kPortrait, &kLandscape}) {
      upload(*segment);
      // A failed ASSERT in upload() leaves only upload() itself, so the loop has to check before
      // it goes on.
      if (HasFatalFailure()) return;
    }
    client_->setBearer(server_.dashboardToken());
  }

  // The order is fixed: init grants the ids, ffmpeg makes the video, and /write stores it with its
  // documents under those ids. The first call sends no sid and keeps the one granted; the second
  // sends it back, which puts both segments in one session.
  void upload(const Segment& segment) {
    auto granted = bodyOf(client_->postJson(
        "/rec/init/mobile?lookup=find" + (sid_.empty() ? "" : "&sid=" + sid_), {{"key", kKey},
                                                                                {"vid", vid_},
                                                                                {"deviceWidth", 375},
                                                                                {"deviceHeight", 812},
                                                                                {"userAgent", "test"},
                                                                                {"referer", ""}}));
    ASSERT_TRUE(granted.contains("rid")) << granted;
    sid_ = granted["sid"];
    rids_.push_back(granted["rid"]);
    // The rid is already in the list, so the files are masked1.mp4 and masked2.mp4, while the
    // record's index below is the size less one: 0, then 1.
    fs::path file = server_.dataDir().parent_path() / ("masked" + std::to_string(rids_.size()) + ".mp4");
    // The 2 s of video match the duration=2000 given to /write. The shell's double quotes around
    // the filters keep the single quotes in enable='lt(t,1)' for ffmpeg, where they protect the
    // comma.
    std::string command = "ffmpeg -v error -y -f lavfi -i color=c=white:s=240x480:r=10:d=2 -vf \"" +
                          segment.boxes + "\" -c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
                          file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string video = readAll(file);
    json eventData = {{"platform", "phone"},
                      {"videoWidth", 240},
                      {"videoHeight", 480},
                      {"initial_orientation", segment.orientation},
                      {"masked_areas", segment.maskedAreas}};
    json session = {{"key", kKey},
                    {"vid", vid_},
                    {"sid", sid_},
                    {"uid", "mask@example.com"},
                    {"timeStart", segment.start},
                    {"timeClose", segment.close}};
    json record = {{"index", rids_.size() - 1},
                   {"timeStart", segment.start},
                   {"timeClose", segment.close},
                   {"sourceType", "online"},
                   {"renderingMethod", "native"}};
    auto body = segmentUploadBody(
        {{"event_data", eventData.dump()}, {"session_data", session.dump()}, {"record_data", record.dump()}},
        &video);
    auto stored = client_->post("/write?rid=" + rids_.back() + "&vid=" + vid_ + "&duration=2000", body.body,
                                body.contentType());
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "transport error");
  }

  std::string url(const std::string& path) { return "https://" + server_.hostPort() + path; }

  ReferenceServer server_;
  std::unique_ptr<TestClient> client_;
  std::string vid_, sid_;
  std::vector<std::string> rids_;
};

TEST_F(MaskPreviewTest, TheServerKeepsAndServesTheMaskedAreasOfASegment) {
  auto detail = bodyOf(client_->get("/api/sessions/" + sid_));
  ASSERT_EQ(detail["recordingList"].size(), 2u) << detail;
  for (const auto& recording : detail["recordingList"]) {
    // Matched by rid, so the order of the list doesn't matter.
    const json& expected = recording["rid"] == rids_[0] ? kPortrait.maskedAreas : kLandscape.maskedAreas;
    EXPECT_EQ(recording["documents"]["event_data"]["masked_areas"], expected);
  }
  // Stored as uploaded, in the segment's own document.
  json onDisk = json::parse(readAll(server_.dataDir() / "sessions" / sid_ / rids_[0] / "event_data.json"));
  EXPECT_EQ(onDisk["masked_areas"], kMaskedAreas);
}

TEST_F(MaskPreviewTest, TheToggleOutlinesTheMaskedAreasOverTheVideoAtTheCurrentTime) {
  // Checked here and not in SetUp(), so that the test above, which needs no browser, still runs
  // without chromium.
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  fs::path artefacts = fs::path(VT_BINARY_DIR) / "test-artefacts" / "dashboard";
  fs::create_directories(artefacts);
  HeadlessBrowser browser;
  std::string error;
  ASSERT_TRUE(browser.start(1280, 1000, &error)) << error;
  ASSERT_TRUE(browser.navigate(url("/dashboard/login#token=" + server_.dashboardToken()), &error)) << error;
  // The load that ended navigate() may be the login page's own, so this wait makes sure the login
  // has finished before the next page is opened.
  ASSERT_TRUE(browser.waitFor("document.body.dataset.ready === 'list'", 20));
  ASSERT_TRUE(browser.navigate(url("/dashboard/sessions/" + sid_), &error)) << error;
  ASSERT_TRUE(browser.waitFor("document.body.dataset.ready === 'session'", 20));
  ASSERT_TRUE(browser.waitFor("!!document.getElementById('vt-show-masks')", 20));
  // Off until asked for.
  EXPECT_EQ(browser.evaluate("document.getElementById('vt-show-masks').checked"), json(false));
  EXPECT_EQ(browser.evaluate("document.getElementById('vt-masks').dataset.count"), json("0"));

  // Every outline's place on screen in pixels of the picture as shown (upright), from its share of the
  // video's box: a landscape segment's 240 x 480 frame is shown 480 wide and 240 high.
  auto placement = [&](bool sideways) {
    // Shares make the result independent of the size at which the page draws the video: 120 px
    // from the left of a box 480 px wide is 120 / 480 * 240 = 60. Rounding takes up fractions of a
    // pixel.
    const std::string w = sideways ? "480" : "240", h = sideways ? "240" : "480";
    return *browser.evaluate(
        "(() => { const v = document.getElementById('vt-video').getBoundingClientRect();"
        " return [...document.querySelectorAll('#vt-masks .mask-area')].map(m => {"
        " const r = m.getBoundingClientRect();"
        " return [(r.left - v.left) / v.width * " +
        w + ", (r.top - v.top) / v.height * " + h + ", r.width / v.width * " + w +
        ", r.height / v.height * " + h + "].map(Math.round); }); })()");
  };
  // The seconds count from the start of the session's play time, not the segment's: 3.0 is 1 s
  // into the landscape video. Pausing first keeps the position within the 0.05 s allowed below.
  auto showAt = [&](double seconds, int segment, int count) {
    browser.evaluate(
        "document.getElementById('vt-video').pause(); VTPlayer.player.wantPlay = false;"
        " VTPlayer.player.seek(" +
        std::to_string(seconds) + ")");
    // All three conditions must hold in the same poll, since the time alone could match before the
    // outlines are redrawn for it.
    return browser.waitFor("document.body.dataset.segmentIndex === '" + std::to_string(segment) +
                               "' && Math.abs(Number(document.body.dataset.currentTime) - " +
                               std::to_string(seconds) +
                               ") < 0.05 && document.getElementById('vt-masks').dataset.count === '" +
                               std::to_string(count) + "'",
                           10);
  };
  // Setting checked from a script would fire no event for the page to act on; click() does.
  browser.evaluate("document.getElementById('vt-show-masks').click()");
  ASSERT_TRUE(showAt(0.5, 0, 1)) << placement(false).dump();
  EXPECT_EQ(placement(false), json({{60, 200, 120, 60}}));
  EXPECT_NE(browser.evaluate("document.querySelector('#vt-masks .mask-area').innerText")
                ->get<std::string>()
                .find("masked"),
            std::string::npos);
  EXPECT_TRUE(browser.screenshot(artefacts / "mask-preview-field.png", &error)) << error;

  // 1500 ms lies in the second range, which has two rects. The comparison below also holds the
  // outlines to the order of the rects.
  ASSERT_TRUE(showAt(1.5, 0, 2));
  EXPECT_EQ(placement(false), json({{20, 20, 50, 50}, {150, 400, 80, 40}}));
  EXPECT_TRUE(browser.screenshot(artefacts / "mask-preview-two.png", &error)) << error;

  // The landscape segment is shown upright: the frame's (30, 300, 100, 60) turned a quarter clockwise.
  ASSERT_TRUE(showAt(3.0, 1, 1)) << placement(true).dump();
  // getBoundingClientRect() measures after CSS transforms, so the places can be compared only once
  // the canvas is turned.
  ASSERT_TRUE(
      browser.waitFor("getComputedStyle(document.querySelector('.vt-canvas')).transform !== 'none'", 10));
  // A quarter turn clockwise sends (x, y) to (480 - y, x), so the rect's lower edge becomes its
  // left one: 480 - 300 - 60 = 120. The old x, 30, is the new top, and width and height change
  // places.
  EXPECT_EQ(placement(true), json({{480 - 300 - 60, 30, 60, 100}}));
  EXPECT_EQ(browser.evaluate("document.querySelector('#vt-masks .mask-area').innerText"),
            json("masked 60×100"));
  EXPECT_TRUE(browser.screenshot(artefacts / "mask-preview-landscape.png", &error)) << error;

  // Off again: nothing drawn, and the choice is kept for the next page.
  browser.evaluate("document.getElementById('vt-show-masks').click()");
  EXPECT_TRUE(browser.waitFor("document.getElementById('vt-masks').hidden", 10));
  ASSERT_TRUE(browser.navigate(url("/dashboard/sessions/" + sid_), &error)) << error;
  ASSERT_TRUE(browser.waitFor("!!document.getElementById('vt-show-masks')", 20));
  // The box was on earlier in this test, so a page that still held that choice would come up
  // checked.
  EXPECT_EQ(browser.evaluate("document.getElementById('vt-show-masks').checked"), json(false));
}

}  // namespace
}  // namespace vistrel::server::test
