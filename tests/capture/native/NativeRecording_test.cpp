// A host screen recorded through the native renderer into a segment's video, read back with ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"
#include "platform/webkit/WKWebView.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTNativeRenderer.h"
#include "src/capture/VTPrivacyRecordingMask.h"
#include "src/capture/VTSensitiveViews.h"
#include "src/session/VTRecordingSegment.h"
#include "src/session/VTRecordingSegmentVideo.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/VideoProbe.h"

namespace vistrel {
namespace {

using testing::DecodedFrame;
using testing::decodeFrame;
using testing::probeVideo;

class NativeRecordingTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    VTRecordingSegment::setVideoWriterFactory(
        [](VTRecordingSegment& s) -> std::shared_ptr<VTSegmentVideoWriter> {
          return VTRecordingSegmentVideo::create(s);
        });
    // A memory warning of an earlier test must not drop this test's frames on the fresh clock.
    const double warned = VistrelController::sharedInstance()->lastMemoryWarning();
    if (warned > 0)
      phone::Clock::shared().advance(std::max(0.0, warned + 3 - phone::Clock::shared().mediaTime()));
    VistrelController::sharedInstance()->setIsRenderingSnapshot(false);
    phone::UIScreen::mainScreen().setPortraitSize(phone::Size{375, 812}, 3);
    window = std::make_shared<phone::UIWindow>(phone::Rect(0, 0, 375, 812));
    window->setBackgroundColor(phone::UIColor::whiteColor());
    window->makeKeyAndVisible();
    renderer = std::make_shared<VTNativeSnapshotRenderer>();
  }
  void TearDown() override {
    window->resignKeyWindow();
    window->setHidden(true);
    setCustomRecordingMask(phone::Value());
    settle();
    SessionTest::TearDown();
  }

  // One frame: rendered, then handed to the segment at its session time.
  void record(const std::shared_ptr<VTRecordingSegment>& segment, std::int64_t ms,
              const std::function<void()>& betweenTrees = nullptr) {
    bool done = false;
    renderer->takeSnapshotWithScreenWireframe(nullptr, [&](VTSnapshotRef s) {
      if (s) segment->addSnapshot(s, phone::MediaTime::make(ms, 1000));
      done = true;
    });
    if (betweenTrees) betweenTrees();
    ASSERT_TRUE(phone::RunLoop::main().runUntil([&] { return done; }, 5));
    settle();
  }

  // Video pixels of a window rectangle: 480 / 812 pixels per point, the frame centred across the width.
  static phone::Rect inVideo(const phone::Rect& r) {
    const double k = 480.0 / 812, pad = (224 - 375 * k) / 2;
    return phone::Rect(pad + r.minX() * k, r.minY() * k, r.width() * k, r.height() * k);
  }

  // Mean colour of the inner part of a rectangle, and whether it shows both light and dark stripes.
  struct Region {
    std::array<double, 3> mean;
    bool striped;
  };
  static Region region(const DecodedFrame& f, const phone::Rect& windowRect) {
    phone::Rect v = inVideo(windowRect).insetBy(3, 3);
    int x0 = static_cast<int>(v.minX()), y0 = static_cast<int>(v.minY());
    int x1 = static_cast<int>(v.maxX()), y1 = static_cast<int>(v.maxY());
    auto mean = f.mean(x0, y0, x1, y1);
    int light = 0, dark = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        int g = f.at(x, y)[1];
        if (g > mean[1] + 30) ++light;
        if (g < mean[1] - 30) ++dark;
      }
    return {mean, light > 0 && dark > 0};
  }
  static void expectMaskedRegion(const DecodedFrame& f, const phone::Rect& windowRect, const char* what) {
    Region r = region(f, windowRect);
    EXPECT_TRUE(r.striped) << what;
    EXPECT_NEAR(r.mean[0], r.mean[1], 12) << what;
    EXPECT_NEAR(r.mean[1], r.mean[2], 12) << what;
    EXPECT_GT(r.mean[1], 80) << what;
    EXPECT_LT(r.mean[1], 215) << what;
  }

  std::shared_ptr<phone::UIWindow> window;
  std::shared_ptr<VTNativeSnapshotRenderer> renderer;
};

TEST_F(NativeRecordingTest, TheRecordedVideoShowsTheHostScreenWithEveryMaskInPlace) {
  auto settings = std::make_shared<VTModelSessionSettings>();
  settings->setVid(std::string("V"));
  settings->setRid(std::string("R"));
  settings->setSid(std::string("S"));
  settings->setTargetHeight(480);
  auto segment = VTRecordingSegment::initWithSessionSettings(settings, phone::MediaTime::make(0, 1000),
                                                             phone::Clock::shared().now(), 0);
  // The host's screen: a red banner, a card number field, a web page and a masked corner.
  auto banner = std::make_shared<phone::UIView>(phone::Rect(0, 40, 375, 80));
  banner->setBackgroundColor(phone::UIColor::redColor());
  window->addSubview(banner);
  auto field = std::make_shared<phone::UITextField>(phone::Rect(20, 160, 200, 60));
  field->setText("4111 1111 1111 1111");
  window->addSubview(field);
  auto web = std::make_shared<phone::WKWebView>(phone::Rect(0, 560, 375, 200));
  web->setScriptEngine(std::make_shared<phone::WKNoScriptEngine>());
  web->setBackgroundColor(phone::UIColor::whiteColor());
  window->addSubview(web);
  setVtSensitive(web, false);
  setCustomRecordingMask(
      phone::Array{phone::Value(VTRecordingMaskElement::elementWithRect(phone::Rect(235, 250, 140, 140))),
                   phone::Value(VTRecordingMaskElement::elementWithRect(phone::Rect(235, 300, 140, 40),
                                                                        VTRecordingMaskElement::kErasing))});

  record(segment, 0);
  phone::Clock::shared().advance(0.5);
  // The field moves while the frame is taken.
  record(segment, 500, [&] { field->setFrame(phone::Rect(20, 400, 200, 60)); });
  phone::Clock::shared().advance(0.5);
  unregisterWhitelistedObject_implementation(phone::Value(web));

  std::optional<bool> finished;
  segment->finishWritingVideoWithEndTimestamp(phone::Clock::shared().now(), [&](bool ok) { finished = ok; });
  for (int i = 0; i < 20 && !finished; ++i) settle();
  ASSERT_TRUE(finished.value_or(false));

  std::string path = segment->videoRecordingPath();
  auto facts = probeVideo(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, "h264");
  EXPECT_EQ(facts->width, 224);
  EXPECT_EQ(facts->height, 480);
  EXPECT_EQ(facts->frames, 2);
  phone::Value stats = segment->videoStatsDictionary();
  EXPECT_EQ(stats["resolution_x"].doubleValue(), 224);
  // A second of recording and the two settling delays of frames with masks.
  EXPECT_NEAR(stats["duration"].doubleValue(), 1040, 1);

  auto first = decodeFrame(path, 0, 224, 480), second = decodeFrame(path, 1, 224, 480);
  ASSERT_TRUE(first && second);
  // Host content stays as it is.
  Region red = region(*first, phone::Rect(0, 40, 375, 80));
  EXPECT_GT(red.mean[0], 200);
  EXPECT_LT(red.mean[1], 60);
  Region plain = region(*first, phone::Rect(20, 470, 200, 60));
  EXPECT_GT(plain.mean[1], 235);
  // The field, the web view without an engine and the mask's pieces are masked; the hole is not.
  expectMaskedRegion(*first, phone::Rect(20, 160, 200, 60), "field");
  expectMaskedRegion(*first, phone::Rect(0, 560, 375, 200), "web view");
  expectMaskedRegion(*first, phone::Rect(235, 250, 140, 50), "mask top");
  expectMaskedRegion(*first, phone::Rect(235, 340, 140, 50), "mask bottom");
  EXPECT_GT(region(*first, phone::Rect(235, 300, 140, 40)).mean[1], 235) << "hole";
  // Second frame: both positions of the moving field and the space between them.
  expectMaskedRegion(*second, phone::Rect(20, 160, 200, 60), "field before");
  expectMaskedRegion(*second, phone::Rect(20, 400, 200, 60), "field after");
  expectMaskedRegion(*second, phone::Rect(20, 260, 200, 100), "field between");
  EXPECT_GT(region(*second, phone::Rect(20, 470, 200, 60)).mean[1], 235);
}

}  // namespace
}  // namespace vistrel
