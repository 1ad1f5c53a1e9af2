// Web views on the browser engine: how long the browser takes to start and show a first page, a script's
// round trip (a trivial one and the masking script of native capture), a native snapshot of a screen
// with a web page, and how soon a change of the page reaches the view's layer. Real time throughout:
// the browser runs on it.
//
//   build/bench/WebView_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "platform/webkit/WKChromiumEngine.h"
#include "platform/webkit/WKWebView.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTNativeRenderer.h"
#include "src/capture/VTSensitiveViews.h"

namespace {

using namespace phone;
using Clock_ = std::chrono::steady_clock;

const char* kPage =
    "<html><head><title>Help</title></head><body style='font:16px sans-serif;margin:16px'>"
    "<h1>Help</h1><p>Orders ship within five days.</p><p class=vistrel-hide>Your last order</p>"
    "<input type=email value='ann@example.org'><input class=vistrel-show value='SHOP-1'>"
    "<input type=submit value='Ask us'></body></html>";

double msSince(Clock_::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock_::now() - t).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A window with one web view showing the page, on the virtual clock (which waits for the browser).
struct Screen {
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<WKWebView> web;
  bool load() {
    UIScreen::mainScreen().setPortraitSize(Size{375, 812}, 3);
    window = std::make_shared<UIWindow>(Rect(0, 0, 375, 812));
    window->setBackgroundColor(UIColor::whiteColor());
    window->makeKeyAndVisible();
    web = std::make_shared<WKWebView>(Rect(0, 100, 375, 600));
    web->setScriptEngine(WKChromiumEngine::shared());
    window->addSubview(web);
    web->loadHTMLString(kPage, "https://shop.example/help");
    return RunLoop::main().runUntil([&] { return !web->isLoading() && web->layer()->contents(); }, 60);
  }
  ~Screen() {
    if (window) window->setHidden(true);
    web.reset();
    DispatchQueue::drainAll();
  }
};

bool roundTrip(WKWebView& web, const std::string& script) {
  bool done = false;
  web.evaluateJavaScript(script, [&](const Value&, const std::shared_ptr<NSError>&) { done = true; });
  return RunLoop::main().runUntil([&] { return done; }, 30);
}

bool ready(benchmark::State& state) {
  if (!WKChromiumEngine::findExecutable().empty()) return true;
  state.SkipWithError("no chromium on PATH (or VT_CHROMIUM)");
  return false;
}

// Runs `measure` with the page loaded, on the virtual clock; the clock goes back to real whatever happens.
template <class Measure>
void onLoadedScreen(benchmark::State& state, Measure measure) {
  if (!ready(state)) return;
  Clock::useVirtual(Date{1.7e9});
  {
    Screen screen;
    if (screen.load())
      measure(screen);
    else
      state.SkipWithError("the page did not load");
  }
  Clock::useReal();
}

void BM_WebEngineStart(benchmark::State& state) {
  if (!ready(state)) return;
  Clock::useVirtual(Date{1.7e9});
  std::vector<double> browser, firstPage;
  for (auto _ : state) {
    WKChromiumEngine::shared()->shutdown();
    auto start = Clock_::now();
    Screen screen;
    if (!screen.load()) {
      state.SkipWithError("the page did not load");
      break;
    }
    double ms = msSince(start);
    state.SetIterationTime(ms / 1000);
    firstPage.push_back(ms);
    browser.push_back(WKChromiumEngine::shared()->lastStartSeconds() * 1000);
  }
  state.counters["browser_start_ms"] = median(browser);
  state.counters["first_page_ms"] = median(firstPage);
  Clock::useReal();
}
BENCHMARK(BM_WebEngineStart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void scriptRoundTrip(benchmark::State& state, const std::string& script) {
  onLoadedScreen(state, [&](Screen& screen) {
    std::vector<double> trips;
    for (auto _ : state) {
      auto start = Clock_::now();
      if (!roundTrip(*screen.web, script)) {
        state.SkipWithError("no answer");
        break;
      }
      double ms = msSince(start);
      state.SetIterationTime(ms / 1000);
      trips.push_back(ms);
    }
    std::vector<double> sorted = trips;
    std::sort(sorted.begin(), sorted.end());
    state.counters["median_ms"] = median(trips);
    state.counters["p90_ms"] = sorted.empty() ? 0 : sorted[sorted.size() * 9 / 10];
  });
}

void BM_WebScriptRoundTrip(benchmark::State& state) {
  scriptRoundTrip(state, "1 + 1");
}
BENCHMARK(BM_WebScriptRoundTrip)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WebElementsScriptRoundTrip(benchmark::State& state) {
  scriptRoundTrip(state, vistrel::VTNativeSnapshotRenderer::webElementsScript());
}
BENCHMARK(BM_WebElementsScriptRoundTrip)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole native snapshot of the screen with its web page: both overlay trees (two scripts each), the
// capture, the wait for the page's answers and the compositing.
void BM_NativeSnapshotWithWebView(benchmark::State& state) {
  onLoadedScreen(state, [&](Screen& screen) {
    vistrel::setVtSensitive(screen.web, false);
    auto renderer = std::make_shared<vistrel::VTNativeSnapshotRenderer>();
    std::vector<double> frames;
    for (auto _ : state) {
      vistrel::VistrelController::sharedInstance()->setIsRenderingSnapshot(false);
      bool done = false;
      auto start = Clock_::now();
      renderer->takeSnapshotWithScreenWireframe(nullptr, [&](vistrel::VTSnapshotRef) { done = true; });
      if (!RunLoop::main().runUntil([&] { return done; }, 30)) {
        state.SkipWithError("no snapshot");
        break;
      }
      double ms = msSince(start);
      state.SetIterationTime(ms / 1000);
      frames.push_back(ms);
    }
    vistrel::unregisterWhitelistedObject_implementation(Value(screen.web));
    state.counters["median_ms"] = median(frames);
  });
}
BENCHMARK(BM_NativeSnapshotWithWebView)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// From a change of the page to its new picture in the view's layer.
void BM_PageRedraw(benchmark::State& state) {
  onLoadedScreen(state, [&](Screen& screen) {
    std::vector<double> redraws;
    int n = 0;
    for (auto _ : state) {
      auto before = screen.web->layer()->contents();
      auto start = Clock_::now();
      roundTrip(*screen.web,
                "document.body.style.background = '" + std::string(++n % 2 ? "#eee" : "#fff") + "'");
      if (!RunLoop::main().runUntil([&] { return screen.web->layer()->contents() != before; }, 30)) {
        state.SkipWithError("no new picture");
        break;
      }
      double ms = msSince(start);
      state.SetIterationTime(ms / 1000);
      redraws.push_back(ms);
    }
    state.counters["median_ms"] = median(redraws);
  });
}
BENCHMARK(BM_PageRedraw)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
