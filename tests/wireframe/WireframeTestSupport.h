/*
 * Carries a view tree through to comparable pixels: build() obtains the wireframe, draw() renders
 * it at scale 1, and the static helpers compare the result with colours worked out by hand. At
 * that scale one window point is one pixel, so tests can use view frames directly as sample
 * positions. Build again after changing a view, since a wireframe already obtained is what draw()
 * renders.
 */
#pragma once

// Wireframe snapshots of a real window: builds the screen wireframe for a method on the main operation
// queue, draws it as the wireframe renderer does, and reads pixels back.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "platform/graphics/UIImage.h"
#include "src/capture/VTWireframeSnapshotRenderer.h"
#include "src/wireframe/VTScreenWireframe.h"
#include "tests/support/CaptureTestSupport.h"

namespace vistrel::testing {

using Rgb = std::array<int, 3>;

class WireframeTest : public CaptureTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because window and root are used right after it. With no
    // background on the root view, the white window shows through and is the known base for
    // blending.
    CaptureTest::SetUp();
    window->setBackgroundColor(phone::UIColor::whiteColor());
    root->view()->setBackgroundColor(nullptr);
  }

  VTScreenWireframeRef build(std::uint64_t method) {
    VTScreenWireframeRef got;
    VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(
        method, [&](VTScreenWireframeRef s) { got = s; });
    // The wireframe arrives through the callback, so the queue has to run before got is read.
    run(0.01);
    EXPECT_TRUE(got);
    return got;
  }

  phone::UIImageRef draw(const VTScreenWireframe& screen) {
    auto image = VTWireframeSnapshotRenderer::imageFromScreenWireframe(
        screen, VTSnapshotRenderer::transformationForSize(window->bounds().size, 1), false);
    EXPECT_TRUE(image);
    return image;
  }

  phone::UIImageRef snapshot(std::uint64_t method) { return draw(*build(method)); }

 public:
  static Rgb rgb(const phone::UIImageRef& image, double x, double y) {
    auto c = image->CGImage()->colorAt(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
    return {static_cast<int>(std::lround(c[0] * 255)), static_cast<int>(std::lround(c[1] * 255)),
            static_cast<int>(std::lround(c[2] * 255))};
  }

  // `top` painted with `alpha` over `bottom`.
  static Rgb over(const Rgb& top, double alpha, const Rgb& bottom) {
    // Each step rounds to whole channel values: 32 at alpha 0.85 over 0 is 27.2, stored as 27.
    Rgb out{};
    for (int i = 0; i < 3; ++i)
      out[i] = static_cast<int>(std::lround(top[i] * alpha + bottom[i] * (1 - alpha)));
    return out;
  }

  // Channels are judged separately and the limit is inclusive, so a colour off by 2 in all three
  // still matches by default.
  static bool near(const Rgb& a, const Rgb& b, int tolerance = 2) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
  }

  // Pixels inside `rect` whose colour differs from `background` by more than the tolerance.
  static int pixelsOtherThan(const phone::UIImageRef& image, const phone::Rect& rect, const Rgb& background) {
    // The far edges are excluded, so a 39 by 19 rectangle at whole coordinates visits 741 pixels.
    int n = 0;
    for (double y = rect.minY(); y < rect.maxY(); ++y)
      for (double x = rect.minX(); x < rect.maxX(); ++x) n += !near(rgb(image, x, y), background, 6);
    return n;
  }

  static void keep(const phone::UIImageRef& image, const std::string& name) {
    auto dir = std::filesystem::path(VT_BINARY_DIR) / "test-artefacts" / "wireframe";
    std::filesystem::create_directories(dir);
    image->CGImage()->writePNG((dir / (name + ".png")).string());
  }
};

}  // namespace vistrel::testing
