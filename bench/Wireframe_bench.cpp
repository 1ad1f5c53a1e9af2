// Wireframe recording of a busy screen (about 200 views, 375 x 812 points): the main thread's walk with
// warm caches (layers reused from the last snapshot) and cold (the first snapshot after a change of
// rendering method, every layer built afresh), and the snapshot queue's drawing of the result, for the
// blueprint (2), colour (3) and annotated blueprint (4) methods. BM_DemoUploadRate runs the demo against
// a fresh reference server and reports the bytes its segments uploaded per second of recording (video
// and documents), wireframe segments beside native ones.
//
//   build/bench/Wireframe_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Iso8601.h"
#include "platform/foundation/Json.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UIWindow.h"
#include "src/capture/VTSnapshotRenderer.h"
#include "src/capture/VTWireframeSnapshotRenderer.h"
#include "src/wireframe/VTScreenWireframeKinds.h"

namespace {

using namespace phone;
namespace fs = std::filesystem;

constexpr double kWidth = 375, kHeight = 812;

UIImageRef solid(int i) {
  std::vector<std::uint8_t> px(16 * 16 * 4);
  for (std::size_t p = 0; p < 16 * 16; ++p) {
    px[p * 4] = static_cast<std::uint8_t>(40 + i * 7);
    px[p * 4 + 1] = static_cast<std::uint8_t>(200 - i * 5);
    px[p * 4 + 2] = static_cast<std::uint8_t>(90 + i * 3);
    px[p * 4 + 3] = 255;
  }
  return UIImage::imageWithCGImage(CGImage::createWithPixels(px.data(), 16, 16, 64, true));
}

// A list screen: a bar with a title, then rows of a container, a picture, a title, a detail and a switch.
std::shared_ptr<UIWindow> busyWindow(int* viewCount) {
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
    auto picture = std::make_shared<UIImageView>(Rect(8, 2, 14, 14));
    picture->setImage(solid(i));
    row->addSubview(picture);
    auto name = std::make_shared<UILabel>(Rect(28, 0, 150, 18));
    name->setText("Account " + std::to_string(i + 1));
    row->addSubview(name);
    auto detail = std::make_shared<UILabel>(Rect(180, 0, 130, 18));
    detail->setText("Balance " + std::to_string(100 * i));
    row->addSubview(detail);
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

std::shared_ptr<vistrel::VTScreenWireframe> kindFor(std::uint64_t method) {
  if (method == 3) return std::make_shared<vistrel::VTColouredScreenWireframe>();
  return std::make_shared<vistrel::VTBlueprintScreenWireframe>();
}

// The build operation's work: one walk of the window for `method`.
std::shared_ptr<vistrel::VTScreenWireframe> walk(const std::shared_ptr<UIWindow>& window,
                                                 std::uint64_t method) {
  auto screen = kindFor(method);
  screen->currentSnapshotRenderingMethod = method;
  screen->addWireframesForView(window);
  return screen;
}

// Wall time of the measured part only.
struct Stopwatch {
  std::chrono::steady_clock::time_point began;
  double total = 0;
  long count = 0;
  void start() { began = std::chrono::steady_clock::now(); }
  void stop() {
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    ++count;
  }
  double meanMs() const { return count ? total / static_cast<double>(count) : 0; }
};

struct Screen {
  std::shared_ptr<UIWindow> window;
  int views = 0;
};

Screen& screen() {
  static Screen* s = [] {
    Clock::useReal();
    UIScreen::mainScreen().setPortraitSize(Size{kWidth, kHeight}, 3);
    auto* made = new Screen;
    made->window = busyWindow(&made->views);
    // The images' average colours, computed once per image off the main thread.
    walk(made->window, 3);
    DispatchQueue::drainAll();
    return made;
  }();
  return *s;
}

void BM_WireframeWalkWarm(benchmark::State& state) {
  auto method = static_cast<std::uint64_t>(state.range(0));
  Screen& s = screen();
  walk(s.window, method);
  std::size_t drawn = 0;
  Stopwatch watch;
  for (auto _ : state) {
    watch.start();
    drawn = walk(s.window, method)->enumerator().size();
    watch.stop();
  }
  state.counters["views"] = s.views;
  state.counters["wireframes"] = static_cast<double>(drawn);
  state.counters["main_ms"] = watch.meanMs();
}
BENCHMARK(BM_WireframeWalkWarm)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_WireframeWalkCold(benchmark::State& state) {
  auto method = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t other = method == 3 ? 2 : 3;
  Screen& s = screen();
  Stopwatch watch;
  for (auto _ : state) {
    state.PauseTiming();
    walk(s.window, other);  // the caches now belong to another method
    state.ResumeTiming();
    watch.start();
    benchmark::DoNotOptimize(walk(s.window, method));
    watch.stop();
  }
  state.counters["views"] = s.views;
  state.counters["main_ms"] = watch.meanMs();
}
BENCHMARK(BM_WireframeWalkCold)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_WireframeDraw(benchmark::State& state) {
  auto method = static_cast<std::uint64_t>(state.range(0));
  Screen& s = screen();
  auto built = walk(s.window, method);
  auto transformation = vistrel::VTSnapshotRenderer::transformationForSize(Size{kWidth, kHeight}, 1);
  Stopwatch watch;
  for (auto _ : state) {
    watch.start();
    benchmark::DoNotOptimize(
        vistrel::VTWireframeSnapshotRenderer::imageFromScreenWireframe(*built, transformation, false));
    watch.stop();
  }
  state.counters["views"] = s.views;
  state.counters["queue_ms"] = watch.meanMs();
}
BENCHMARK(BM_WireframeDraw)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

std::uintmax_t sizeOr0(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The demo as `make demo` runs it; per segment, what it uploaded (video and documents) and for how long
// it recorded, summed by kind.
void BM_DemoUploadRate(benchmark::State& state) {
  double wireBytes = 0, wireSeconds = 0, nativeBytes = 0, nativeSeconds = 0;
  for (auto _ : state) {
    fs::path out = fs::temp_directory_path() / ("vt-wireframe-bench-" + std::to_string(::getpid()));
    std::string command = "VISTREL_DEMO_OUTPUT='" + out.string() +
                          "' bash '" VT_SOURCE_DIR "/scripts/run-demo.sh' '" VT_BINARY_DIR
                          "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the demo failed");
      fs::remove_all(out);
      return;
    }
    for (const auto& session : fs::directory_iterator(out / "server-data" / "sessions")) {
      for (const auto& r : fs::directory_iterator(session.path())) {
        std::ifstream in(r.path() / "record_data.json");
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        auto record = Json::parse(text.str()).value_or(Value());
        auto start = Iso8601::parse(record["timeStart"].string());
        auto close = Iso8601::parse(record["timeClose"].string());
        if (!start || !close) continue;
        double seconds = close->timeIntervalSince(*start);
        double bytes = 0;
        for (const char* f : {"video.mp4", "event_data.json", "session_data.json", "record_data.json"})
          bytes += static_cast<double>(sizeOr0(r.path() / f));
        bool wireframe = record["renderingMethod"].string().find("wireframe") != std::string::npos;
        (wireframe ? wireBytes : nativeBytes) += bytes;
        (wireframe ? wireSeconds : nativeSeconds) += seconds;
      }
    }
    fs::remove_all(out);
  }
  double wire = wireSeconds > 0 ? wireBytes / wireSeconds / 1000 : 0;
  double native = nativeSeconds > 0 ? nativeBytes / nativeSeconds / 1000 : 0;
  state.counters["wireframe_KB_s"] = wire;
  state.counters["native_KB_s"] = native;
  state.counters["wireframe_s"] = wireSeconds;
  state.counters["native_s"] = nativeSeconds;
  state.counters["ratio"] = native > 0 ? wire / native : 0;
}
BENCHMARK(BM_DemoUploadRate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
