// Cost of one native snapshot of a busy screen (375 x 812 points at scale 3): time on the main thread
// (the display list and overlay trees, hand-overs, delivery) and on the renderer's snapshot queue
// (drawing and compositing), with and without sensitive views. Frames are drawn as in production: the
// process records a session against the reference server, whose segment's video decides their size.
//
// main_ms is wall time; main_cpu_ms the main thread's CPU time for the same steps, and walk_cpu_ms the
// CPU time of a bare walk of the same window's layers (below) taken in the same rounds, so main_vs_walk
// compares like with like on a loaded machine.
//
// While a snapshot is drawn the main thread keeps reading a view, as a host does: main_blocked_ms is the
// time per snapshot it waited for the layer tree's lock (lock_waits, lock_wait_max_ms: how often and
// the longest), read_max_ms the longest read (scheduling included). BM_BareWalk reads the geometry of
// the same screen's layers through their getters: the scale for main-thread time.
// BM_SnapshotCost/<views> gives the same figures for 50, 200 and 800 views.
//
//   build/bench/Snapshot_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#include <time.h>

#include "bench/BenchRecordingSession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTNativeRenderer.h"
#include "src/capture/VTPrivacyRecordingMask.h"

namespace {

using namespace phone;
using Clock_ = std::chrono::steady_clock;

constexpr double kWidth = 375, kHeight = 812;

double since(Clock_::time_point start) {
  return std::chrono::duration<double>(Clock_::now() - start).count();
}

// A list screen: a bar, then rows of a container, an icon, a title, a subtitle and a switch, in as many
// columns as it takes to show `views` views at once; with `sensitive`, every eighth row holds a text
// field instead of its subtitle.
std::shared_ptr<UIWindow> busyWindow(int views, bool sensitive, int* viewCount) {
  auto window = std::make_shared<UIWindow>(Rect(0, 0, kWidth, kHeight));
  window->setBackgroundColor(UIColor::whiteColor());
  int count = 1;
  auto bar = std::make_shared<UIView>(Rect(0, 0, kWidth, 88));
  bar->setBackgroundColor(UIColor::secondarySystemBackgroundColor());
  auto title = std::make_shared<UILabel>(Rect(16, 50, 300, 30));
  title->setText("Accounts");
  bar->addSubview(title);
  window->addSubview(bar);
  count += 2;
  const int rows = std::max(1, (views - count) / 5), perColumn = 40;
  const int columns = (rows + perColumn - 1) / perColumn;
  const double w = kWidth / columns, k = w / kWidth;
  for (int i = 0; count < views; ++i) {
    const int column = i / perColumn, line = i % perColumn;
    auto row = std::make_shared<UIView>(Rect(column * w, 88 + line * 18.0, w, 18));
    row->setBackgroundColor(i % 2 ? UIColor::whiteColor() : UIColor::systemFillColor());
    auto icon = std::make_shared<UIView>(Rect(8 * k, 2, 14, 14));
    icon->setBackgroundColor(UIColor::systemBlueColor());
    row->addSubview(icon);
    auto name = std::make_shared<UILabel>(Rect(28 * k, 0, 150 * k, 18));
    name->setText("Account " + std::to_string(i + 1));
    row->addSubview(name);
    if (sensitive && i % 8 == 0) {
      auto field = std::make_shared<UITextField>(Rect(180 * k, 1, 130 * k, 16));
      field->setText("4111 1111 1111 1111");
      row->addSubview(field);
    } else {
      auto detail = std::make_shared<UILabel>(Rect(180 * k, 0, 130 * k, 18));
      detail->setText("Balance " + std::to_string(100 * i));
      row->addSubview(detail);
    }
    auto toggle = std::make_shared<UISwitch>(Rect(318 * k, 0, 51 * k, 18));
    toggle->setOn(i % 3 == 0);
    row->addSubview(toggle);
    window->addSubview(row);
    count += 5;
  }
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  *viewCount = count;
  return window;
}

// Reads the first row's frame as the host would, and how long the tree's lock kept it waiting.
struct HostReads {
  double longest = 0, total = 0, blocked = 0, longestBlock = 0;
  std::int64_t reads = 0, waits = 0;
  void read(const UIWindow& window) {
    const auto start = Clock_::now();
    {
      std::unique_lock lock(layerTreeMutex(), std::try_to_lock);
      if (!lock.owns_lock()) {
        lock.lock();
        const double waited = since(start);
        blocked += waited;
        longestBlock = std::max(longestBlock, waited);
        ++waits;
      }
    }
    benchmark::DoNotOptimize(window.subviews().front()->frame());
    const double took = since(start);
    longest = std::max(longest, took);
    total += took;
    ++reads;
  }
};

void walk(const CALayer& layer, double& sink) {
  const Rect b = layer.bounds();
  const Point p = layer.position(), a = layer.anchorPoint();
  const CATransform3D t = layer.transform();
  sink += b.size.width + p.x + a.x + t.m11 + layer.opacity() + (layer.isHidden() ? 1 : 0);
  for (const CALayerRef& s : layer.sublayers()) walk(*s, sink);
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void snapshotBench(benchmark::State& state, int views, bool sensitive) {
  UIScreen::mainScreen().setPortraitSize(Size{kWidth, kHeight}, 3);
  vistrel::setCustomRecordingMask(Value());
  auto controller = vistrel::VistrelController::sharedInstance();
  int count = 0;
  auto window = busyWindow(views, sensitive, &count);
  if (!vistrel::bench::recordingSession()) {
    state.SkipWithError("no recording session");
    return;
  }
  auto renderer = std::make_shared<vistrel::VTNativeSnapshotRenderer>();
  double mainTotal = 0, queueTotal = 0, mainCpuTotal = 0, walkCpuTotal = 0;
  HostReads host;
  // The bare walk of the same window, on the same thread and clock, before the snapshot in one round and
  // after it in the next, so neither side always finds the layers in the cache.
  std::int64_t round = 0;
  auto bareWalk = [&] {
    const double start = threadCpuSeconds();
    double sink = 0;
    walk(*window->layer(), sink);
    benchmark::DoNotOptimize(sink);
    walkCpuTotal += threadCpuSeconds() - start;
  };
  for (auto _ : state) {
    const bool walkFirst = round++ % 2 == 0;
    if (walkFirst) bareWalk();
    bool done = false;
    renderer->takeSnapshotWithScreenWireframe(nullptr, [&](vistrel::VTSnapshotRef s) {
      benchmark::DoNotOptimize(s);
      done = true;
    });
    while (!done) {
      host.read(*window);
      RunLoop::main().runFor(0.0002);
    }
    controller->setIsRenderingSnapshot(false);
    if (!walkFirst) bareWalk();
    auto t = renderer->lastTimings();
    mainTotal += t.mainThreadSeconds;
    queueTotal += t.snapshotQueueSeconds;
    mainCpuTotal += t.mainThreadCpuSeconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["views"] = count;
  state.counters["main_ms"] = mainTotal / n * 1000;
  state.counters["queue_ms"] = queueTotal / n * 1000;
  state.counters["main_cpu_ms"] = mainCpuTotal / n * 1000;
  state.counters["walk_cpu_ms"] = walkCpuTotal / n * 1000;
  state.counters["main_vs_walk"] = walkCpuTotal > 0 ? mainCpuTotal / walkCpuTotal : 0;
  state.counters["main_blocked_ms"] = host.blocked / n * 1000;
  state.counters["lock_waits"] = static_cast<double>(host.waits) / n;
  state.counters["lock_wait_max_ms"] = host.longestBlock * 1000;
  state.counters["read_max_ms"] = host.longest * 1000;
  state.counters["read_mean_us"] = host.reads ? host.total / static_cast<double>(host.reads) * 1e6 : 0;
  window->resignKeyWindow();
  window->setHidden(true);
  DispatchQueue::drainAll();
}

// What reading the screen's geometry costs at the least: every layer's bounds, position, anchor
// point, transform, opacity and visibility through the getters, on the main thread.
void BM_BareWalk(benchmark::State& state) {
  int count = 0;
  auto window = busyWindow(static_cast<int>(state.range(0)), false, &count);
  for (auto _ : state) {
    double sink = 0;
    walk(*window->layer(), sink);
    benchmark::DoNotOptimize(sink);
  }
  state.counters["views"] = count;
  window->resignKeyWindow();
  window->setHidden(true);
}
BENCHMARK(BM_BareWalk)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_NativeSnapshotPlain(benchmark::State& state) {
  snapshotBench(state, 200, false);
}
void BM_NativeSnapshotSensitive(benchmark::State& state) {
  snapshotBench(state, 200, true);
}
BENCHMARK(BM_NativeSnapshotPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NativeSnapshotSensitive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SnapshotCost(benchmark::State& state) {
  snapshotBench(state, static_cast<int>(state.range(0)), false);
}
BENCHMARK(BM_SnapshotCost)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
