// Cost the SDK's hooks add to the host while a session records against the reference server: a control
// action through the hooked sendAction:to:forEvent: (it records a click), setNeedsLayout (change
// detection) and adding and removing a subview (change detection's observers), each beside the same
// call before any hook is installed; and tracking one click event on the caller's thread.
//
//   build/bench/Hooks_bench --benchmark_repetitions=5
//
// The plain runs come first: the SDK's hooks stay for the process once installed. Every few thousand
// calls the app goes on for a moment (untimed), so the session sends what piled up.
#include <benchmark/benchmark.h>

#include "bench/BenchRecordingSession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/events/hooks/VTActionEvents.h"

namespace {

class BenchTarget : public phone::Object {
  VT_RUNTIME_CLASS(BenchTarget, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) { cls.addMethod<&BenchTarget::tapped>("tapped:"); }
  void tapped(const phone::ObjectRef&) { benchmark::DoNotOptimize(++count); }
  std::int64_t count = 0;
};

// A screen of a host app: a window, a controller with a few dozen views and a button.
struct Host {
  std::shared_ptr<phone::UIWindow> window = std::make_shared<phone::UIWindow>(phone::Rect(0, 0, 375, 812));
  std::shared_ptr<phone::UIViewController> screen = std::make_shared<phone::UIViewController>();
  std::shared_ptr<phone::UIButton> button = std::make_shared<phone::UIButton>(phone::Rect(10, 10, 100, 40));
  std::shared_ptr<phone::UIView> card = std::make_shared<phone::UIView>(phone::Rect(10, 100, 300, 200));
  std::shared_ptr<BenchTarget> target = std::make_shared<BenchTarget>();
  Host() {
    window->setBackgroundColor(phone::UIColor::whiteColor());
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    screen->view()->addSubview(button);
    screen->view()->addSubview(card);
    for (int i = 0; i < 40; ++i)
      card->addSubview(std::make_shared<phone::UIView>(phone::Rect(i % 10 * 30.0, i / 10 * 50.0, 28, 48)));
  }
};

Host& host() {
  static auto* h = new Host();
  return *h;
}

constexpr std::int64_t kCallsBetweenBreaks = 2000;

// Arg 0: before any hook; 1: the SDK recording a session.
bool prepare(benchmark::State& state) {
  host();
  if (state.range(0) == 0) return true;
  if (vistrel::bench::recordingSession()) return true;
  state.SkipWithError("no recording session");
  return false;
}

void breakNow(benchmark::State& state, std::int64_t& calls) {
  if (++calls % kCallsBetweenBreaks) return;
  state.PauseTiming();
  phone::RunLoop::main().runFor(0.2);
  state.ResumeTiming();
}

void BM_SendAction(benchmark::State& state) {
  if (!prepare(state)) return;
  Host& h = host();
  const phone::SEL action = phone::sel_registerName("tapped:");
  const auto event = std::make_shared<phone::UIEvent>();
  using Sig = phone::UIControl::SendActionSig;
  const phone::SEL send = phone::sel_registerName("sendAction:to:forEvent:");
  std::int64_t calls = 0;
  for (auto _ : state) {
    phone::send<Sig>(h.button.get(), send, action, h.target, event);
    breakNow(state, calls);
  }
}

void BM_SetNeedsLayout(benchmark::State& state) {
  if (!prepare(state)) return;
  auto view = host().card->subviews().front();
  std::int64_t calls = 0;
  for (auto _ : state) {
    view->setNeedsLayout();
    breakNow(state, calls);
  }
}

void BM_AddRemoveSubview(benchmark::State& state) {
  if (!prepare(state)) return;
  auto child = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  auto& card = host().card;
  std::int64_t calls = 0;
  for (auto _ : state) {
    card->addSubview(child);
    child->removeFromSuperview();
    breakNow(state, calls);
  }
}

// Plain first, for all three.
BENCHMARK(BM_SendAction)->Arg(0);
BENCHMARK(BM_SetNeedsLayout)->Arg(0);
BENCHMARK(BM_AddRemoveSubview)->Arg(0);
BENCHMARK(BM_SendAction)->Arg(1);
BENCHMARK(BM_SetNeedsLayout)->Arg(1);
BENCHMARK(BM_AddRemoveSubview)->Arg(1);

void BM_TrackClickEvent(benchmark::State& state) {
  if (!vistrel::bench::recordingSession()) {
    state.SkipWithError("no recording session");
    return;
  }
  const std::vector<std::string> hierarchy{"CheckoutScreen", "UINavigationController"};
  std::int64_t calls = 0;
  for (auto _ : state) {
    vistrel::VTActionEvents::recordSelectorEvent("CheckoutScreen", hierarchy, "buy:", "UIButton",
                                                 phone::Rect(10, 10, 100, 40));
    breakNow(state, calls);
  }
}
BENCHMARK(BM_TrackClickEvent);

}  // namespace

int main(int argc, char** argv) {
  phone::Clock::useVirtual(phone::Date{1.7e9});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  // The server child and the SDK's threads go with the process.
  std::_Exit(0);
}
