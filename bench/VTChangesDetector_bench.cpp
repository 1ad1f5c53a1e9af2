// Main-thread cost the change detector adds to the host: a hooked setNeedsLayout and an idle ticker tick.
#include <benchmark/benchmark.h>

#include "platform/foundation/Clock.h"
#include "platform/uikit/UIWindow.h"
#include "src/capture/VTChangesDetector.h"
#include "src/capture/VTSnapshotTicker.h"

namespace {

std::shared_ptr<phone::UIWindow> keyWindow() {
  static auto window = [] {
    auto w = std::make_shared<phone::UIWindow>();
    w->makeKeyAndVisible();
    return w;
  }();
  return window;
}

void BM_SetNeedsLayout(benchmark::State& state) {
  bool hooked = state.range(0) != 0;
  if (hooked) vistrel::VTChangesDetector::start(true);
  auto view = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  keyWindow()->addSubview(view);
  for (auto _ : state) view->setNeedsLayout();
  view->removeFromSuperview();
}
// Unhooked first: the hooks stay for the process once installed.
BENCHMARK(BM_SetNeedsLayout)->Arg(0)->Arg(1);

void BM_TickWhileNotRecording(benchmark::State& state) {
  auto& ticker = vistrel::VTSnapshotTicker::shared();
  for (auto _ : state) ticker.displayLinkTick(nullptr);
}
BENCHMARK(BM_TickWhileNotRecording);

}  // namespace

int main(int argc, char** argv) {
  phone::Clock::useVirtual(phone::Date{1.7e9});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
