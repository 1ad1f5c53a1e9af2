// Cost of one native snapshot of a busy screen (about 200 views, 375 x 812 points at scale 3): time on
// the main thread (overlay trees, hand-overs, delivery) and on the renderer's snapshot queue (capture
// and compositing), with and without sensitive views. While a snapshot is drawn the main thread keeps
// reading a view, as a host does; read_mean_us, read_max_ms and slow_reads (reads over 1 ms per
// snapshot) show how long it waits for the layer tree. BM_ReadsWithoutSnapshots gives the same figures
// for 25 ms with no snapshot at all: what the machine's own scheduling costs.
//
//   build/bench/Snapshot_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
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

constexpr double kWidth = 375, kHeight = 812;

// A list screen: a bar, then rows of a container, an icon, a title, a subtitle and a switch; with
// `sensitive`, every eighth row holds a text field instead of its subtitle.
std::shared_ptr<UIWindow> busyWindow(bool sensitive, int* viewCount) {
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
  for (int i = 0; count < 200; ++i) {
    auto row = std::make_shared<UIView>(Rect(0, 88 + i * 18.0, kWidth, 18));
    row->setBackgroundColor(i % 2 ? UIColor::whiteColor() : UIColor::systemFillColor());
    auto icon = std::make_shared<UIView>(Rect(8, 2, 14, 14));
    icon->setBackgroundColor(UIColor::systemBlueColor());
    row->addSubview(icon);
    auto name = std::make_shared<UILabel>(Rect(28, 0, 150, 18));
    name->setText("Account " + std::to_string(i + 1));
    row->addSubview(name);
    if (sensitive && i % 8 == 0) {
      auto field = std::make_shared<UITextField>(Rect(180, 1, 130, 16));
      field->setText("4111 1111 1111 1111");
      row->addSubview(field);
    } else {
      auto detail = std::make_shared<UILabel>(Rect(180, 0, 130, 18));
      detail->setText("Balance " + std::to_string(100 * i));
      row->addSubview(detail);
    }
    auto toggle = std::make_shared<UISwitch>(Rect(318, 0, 51, 18));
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

void snapshotBench(benchmark::State& state, bool sensitive) {
  // Real time: the snapshot queue draws while the main thread goes on.
  Clock::useReal();
  UIScreen::mainScreen().setPortraitSize(Size{kWidth, kHeight}, 3);
  vistrel::setCustomRecordingMask(Value());
  auto controller = vistrel::VistrelController::sharedInstance();
  int views = 0;
  auto window = busyWindow(sensitive, &views);
  auto renderer = std::make_shared<vistrel::VTNativeSnapshotRenderer>();
  double mainTotal = 0, queueTotal = 0, longestRead = 0, readTotal = 0;
  std::int64_t reads = 0, slowReads = 0;
  for (auto _ : state) {
    bool done = false;
    renderer->takeSnapshotWithScreenWireframe(nullptr, [&](vistrel::VTSnapshotRef s) {
      benchmark::DoNotOptimize(s);
      done = true;
    });
    // The host keeps reading its views meanwhile; the longest single read shows how long the main
    // thread can wait for the layer tree while the snapshot queue draws it.
    while (!done) {
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(window->subviews().front()->frame());
      const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      longestRead = std::max(longestRead, read);
      readTotal += read;
      ++reads;
      if (read > 0.001) ++slowReads;
      RunLoop::main().runFor(0.0005);
    }
    controller->setIsRenderingSnapshot(false);
    auto t = renderer->lastTimings();
    mainTotal += t.mainThreadSeconds;
    queueTotal += t.snapshotQueueSeconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["views"] = views;
  state.counters["main_ms"] = mainTotal / n * 1000;
  state.counters["queue_ms"] = queueTotal / n * 1000;
  state.counters["read_max_ms"] = longestRead * 1000;
  state.counters["read_mean_us"] = reads ? readTotal / reads * 1e6 : 0;
  // Reads of over 1 ms per snapshot: the main thread waiting for the tree (or for the processor).
  state.counters["slow_reads"] = static_cast<double>(slowReads) / n;
  window->resignKeyWindow();
  window->setHidden(true);
  DispatchQueue::drainAll();
}

void BM_ReadsWithoutSnapshots(benchmark::State& state) {
  Clock::useReal();
  int views = 0;
  auto window = busyWindow(false, &views);
  double longestRead = 0, readTotal = 0;
  std::int64_t reads = 0, slowReads = 0;
  for (auto _ : state) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(25);
    while (std::chrono::steady_clock::now() < end) {
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(window->subviews().front()->frame());
      const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      longestRead = std::max(longestRead, read);
      readTotal += read;
      ++reads;
      if (read > 0.001) ++slowReads;
      RunLoop::main().runFor(0.0005);
    }
  }
  state.counters["read_max_ms"] = longestRead * 1000;
  state.counters["read_mean_us"] = reads ? readTotal / reads * 1e6 : 0;
  state.counters["slow_reads"] = static_cast<double>(slowReads) / static_cast<double>(state.iterations());
  window->resignKeyWindow();
  window->setHidden(true);
}
BENCHMARK(BM_ReadsWithoutSnapshots)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_NativeSnapshotPlain(benchmark::State& state) {
  snapshotBench(state, false);
}
void BM_NativeSnapshotSensitive(benchmark::State& state) {
  snapshotBench(state, true);
}
BENCHMARK(BM_NativeSnapshotPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NativeSnapshotSensitive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
