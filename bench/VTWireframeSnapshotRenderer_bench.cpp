// Snapshot-queue cost of one wireframe frame: 200 boxes on a 375 x 812 canvas at scale 1.
#include <benchmark/benchmark.h>

#include "platform/graphics/UIColor.h"
#include "src/capture/VTWireframeSnapshotRenderer.h"
#include "src/wireframe/VTScreenWireframe.h"
#include "src/wireframe/VTWireframeLayer.h"

namespace {

std::shared_ptr<vistrel::VTScreenWireframe> screenOf(int boxes) {
  auto screen = std::make_shared<vistrel::VTScreenWireframe>();
  for (int i = 0; i < boxes; ++i) {
    auto w = std::make_shared<vistrel::VTViewWireframe>();
    const int column = i % 10, line = i / 10;  // ten boxes a row
    double x = column * 37.5, y = line * 40.6;
    w->frame = phone::Rect(x, y, 34, 36);
    // The layer's own rectangle starts at zero, as w->frame already holds the position. Dividing
    // by a double keeps the fractions: i = 9 gives 2/7, 4/5 and 0.
    w->shapeLayer = vistrel::VTWireframeLayer::layerWithFrame(
        phone::Rect(0, 0, 34, 36), phone::UIColor::colorWithRed(i % 7 / 7.0, i % 5 / 5.0, i % 3 / 3.0, 1));
    screen->wireframes.push_back(w);
  }
  return screen;
}

void BM_WireframeImage(benchmark::State& state) {
  // Built before the loop, so only the rendering is timed.
  auto screen = screenOf(static_cast<int>(state.range(0)));
  auto transformation = vistrel::VTSnapshotRenderer::transformationForSize({375, 812}, state.range(1));
  for (auto _ : state) {
    auto image =
        vistrel::VTWireframeSnapshotRenderer::imageFromScreenWireframe(*screen, transformation, true);
    benchmark::DoNotOptimize(image);
  }
}
// Portrait and landscape (rotated into the upright canvas).
BENCHMARK(BM_WireframeImage)->Args({200, 1})->Args({200, 3})->Args({20, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
