// The masked areas a segment uploads are where its video shows masks: every reported rectangle is read
// back from the stored video with ffmpeg and holds mask pixels, and it covers the sensitive view.

#include "RecordingTestSupport.h"
#include "platform/uikit/UITextField.h"
#include "vistrel/VTRenderingMode.h"

namespace vistrel {
namespace {

using testing::RecordingTest;
using testing::StoredSegment;

// One decoded frame of a video, as rows of RGB bytes.
struct DecodedFrame {
  int width = 0, height = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
            static_cast<std::uint8_t>(rgb[i + 2])};
  }
  std::array<double, 3> mean(int x0, int y0, int x1, int y1) const {
    std::array<double, 3> sum{0, 0, 0};
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n)
        for (int c = 0; c < 3; ++c) sum[c] += at(x, y)[c];
    for (double& v : sum) v /= n > 0 ? n : 1;
    return sum;
  }
};

// Binary output: the support's runner reads text lines.
std::string runBinary(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::optional<DecodedFrame> decodeFrame(const std::string& path, int index, int width, int height) {
  std::string raw =
      runBinary("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(index) +
                ")' -vframes 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  if (raw.size() != static_cast<std::size_t>(width) * height * 3) return std::nullopt;
  return DecodedFrame{width, height, std::move(raw)};
}

struct Rect4 {
  int x, y, w, h;
};

std::vector<Rect4> rectsOf(const phone::Value& range) {
  std::vector<Rect4> out;
  for (const phone::Value& r : range["rects"].array())
    out.push_back({static_cast<int>(r.at(0).integerValue()), static_cast<int>(r.at(1).integerValue()),
                   static_cast<int>(r.at(2).integerValue()), static_cast<int>(r.at(3).integerValue())});
  return out;
}

// The index of the frame shown at `ms`.
int frameAt(const StoredSegment& s, std::int64_t ms) {
  int index = 0;
  for (std::size_t i = 0; i < s.pts.size(); ++i)
    if (s.pts[i] <= ms) index = static_cast<int>(i);
  return index;
}

struct Mode {
  const char* name;
  const char* mode;
  const char* option;
  // Native masks are grey stripes; the colour wireframe fills a sensitive view with its mask colour.
  bool striped;
};

class MaskedAreasTest : public RecordingTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(MaskedAreasTest, EveryUploadedRectangleIsMaskedInTheStoredVideo) {
  const Mode& m = GetParam();
  auto field = std::make_shared<phone::UITextField>(phone::Rect(40, 420, 260, 80));
  field->setText("4111 1111 1111 1111");
  field->setBackgroundColor(phone::UIColor::whiteColor());
  screen->view()->addSubview(field);
  Vistrel::setupAndStartRecordingWithKey(std::string(kKey),
                                         phone::Dictionary{{VTSetupOptionFramerateKey, 4}});
  // The host may choose the mode once the server's check allowed it.
  run(0.5);
  if (m.option)
    Vistrel::setRenderingModeTo(std::string(m.mode), std::string(m.option));
  else
    Vistrel::setRenderingModeTo(std::string(m.mode));
  use(2);
  // The field goes away for a while, then comes back elsewhere: three runs of frames.
  field->setHidden(true);
  use(1.5);
  field->setFrame(phone::Rect(40, 600, 260, 80));
  field->setHidden(false);
  use(1.5);
  Vistrel::stopRecording();
  settle();

  const std::string method = m.option ? "color_wireframe" : "native";
  const StoredSegment* segment = nullptr;
  std::vector<StoredSegment> all;
  for (auto& [sid, list] : storedSessions())
    for (auto& s : list) all.push_back(s);
  for (const auto& s : all)
    if (s.renderingMethod == method && s.eventData["masked_areas"].isDictionary()) segment = &s;
  ASSERT_TRUE(segment) << "no " << method << " segment with masked areas; " << server->log();
  const phone::Value& doc = segment->eventData["masked_areas"];
  const int vw = static_cast<int>(segment->eventData["videoWidth"].integerValue());
  const int vh = static_cast<int>(segment->eventData["videoHeight"].integerValue());
  ASSERT_GT(vw, 0);
  const std::string video = (server->recordingDir(segment->sid, segment->rid) / "video.mp4").string();
  // Video pixels per point, as the segment's video was sized (480 high for 812 points).
  const double k = static_cast<double>(vh) / 812;

  std::vector<std::int64_t> fieldTops;
  std::int64_t previousEnd = -1;
  for (const phone::Value& range : doc["ranges"].array()) {
    const std::int64_t start = range["start"].integerValue(), end = range["end"].integerValue();
    SCOPED_TRACE("range " + std::to_string(start) + ".." + std::to_string(end));
    ASSERT_LT(start, end);
    EXPECT_GE(start, previousEnd) << "ranges overlap";
    previousEnd = end;
    auto rects = rectsOf(range);
    ASSERT_EQ(rects.size(), 1u);
    const Rect4 r = rects[0];
    fieldTops.push_back(r.y);
    // Where the field is in the video, give or take the rounding and the frame's fit.
    EXPECT_NEAR(r.x, 40 * k, 3);
    EXPECT_NEAR(r.w, 260 * k, 4);
    EXPECT_NEAR(r.h, 80 * k, 4);
    std::optional<DecodedFrame> f = decodeFrame(video, frameAt(*segment, (start + end) / 2), vw, vh);
    ASSERT_TRUE(f);
    // Inside: mask pixels only. Just outside (left and right of it): the white screen.
    const auto inside = f->mean(r.x + 3, r.y + 3, r.x + r.w - 3, r.y + r.h - 3);
    int light = 0, dark = 0;
    for (int y = r.y + 3; y < r.y + r.h - 3; ++y)
      for (int x = r.x + 3; x < r.x + r.w - 3; ++x) {
        const int g = f->at(x, y)[1];
        light += g > inside[1] + 30;
        dark += g < inside[1] - 30;
      }
    if (m.striped) {
      EXPECT_TRUE(light > 0 && dark > 0) << "no stripes";
      EXPECT_GT(inside[1], 80);
      EXPECT_LT(inside[1], 215);
    } else {
      EXPECT_LT(inside[1], 40) << "not the black mask colour";
      EXPECT_EQ(light + dark, 0) << "not one colour";
    }
    const auto left = f->mean(std::max(0, r.x - 8), r.y + 3, std::max(1, r.x - 3), r.y + r.h - 3);
    const auto right = f->mean(r.x + r.w + 3, r.y + 3, std::min(vw, r.x + r.w + 8), r.y + r.h - 3);
    EXPECT_GT(left[1], 230);
    EXPECT_GT(right[1], 230);
  }
  // The field at its first place, then (after the frames without it) at its second.
  ASSERT_EQ(fieldTops.size(), 2u) << phone::Json::write(doc).value_or("");
  EXPECT_NEAR(fieldTops[0], 420 * k, 3);
  EXPECT_NEAR(fieldTops[1], 600 * k, 3);
  EXPECT_GE(doc["ranges"].at(1)["start"].integerValue() - doc["ranges"].at(0)["end"].integerValue(), 1000);
  EXPECT_FALSE(doc["truncated"].boolValue());
}

INSTANTIATE_TEST_SUITE_P(Modes, MaskedAreasTest,
                         ::testing::Values(Mode{"Native", VTRenderingModeNative, nullptr, true},
                                           Mode{"ColourWireframe", VTRenderingModeWireframe,
                                                VTRenderingModeOptionColorWireframe, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vistrel
