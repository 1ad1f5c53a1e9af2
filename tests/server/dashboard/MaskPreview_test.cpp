// The masking preview: a segment's "masked_areas" go through the server unchanged, and the player's
// "show masked areas" toggle outlines them over the video where the video shows them. Screenshots go
// to BUILD/test-artefacts/dashboard.
#include "server/TestClient.h"
#include "server/dashboard/HeadlessBrowser.h"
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

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MaskPreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.lastError();
    client_ = std::make_unique<TestClient>(server_.host(), server_.port(), server_.caPath());
    auto checked = bodyOf(client_->postJson("/rec/check/mobile", {{"key", kKey}}));
    vid_ = checked["vid"];
    auto granted = bodyOf(client_->postJson("/rec/init/mobile?lookup=find", {{"key", kKey},
                                                                             {"vid", vid_},
                                                                             {"deviceWidth", 375},
                                                                             {"deviceHeight", 812},
                                                                             {"userAgent", "test"},
                                                                             {"referer", ""}}));
    ASSERT_TRUE(granted.contains("rid")) << granted;
    sid_ = granted["sid"];
    rid_ = granted["rid"];
    // The video shows the masks where the document says: grey boxes on a white screen, 240 x 480.
    fs::path file = server_.dataDir().parent_path() / "masked.mp4";
    std::string command =
        "ffmpeg -v error -y -f lavfi -i color=c=white:s=240x480:r=10:d=2 -vf "
        "\"drawbox=x=60:y=200:w=120:h=60:c=gray:t=fill:enable='lt(t,1)',"
        "drawbox=x=20:y=20:w=50:h=50:c=gray:t=fill:enable='gte(t,1)',"
        "drawbox=x=150:y=400:w=80:h=40:c=gray:t=fill:enable='gte(t,1)'\" "
        "-c:v libx264 -pix_fmt yuv420p -movflags +faststart '" +
        file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string video = readAll(file);
    json eventData = {
        {"platform", "phone"}, {"videoWidth", 240}, {"videoHeight", 480}, {"masked_areas", kMaskedAreas}};
    json session = {{"key", kKey},
                    {"vid", vid_},
                    {"sid", sid_},
                    {"uid", "mask@example.com"},
                    {"timeStart", "2026-12-22T10:00:00.000Z"},
                    {"timeClose", "2026-12-22T10:00:02.000Z"}};
    json record = {{"index", 0},
                   {"timeStart", "2026-12-22T10:00:00.000Z"},
                   {"timeClose", "2026-12-22T10:00:02.000Z"},
                   {"sourceType", "online"},
                   {"renderingMethod", "native"}};
    auto body = segmentUploadBody(
        {{"event_data", eventData.dump()}, {"session_data", session.dump()}, {"record_data", record.dump()}},
        &video);
    auto stored = client_->post("/write?rid=" + rid_ + "&vid=" + vid_ + "&duration=2000", body.body,
                                body.contentType());
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "transport error");
  }

  std::string url(const std::string& path) { return "https://" + server_.hostPort() + path; }

  ReferenceServer server_;
  std::unique_ptr<TestClient> client_;
  std::string vid_, sid_, rid_;
};

TEST_F(MaskPreviewTest, TheServerKeepsAndServesTheMaskedAreasOfASegment) {
  auto detail = bodyOf(client_->get("/api/sessions/" + sid_));
  ASSERT_EQ(detail["recordingList"].size(), 1u) << detail;
  EXPECT_EQ(detail["recordingList"][0]["documents"]["event_data"]["masked_areas"], kMaskedAreas);
  // Stored as uploaded, in the segment's own document.
  json onDisk = json::parse(readAll(server_.dataDir() / "sessions" / sid_ / rid_ / "event_data.json"));
  EXPECT_EQ(onDisk["masked_areas"], kMaskedAreas);
}

TEST_F(MaskPreviewTest, TheToggleOutlinesTheMaskedAreasOverTheVideoAtTheCurrentTime) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  fs::path artefacts = fs::path(VT_BINARY_DIR) / "test-artefacts" / "dashboard";
  fs::create_directories(artefacts);
  HeadlessBrowser browser;
  std::string error;
  ASSERT_TRUE(browser.start(1280, 1000, &error)) << error;
  ASSERT_TRUE(browser.navigate(url("/dashboard/sessions/" + sid_), &error)) << error;
  ASSERT_TRUE(browser.waitFor("document.body.dataset.ready === 'session'", 20));
  ASSERT_TRUE(browser.waitFor("Number(document.body.dataset.videoDuration) > 0", 20));
  // Off until asked for.
  EXPECT_EQ(browser.evaluate("document.getElementById('vt-show-masks').checked"), json(false));
  EXPECT_EQ(browser.evaluate("document.getElementById('vt-masks').dataset.count"), json("0"));

  // The placement of every outline, in shares of the video's box on screen.
  const std::string placement =
      "(() => { const v = document.getElementById('vt-video').getBoundingClientRect();"
      " return [...document.querySelectorAll('#vt-masks .mask-area')].map(m => {"
      " const r = m.getBoundingClientRect();"
      " return [(r.left - v.left) / v.width * 240, (r.top - v.top) / v.height * 480,"
      " r.width / v.width * 240, r.height / v.height * 480].map(Math.round); }); })()";
  auto showAt = [&](double seconds, int count) {
    browser.evaluate(
        "document.getElementById('vt-video').pause(); document.getElementById('vt-video').currentTime = " +
        std::to_string(seconds));
    return browser.waitFor("Math.abs(document.getElementById('vt-video').currentTime - " +
                               std::to_string(seconds) +
                               ") < 0.01 && document.getElementById('vt-masks').dataset.count === '" +
                               std::to_string(count) + "'",
                           10);
  };
  browser.evaluate("document.getElementById('vt-show-masks').click()");
  ASSERT_TRUE(showAt(0.5, 1)) << browser.evaluate(placement)->dump();
  EXPECT_EQ(*browser.evaluate(placement), json({{60, 200, 120, 60}}));
  EXPECT_NE(browser.evaluate("document.querySelector('#vt-masks .mask-area').innerText")
                ->get<std::string>()
                .find("masked"),
            std::string::npos);
  EXPECT_TRUE(browser.screenshot(artefacts / "mask-preview-field.png", &error)) << error;

  ASSERT_TRUE(showAt(1.5, 2));
  EXPECT_EQ(*browser.evaluate(placement), json({{20, 20, 50, 50}, {150, 400, 80, 40}}));
  EXPECT_TRUE(browser.screenshot(artefacts / "mask-preview-two.png", &error)) << error;

  // A smaller player: the outlines shrink with the video.
  browser.evaluate("document.getElementById('vt-video').style.maxHeight = '240px'");
  ASSERT_TRUE(
      browser.waitFor("document.getElementById('vt-video').getBoundingClientRect().height < 250", 10));
  browser.evaluate("document.getElementById('vt-video').currentTime = 1.6");
  ASSERT_TRUE(showAt(1.6, 2));
  EXPECT_EQ(*browser.evaluate(placement), json({{20, 20, 50, 50}, {150, 400, 80, 40}}));

  // Off again: nothing drawn, and the choice is kept for the next page.
  browser.evaluate("document.getElementById('vt-show-masks').click()");
  EXPECT_TRUE(browser.waitFor("document.getElementById('vt-masks').hidden", 10));
  ASSERT_TRUE(browser.navigate(url("/dashboard/sessions/" + sid_), &error)) << error;
  ASSERT_TRUE(browser.waitFor("document.body.dataset.ready === 'session'", 20));
  EXPECT_EQ(browser.evaluate("document.getElementById('vt-show-masks').checked"), json(false));
}

}  // namespace
}  // namespace vistrel::server::test
