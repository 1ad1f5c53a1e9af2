// The whole demo as `make demo` runs it: server, scripted shopper, uploads, summary and static replay.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

namespace {

namespace fs = std::filesystem;

// Read as binary so that no bytes are translated. A file that cannot be opened gives an empty
// string.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing or malformed file gives a default Value; the failure then shows in the checks that use
// it.
phone::Value readJson(const fs::path& p) {
  return phone::Json::parse(readText(p)).value_or(phone::Value());
}

// For text output only. The exit status is dropped and standard error is not captured, so callers
// judge a command by what it printed.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The command's whole output, binary included.
std::string runBinary(const std::string& command) {
  // Appending by byte count keeps zero bytes, at which a C string would end; raw video frames are
  // full of them.
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class DemoRun : public ::testing::Test {
 protected:
  // The demo runs once for the whole suite and its output is shared by the tests. Each early
  // return leaves out_ null, which SetUp turns into a skip.
  static void SetUpTestSuite() {
    fs::path demo = fs::path(VT_BINARY_DIR) / "examples/demo/vistrel-demo";
    if (!fs::exists(demo) || std::string(VT_SERVER_BINARY).empty()) return;
    // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vt-demo-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    out_ = new fs::path(tmpl);
    // The script's output and error text both go into run.log inside the temporary directory, so a
    // failed run can be shown in the assertion message.
    std::string command = "VISTREL_DEMO_OUTPUT='" + out_->string() +
                          "' bash '" VT_SOURCE_DIR "/scripts/run-demo.sh' '" VT_BINARY_DIR "' >'" +
                          (*out_ / "run.log").string() + "' 2>&1";
    int rc = std::system(command.c_str());
    // A script ended by a signal has no exit status and is reported as -1, which SetUp treats as a
    // failure like any other code but 0.
    status_ = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    log_ = new std::string(readText(*out_ / "run.log"));
  }
  static void TearDownTestSuite() {
    if (out_) fs::remove_all(*out_);
    delete out_;
    delete log_;
    out_ = nullptr;
    log_ = nullptr;
  }
  void SetUp() override {
    // The skip has to come first, because log_ is null as well when the demo did not run. A
    // failure in SetUp also keeps the test body from working on incomplete output.
    if (!out_) GTEST_SKIP() << "vistrel-demo or vistrel-server is not built";
    ASSERT_EQ(status_, 0) << *log_;
  }

  // Every stored recording directory.
  static std::vector<fs::path> recordings() {
    // Recordings lie two levels down, in sessions/<session>/<recording>, and count only if they
    // hold record_data.json. Directory order is unspecified, so the tests rely on sets and counts.
    std::vector<fs::path> out;
    for (const auto& s : fs::directory_iterator(*out_ / "server-data/sessions"))
      for (const auto& r : fs::directory_iterator(s.path()))
        if (fs::exists(r.path() / "record_data.json")) out.push_back(r.path());
    return out;
  }

  // Pointers let null mean that there was no run; the suite teardown deletes them.
  static fs::path* out_;
  static std::string* log_;
  static int status_;
};

fs::path* DemoRun::out_ = nullptr;
std::string* DemoRun::log_ = nullptr;
int DemoRun::status_ = -1;

TEST_F(DemoRun, FinishesWithProgressSummaryAndReplay) {
  const std::string& log = *log_;
  for (const char* screen : {"ProductListController", "ProductDetailController", "UIAlertController",
                             "LoginController", "HelpPageController", "SettingsController"})
    EXPECT_NE(log.find("screen " + std::string(screen)), std::string::npos) << screen << "\n" << log;
  EXPECT_NE(log.find("=== Demo summary ==="), std::string::npos) << log;
  EXPECT_NE(log.find("/dashboard/sessions/"), std::string::npos) << log;
  // This phrase must not appear in the log, unlike the others around it.
  EXPECT_EQ(log.find("without frames"), std::string::npos) << log;
  EXPECT_NE(log.find("every segment video within a frame of it"), std::string::npos) << log;
  fs::path replay = *out_ / "replay/index.html";
  EXPECT_NE(log.find("Static replay:  " + replay.string()), std::string::npos) << log;
  ASSERT_TRUE(fs::exists(replay));
  EXPECT_GT(fs::file_size(replay), 1000u);
}

TEST_F(DemoRun, TheServerHoldsPlayableSegmentsOfTheWholeVisit) {
  auto recs = recordings();
  ASSERT_GE(recs.size(), 4u);
  std::set<std::string> methods;
  int landscape = 0, afterLogin = 0, starts = 0;
  std::set<std::string> custom;
  for (const auto& r : recs) {
    // Counting frames makes ffprobe decode the video, so a positive count also shows that it can
    // be played. The answer is one line such as "h264,224,480,57", which the scan below splits
    // into four fields.
    std::string facts =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
            (r / "video.mp4").string() + "'");
    // The scan takes at most 31 characters, leaving room for the terminator.
    char codec[32] = {0};
    int w = 0, h = 0, frames = 0;
    ASSERT_EQ(std::sscanf(facts.c_str(), "%31[^,],%d,%d,%d", codec, &w, &h, &frames), 4)
        << r << ": " << facts;
    EXPECT_STREQ(codec, "h264") << r;
    EXPECT_GT(frames, 0) << r;
    phone::Value events = readJson(r / "event_data.json");
    // The video plays as long as its segment lasted, to the millisecond, and says so in its stats.
    double seconds = std::atof(
        run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + (r / "video.mp4").string() + "'")
            .c_str());
    // Seconds are compared as milliseconds with a tolerance of 2: 12.345 s against a stated 12346
    // passes, against 12348 it fails.
    EXPECT_NEAR(seconds * 1000, events["video_stats"]["duration"].doubleValue(), 2) << r;
    // Landscape content is turned into the upright canvas, so every video stands upright.
    EXPECT_LT(w, h) << r;
    if (events["initial_orientation"].integerValue() != 0) ++landscape;
    phone::Value record = readJson(r / "record_data.json");
    methods.insert(record["renderingMethod"].string());
    // Index 0 marks the first segment of a recording session, so counting these counts the
    // sessions.
    if (record["index"].integerValue() == 0) ++starts;
    if (events["userid"].string() == "ada.lovelace") ++afterLogin;
    for (const auto& e : events["custom_events"].array()) custom.insert(e["name"].string());
  }
  EXPECT_GE(landscape, 1) << "the rotation gives a segment that starts in landscape";
  EXPECT_GE(afterLogin, 1);
  EXPECT_EQ(starts, 2) << "coming back from the background starts a second recording session";
  EXPECT_TRUE(methods.count("native"));
  EXPECT_TRUE(methods.count("color_wireframe")) << "the server allows switching, so the wireframe is used";
  for (const char* name : {"product_viewed", "signed_in", "checkout"})
    EXPECT_TRUE(custom.count(name)) << name;
}

// One decoded frame of each wireframe segment, kept under the build's test artefacts for a person to
// look at, and probed where the demo's views are.
TEST_F(DemoRun, WireframeSegmentsShowTheScreensStructure) {
  // This directory is outside the temporary output, so the pictures survive the suite's teardown.
  fs::path artefacts = fs::path(VT_BINARY_DIR) / "test-artefacts" / "demo-wireframes";
  fs::create_directories(artefacts);
  // Video pixels (224 x 480) of a point of the 390 x 844 screen.
  auto at = [](const std::vector<std::uint8_t>& rgb, double x, double y) {
    // Scales the point and finds its three bytes in row order. The point (195, 310) becomes pixel
    // (112, 176), and (176 * 224 + 112) * 3 gives offset 118608. x must stay below 390 and y below
    // 844, since the index is not checked.
    std::size_t px = static_cast<std::size_t>(x * 224 / 390), py = static_cast<std::size_t>(y * 480 / 844);
    std::size_t i = (py * 224 + px) * 3;
    return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  // Each channel may differ by up to 24, because lossy encoding shifts colours slightly: {10, 80,
  // 160} still matches {0, 71, 171}.
  auto close = [](std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(a[i] - b[i]) > 24) return false;
    return true;
  };
  // Collects what was found over all recordings; no single recording has to show every variant.
  std::set<std::string> seen;
  for (const auto& r : recordings()) {
    std::string method = readJson(r / "record_data.json")["renderingMethod"].string();
    if (method.find("wireframe") == std::string::npos) continue;
    // The last frame: the first ones may show the screen still moving after the switch.
    std::string raw = runBinary("ffmpeg -v error -i '" + (r / "video.mp4").string() +
                                "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    // One frame is 322560 bytes. A total that is not a multiple of this means a different picture
    // size, and every offset below would be wrong.
    const std::size_t frameBytes = 224u * 480 * 3;
    ASSERT_TRUE(raw.size() >= frameBytes && raw.size() % frameBytes == 0) << r << ": " << raw.size();
    if (method == "color_wireframe") {
      // The sign-in form in colour: where its blue button is, its fields are masks, not text bars.
      for (std::size_t off = 0; off < raw.size(); off += frameBytes) {
        std::vector<std::uint8_t> frame(raw.begin() + static_cast<std::ptrdiff_t>(off),
                                        raw.begin() + static_cast<std::ptrdiff_t>(off + frameBytes));
        // The button's blue tells whether this frame shows the form; frames without it are passed
        // over.
        if (!close(at(frame, 195, 310), {0, 71, 171})) continue;
        seen.insert("masked form");
        EXPECT_TRUE(close(at(frame, 300, 190), {0, 0, 0})) << r << ": the user field is one overlay tile";
        EXPECT_TRUE(close(at(frame, 300, 246), {0, 0, 0})) << r << ": so is the password field";
      }
    }
    // Keeps just the last frame: of three frames, 967680 bytes, the first 645120 are removed.
    raw.erase(0, raw.size() - frameBytes);
    std::vector<std::uint8_t> rgb(raw.begin(), raw.end());
    std::size_t lit = 0;
    // Adds one for each pixel whose channels sum to more than 60, so {20, 20, 20} is dark and {21,
    // 20, 20} is lit. More than half of the 107520 pixels must be lit.
    for (std::size_t i = 0; i < rgb.size(); i += 3) lit += rgb[i] + rgb[i + 1] + rgb[i + 2] > 60;
    EXPECT_GT(lit, rgb.size() / 3 / 2) << r << ": " << method << " frames are not black";
    // The host-described promotion screen: its orange banner where the Dart side said it is.
    auto banner = at(rgb, 300, 350);
    // Host-described screens are stored under the same method name as other colour wireframes, so
    // only the banner's colour tells them apart.
    bool host = method == "color_wireframe" && close(banner, {255, 138, 0});
    std::string name = host ? "host_wireframe" : method;
    seen.insert(name);
    // Each decoded frame overwrites the same picture, which leaves the last one. A later recording
    // with the same name replaces it too.
    run("ffmpeg -v error -y -i '" + (r / "video.mp4").string() + "' -update 1 '" +
        (artefacts / (name + ".png")).string() + "'");
    if (method == "blueprint_wireframe" || method == "annotated_blueprint_wireframe") {
      // Tiles over tiles in blue; the borders white.
      auto p = at(rgb, 200, 500);
      // Tests for dominant blue instead of one exact shade, as overlapping tiles vary in colour:
      // {30, 60, 120} passes, {90, 100, 120} does not.
      EXPECT_TRUE(p[2] > p[0] + 40 && p[2] > 90) << r << " blue tile " << p[0] << "," << p[1] << "," << p[2];
    } else if (!host) {
      // The list: white rows with the product images as patches of their colour.
      auto p = at(rgb, 370, 400);
      EXPECT_TRUE(close(p, {255, 255, 255})) << r << " " << p[0] << "," << p[1] << "," << p[2];
    }
  }
  for (const char* name :
       {"color_wireframe", "blueprint_wireframe", "annotated_blueprint_wireframe", "host_wireframe"})
    EXPECT_TRUE(seen.count(name)) << name;
}

TEST_F(DemoRun, ThePasswordIsStoredNowhere) {
  // Searches the raw text of every JSON file at any depth, so the phrase is found under whatever
  // key it might sit. Videos and other file types are not searched.
  for (const auto& entry : fs::recursive_directory_iterator(*out_ / "server-data")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    EXPECT_EQ(readText(entry.path()).find("correct horse"), std::string::npos) << entry.path();
  }
}

}  // namespace
