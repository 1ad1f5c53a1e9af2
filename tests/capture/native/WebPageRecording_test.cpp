// Real pages in web views, recorded through the native renderer and read back from the video: the page's
// own script finds what to mask.

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "platform/webkit/WKChromiumEngine.h"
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

constexpr double kWebTop = 100;

// Five rows of 150 x 40 CSS pixels, 50 apart: text, a text input, a hidden element, an input left
// visible by its class, a submit button.
std::string helpPage(const std::string& extraScript = "") {
  auto row = [](int k) {
    return "position:absolute;left:10px;top:" + std::to_string(10 + 50 * k) +
           "px;width:150px;height:40px;margin:0;padding:0;border:0;box-sizing:border-box;";
  };
  return "<html><head><meta name=viewport content='width=device-width'><style>body{margin:0;background:#fff}"
         "</style><script>" +
         extraScript +
         "</script></head><body>"
         "<p style='" +
         row(0) + "color:#f00;font:bold 30px sans-serif;line-height:40px'>Help</p>" +
         "<input type=text value='4111 1111' style='" + row(1) + "background:#f0f'>" +
         "<div class=vistrel-hide style='" + row(2) + "background:#ff0'>secret</div>" +
         "<input class=vistrel-show value='shown' style='" + row(3) + "background:#00f;color:#00f'>" +
         "<input type=submit value='Send' style='" + row(4) + "background:#0a0;color:#0a0'>" +
         "</body></html>";
}

class WebPageRecordingTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    if (phone::WKChromiumEngine::findExecutable().empty())
      GTEST_SKIP() << "no chromium on PATH (or VT_CHROMIUM)";
    SessionTest::SetUp();
    VTRecordingSegment::setVideoWriterFactory(
        [](VTRecordingSegment& s) -> std::shared_ptr<VTSegmentVideoWriter> {
          return VTRecordingSegmentVideo::create(s);
        });
    VistrelController::sharedInstance()->setIsRenderingSnapshot(false);
    // A memory warning left by an earlier test (the clock restarts with each test) would drop these frames.
    for (int i = 0; i < 100 && VistrelController::sharedInstance()->hasBeenRecentMemoryWarning(); ++i)
      phone::Clock::shared().advance(1);
    phone::UIScreen::mainScreen().setPortraitSize(phone::Size{375, 812}, 3);
    window = std::make_shared<phone::UIWindow>(phone::Rect(0, 0, 375, 812));
    window->setBackgroundColor(phone::UIColor::whiteColor());
    window->makeKeyAndVisible();
    renderer = std::make_shared<VTNativeSnapshotRenderer>();
    web = std::make_shared<phone::WKWebView>(phone::Rect(0, kWebTop, 375, 600));
    web->setScriptEngine(phone::WKChromiumEngine::shared());
    window->addSubview(web);
    // Only the page's own elements are to be masked, so its script is asked.
    setVtSensitive(web, false);
  }
  void TearDown() override {
    if (!window) return;
    unregisterWhitelistedObject_implementation(phone::Value(web));
    window->resignKeyWindow();
    window->setHidden(true);
    web.reset();
    settle();
    SessionTest::TearDown();
  }

  void load(const std::string& html, double zoom = 1) {
    web->scrollView()->setZoomScale(zoom);
    web->loadHTMLString(html, "https://shop.example/help");
    ASSERT_TRUE(
        phone::RunLoop::main().runUntil([&] { return !web->isLoading() && web->layer()->contents(); }, 60));
  }

  // One frame recorded into a new segment and decoded from its video.
  std::optional<DecodedFrame> recordOneFrame() {
    auto settings = std::make_shared<VTModelSessionSettings>();
    settings->setVid(std::string("V"));
    settings->setRid(std::string("R"));
    settings->setSid(std::string("S"));
    settings->setTargetHeight(480);
    auto segment = VTRecordingSegment::initWithSessionSettings(settings, phone::MediaTime::make(0, 1000),
                                                               phone::Clock::shared().now(), 0);
    bool done = false;
    renderer->takeSnapshotWithScreenWireframe(nullptr, [&](VTSnapshotRef s) {
      if (s) segment->addSnapshot(s, phone::MediaTime::make(0, 1000));
      done = true;
    });
    EXPECT_TRUE(phone::RunLoop::main().runUntil([&] { return done; }, 5));
    settle();
    phone::Clock::shared().advance(0.5);
    std::optional<bool> finished;
    segment->finishWritingVideoWithEndTimestamp(phone::Clock::shared().now(),
                                                [&](bool ok) { finished = ok; });
    for (int i = 0; i < 20 && !finished; ++i) settle();
    EXPECT_TRUE(finished.value_or(false));
    auto ranges = segment->maskedAreas().ranges();
    masked = ranges.empty() ? std::vector<phone::Rect>() : ranges.front().rects;
    return decodeFrame(segment->videoRecordingPath(), 0, 224, 480);
  }

  // Video pixels of a window rectangle: 480 / 812 pixels per point, the frame centred across the width.
  static phone::Rect inVideo(const phone::Rect& r) {
    const double k = 480.0 / 812, pad = (224 - 375 * k) / 2;
    return phone::Rect(pad + r.minX() * k, r.minY() * k, r.width() * k, r.height() * k);
  }
  // Row k of the page, in window points, at the page's zoom.
  static phone::Rect row(int k, double zoom) {
    return phone::Rect(10 * zoom, kWebTop + (10 + 50 * k) * zoom, 150 * zoom, 40 * zoom);
  }

  struct Region {
    std::array<double, 3> mean;
    bool striped;
    int reddish;
  };
  static Region region(const DecodedFrame& f, const phone::Rect& windowRect) {
    phone::Rect v = inVideo(windowRect).insetBy(3, 3);
    int x0 = static_cast<int>(v.minX()), y0 = static_cast<int>(v.minY());
    int x1 = static_cast<int>(v.maxX()), y1 = static_cast<int>(v.maxY());
    auto mean = f.mean(x0, y0, x1, y1);
    int light = 0, dark = 0, red = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        auto c = f.at(x, y);
        if (c[1] > mean[1] + 30) ++light;
        if (c[1] < mean[1] - 30) ++dark;
        if (c[0] > 180 && c[1] < 90 && c[2] < 90) ++red;
      }
    return {mean, light > 0 && dark > 0, red};
  }
  static void expectMasked(const DecodedFrame& f, const phone::Rect& windowRect, const std::string& what) {
    Region r = region(f, windowRect);
    EXPECT_TRUE(r.striped) << what;
    EXPECT_NEAR(r.mean[0], r.mean[1], 12) << what;
    EXPECT_NEAR(r.mean[1], r.mean[2], 12) << what;
    EXPECT_GT(r.mean[1], 80) << what;
    EXPECT_LT(r.mean[1], 215) << what;
  }

  std::shared_ptr<phone::UIWindow> window;
  std::shared_ptr<VTNativeSnapshotRenderer> renderer;
  std::shared_ptr<phone::WKWebView> web;
  // Where the last recorded frame says it is masked, in video pixels.
  std::vector<phone::Rect> masked;
};

TEST_F(WebPageRecordingTest, ThePageIsRecordedWithItsInputsAndHiddenElementsMaskedAtEveryZoom) {
  for (double zoom : {1.0, 2.0}) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    load(helpPage(), zoom);
    // On a loaded machine the page may answer after the renderer's 50 ms: that frame must be masked whole
    // (the safe outcome), and a later frame gets the answer in time.
    std::optional<DecodedFrame> frame;
    for (int attempt = 0; attempt < 10; ++attempt) {
      frame = recordOneFrame();
      ASSERT_TRUE(frame);
      if (masked.size() != 1) break;
      const phone::Rect whole = inVideo(phone::Rect(0, kWebTop, 375, 600));
      EXPECT_NEAR(masked[0].minY(), whole.minY(), 2) << "a late answer masks the whole web view";
      EXPECT_NEAR(masked[0].maxY(), whole.maxY(), 2) << "a late answer masks the whole web view";
      expectMasked(*frame, phone::Rect(0, kWebTop, 375, 600), "late answer: whole web view");
    }
    // The page's text is there, in its colour.
    EXPECT_GT(region(*frame, row(0, zoom)).reddish, 3);
    expectMasked(*frame, row(1, zoom), "text input");
    expectMasked(*frame, row(2, zoom), "vistrel-hide element");
    // The segment reports those two, where the frame shows them.
    ASSERT_EQ(masked.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const phone::Rect want = inVideo(row(i + 1, zoom));
      EXPECT_NEAR(masked[i].minX(), want.minX(), 2);
      EXPECT_NEAR(masked[i].minY(), want.minY(), 2);
      EXPECT_NEAR(masked[i].maxX(), want.maxX(), 2);
      EXPECT_NEAR(masked[i].maxY(), want.maxY(), 2);
    }
    Region shown = region(*frame, row(3, zoom)), submit = region(*frame, row(4, zoom));
    EXPECT_GT(shown.mean[2], 180);
    EXPECT_LT(shown.mean[0], 70);
    EXPECT_GT(submit.mean[1], 120);
    EXPECT_LT(submit.mean[0], 70);
    EXPECT_LT(submit.mean[2], 70);
    // Beside the elements the page is plain white.
    EXPECT_GT(region(*frame, phone::Rect(165 * zoom + 10, kWebTop + 10, 375 - 165 * zoom - 20, 200)).mean[1],
              235);
  }
}

TEST_F(WebPageRecordingTest, APageWhoseScriptFailsOrAnswersLateIsMaskedWhole) {
  struct Case {
    const char* what;
    std::string script;
    const char* afterLoad;
  };
  for (const Case& c : {
           Case{"script throws", "document.querySelectorAll = function () { throw new Error('no'); };", "1"},
           // The page's query takes 1.5 s, so the answer always comes after the renderer's 50 ms wait,
           // however late the renderer gets to look.
           Case{"late answer",
                "const find = document.querySelectorAll.bind(document);"
                " document.querySelectorAll = function (s) {"
                " const t = performance.now(); while (performance.now() - t < 1500) {} return find(s); };",
                "1"},
       }) {
    SCOPED_TRACE(c.what);
    load(helpPage(c.script));
    bool ran = false;
    web->evaluateJavaScript(c.afterLoad,
                            [&](const phone::Value&, const std::shared_ptr<phone::NSError>&) { ran = true; });
    ASSERT_TRUE(phone::RunLoop::main().runUntil([&] { return ran; }, 60));
    auto frame = recordOneFrame();
    ASSERT_TRUE(frame);
    expectMasked(*frame, phone::Rect(0, kWebTop, 375, 600), std::string(c.what) + ": whole web view");
    // A plain page for the next case.
    web->loadHTMLString("<body></body>");
    phone::RunLoop::main().runUntil([&] { return !web->isLoading(); }, 60);
  }
}

}  // namespace
}  // namespace vistrel
