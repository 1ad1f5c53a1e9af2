#pragma once

// A key window on the virtual clock, a native renderer, and readers that tell masks apart in frames.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/CGImage.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "platform/webkit/WKScriptEngine.h"
#include "platform/webkit/WKWebView.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTNativeRenderer.h"
#include "src/capture/VTPrivacyRecordingMask.h"

namespace vistrel::testing {

// What a pixel shows: the white background, a mask painted from black (the default overlay colour),
// a mask painted from grey (recording masks), or anything else.
enum class Mask { White, Black, Gray, Other };

inline const char* name(Mask m) {
  switch (m) {
    case Mask::White:
      return "white";
    case Mask::Black:
      return "black mask";
    case Mask::Gray:
      return "grey mask";
    default:
      return "other";
  }
}

struct MaskColours {
  double fill, stripe;
};
inline MaskColours coloursOf(Mask m) {
  const double overlay = 0.9955555555555555, pattern = 0.5333333333333333;
  const double base = m == Mask::Gray ? 0.5 : 0.0;
  return {0.1 * base + 0.9 * overlay, 0.5 * base + 0.5 * pattern};
}

inline bool near(double a, double b) {
  return std::fabs(a - b) < 0.04;
}

// The stripe cells lie in the frame's own points: is this point on a stripe, and clear of its edges?
inline bool onStripe(double x, double y, bool* clear) {
  double u = std::fmod(x, 32), v = std::fmod(y, 32);
  double d = std::min({std::fabs(v - u), std::fabs(v - u + 16), std::fabs(v - u - 16)}) / std::sqrt(2.0);
  *clear = d > 1.5;
  return (v <= u && v >= u - 16) || v >= u + 16;
}

inline Mask classifyPixel(const phone::CGImage& image, std::size_t px, std::size_t py) {
  auto c = image.colorAt(px, py);
  if (c[0] > 0.97 && c[1] > 0.97 && c[2] > 0.97) return Mask::White;
  if (!near(c[0], c[1]) || !near(c[1], c[2])) return Mask::Other;
  for (Mask m : {Mask::Black, Mask::Gray}) {
    MaskColours k = coloursOf(m);
    if (near(c[0], k.fill) || near(c[0], k.stripe)) return m;
  }
  return Mask::Other;
}

// The pixel at a point of the frame (in points at `scale` pixels per point).
inline Mask classify(const phone::CGImage& image, double scale, double x, double y) {
  return classifyPixel(image, static_cast<std::size_t>(x * scale), static_cast<std::size_t>(y * scale));
}

// Every sampled point of `rect` (frame points) shows the mask: its fill or its stripes where the
// pattern puts them, a shade between the two on a stripe's edge.
inline void expectMasked(const phone::CGImage& image, double scale, const phone::Rect& rect, Mask kind,
                         bool checkStripes = true) {
  int stripes = 0, fills = 0;
  const MaskColours k = coloursOf(kind);
  for (double y = rect.minY() + 2; y < rect.maxY() - 2; y += 3)
    for (double x = rect.minX() + 2; x < rect.maxX() - 2; x += 3) {
      std::size_t px = static_cast<std::size_t>(x * scale), py = static_cast<std::size_t>(y * scale);
      auto c = image.colorAt(px, py);
      ASSERT_TRUE(near(c[0], c[1]) && near(c[1], c[2])) << "not grey at " << x << "," << y;
      ASSERT_TRUE(c[0] > k.stripe - 0.04 && c[0] < k.fill + 0.04)
          << "at " << x << "," << y << ": " << c[0] << " outside the " << name(kind);
      bool clear;
      bool stripe = onStripe((px + 0.5) / scale, (py + 0.5) / scale, &clear);
      if (!clear) continue;
      if (checkStripes) {
        EXPECT_TRUE(near(c[0], stripe ? k.stripe : k.fill)) << "at " << x << "," << y;
      }
      (near(c[0], k.stripe) ? stripes : fills)++;
    }
  if (rect.width() >= 40 && rect.height() >= 40) {
    EXPECT_GT(stripes, 0);
    EXPECT_GT(fills, 0);
  }
}

// A page whose script answers a fixed list of element rectangles, from another thread.
class RectanglesEngine : public phone::WKScriptEngine {
 public:
  phone::Value answer;
  std::vector<std::string> scripts;
  std::string name() const override { return "rectangles"; }
  void evaluate(const std::string& script, const phone::WKWebView&, Completion done) override {
    {
      std::lock_guard lock(mutex_);
      scripts.push_back(script);
    }
    phone::Value a = answer;
    phone::DispatchQueue::global().async([done, a] { done(a, nullptr); });
  }

 private:
  std::mutex mutex_;
};

class NativeCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    phone::Clock::useVirtual(phone::Date{1.7e9});
    VistrelController::sharedInstance()->setIsRenderingSnapshot(false);
    phone::UIScreen::mainScreen().setPortraitSize(phone::Size{375, 812}, 3);
    window = std::make_shared<phone::UIWindow>(phone::Rect(0, 0, 375, 812));
    window->setBackgroundColor(phone::UIColor::whiteColor());
    window->makeKeyAndVisible();
    renderer = std::make_shared<VTNativeSnapshotRenderer>();
    setCustomRecordingMask(phone::Value());
  }
  void TearDown() override {
    phone::UIApplication::sharedApplication().rotateToInterfaceOrientation(
        phone::UIInterfaceOrientation::Portrait);
    window->resignKeyWindow();
    window->setHidden(true);
    setCustomRecordingMask(phone::Value());
    phone::DispatchQueue::drainAll();
    window.reset();
  }

  phone::UIViewRef addView(const phone::Rect& frame, const phone::UIColorRef& color) {
    auto v = std::make_shared<phone::UIView>(frame);
    v->setBackgroundColor(color);
    window->addSubview(v);
    return v;
  }

  // One snapshot, with the main loop run until it is delivered.
  VTSnapshotRef take() {
    bool done = false;
    VTSnapshotRef out;
    renderer->takeSnapshotWithScreenWireframe(nullptr, [&](VTSnapshotRef s) {
      out = std::move(s);
      done = true;
    });
    EXPECT_TRUE(phone::RunLoop::main().runUntil([&] { return done; }, 5));
    return out;
  }

  std::shared_ptr<phone::UIWindow> window;
  std::shared_ptr<VTNativeSnapshotRenderer> renderer;
};

}  // namespace vistrel::testing
