// Cost the SDK's hooks add to the host while a session records against the reference server: a control
// action through the hooked sendAction:to:forEvent: (it records a click), setNeedsLayout (change
// detection) and adding and removing a subview (change detection's observers), each beside the same
// call unhooked; and tracking one click event on the caller's thread.
//
//   build/bench/Hooks_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// `/0` is the call unhooked, `/1` the same call through the SDK's hooks. Both run while the session
// records: before the SDK is set up the bench notes the implementations of the hooked classes, and each
// run puts in either those or the SDK's (the methods whose implementation the set-up changed), so the
// two can interleave within one process. Every few thousand calls the app goes on for a moment
// (untimed), so the session sends what piled up. The main thread's CPU time in those moments is
// reported beside the figure, per timed call (`break_cpu_ns`): for `/1` it holds the main-thread work
// the recorded events cause later (the upload's completion letting them go), with the app's own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "bench/BenchRecordingSession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/quartz/CALayer.h"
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
    for (int i = 0; i < 40; ++i) {
      const int column = i % 10, line = i / 10;  // ten a row
      card->addSubview(std::make_shared<phone::UIView>(phone::Rect(column * 30.0, line * 50.0, 28, 48)));
    }
  }
};

Host& host() {
  static auto* h = new Host();
  return *h;
}

// Calls that record an event come at most this many per ten seconds of app time (50 a second, a busy
// host), so that the session's segments rotate and upload what they hold, as in a host. At 1000 a second
// a segment (several minutes long at the bench's bit rate) held 400,000 clicks, and archiving and
// uploading it took gigabytes. Calls that record nothing only give the app a moment now and then.
constexpr std::int64_t kEventsPerBreak = 500;
constexpr double kEventBreakSeconds = 10;
constexpr std::int64_t kCallsPerBreak = 200000;
constexpr double kCallBreakSeconds = 0.2;

// The implementations of the classes the benches call into: as the platform has them, and as the SDK's
// set-up left them.
struct Implementations {
  std::vector<std::pair<phone::Method*, phone::IMP>> plain, hooked;
  bool ready = false;
};

Implementations& implementations() {
  static auto* i = new Implementations();
  return *i;
}

std::vector<phone::Class*> hookedClasses() {
  return {phone::UIView::runtimeClass(), phone::UIControl::runtimeClass(), phone::UIWindow::runtimeClass(),
          phone::UIViewController::runtimeClass(), phone::CALayer::runtimeClass()};
}

std::map<phone::Method*, phone::IMP> snapshotImplementations() {
  std::map<phone::Method*, phone::IMP> out;
  for (phone::Class* cls : hookedClasses())
    for (phone::Method* m : phone::class_copyMethodList(cls)) out[m] = phone::method_getImplementation(m);
  return out;
}

// Notes the platform's implementations, starts the session, and notes what the SDK replaced.
bool startSession() {
  Implementations& impl = implementations();
  if (impl.ready) return true;
  host();
  const auto before = snapshotImplementations();
  if (!vistrel::bench::recordingSession()) return false;
  for (const auto& [method, imp] : snapshotImplementations()) {
    auto it = before.find(method);
    if (it == before.end() || it->second == imp) continue;
    impl.plain.emplace_back(method, it->second);
    impl.hooked.emplace_back(method, imp);
  }
  impl.ready = true;
  std::fprintf(stderr, "Hooks_bench: %zu methods replaced by the SDK:", impl.hooked.size());
  for (const auto& [method, imp] : impl.hooked) std::fprintf(stderr, " %s", phone::sel_getName(method->name));
  std::fprintf(stderr, "\n");
  return true;
}

void useHooks(bool hooked) {
  for (const auto& [method, imp] : hooked ? implementations().hooked : implementations().plain)
    phone::method_setImplementation(method, imp);
}

// Arg 0: the platform's implementations; 1: the SDK's hooks. Either way a session records.
bool prepare(benchmark::State& state) {
  if (!startSession()) {
    state.SkipWithError("no recording session");
    return false;
  }
  useHooks(state.range(0) == 1);
  return true;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The untimed moments of one run: how many calls so far, and the main thread's CPU time in them.
struct Breaks {
  std::int64_t calls = 0;
  double cpuSeconds = 0;
  void report(benchmark::State& state) const {
    state.counters["break_cpu_ns"] =
        cpuSeconds * 1e9 / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  }
};

void breakNow(benchmark::State& state, Breaks& breaks, std::int64_t every, double seconds) {
  if (++breaks.calls % every) return;
  state.PauseTiming();
  const double start = threadCpuSeconds();
  phone::RunLoop::main().runFor(seconds);
  breaks.cpuSeconds += threadCpuSeconds() - start;
  state.ResumeTiming();
}

void BM_SendAction(benchmark::State& state) {
  if (!prepare(state)) return;
  Host& h = host();
  const phone::SEL action = phone::sel_registerName("tapped:");
  const auto event = std::make_shared<phone::UIEvent>();
  using Sig = phone::UIControl::SendActionSig;
  const phone::SEL send = phone::sel_registerName("sendAction:to:forEvent:");
  Breaks breaks;
  for (auto _ : state) {
    phone::send<Sig>(h.button.get(), send, action, h.target, event);
    breakNow(state, breaks, kEventsPerBreak, kEventBreakSeconds);
  }
  breaks.report(state);
}

void BM_SetNeedsLayout(benchmark::State& state) {
  if (!prepare(state)) return;
  auto view = host().card->subviews().front();
  Breaks breaks;
  for (auto _ : state) {
    view->setNeedsLayout();
    breakNow(state, breaks, kCallsPerBreak, kCallBreakSeconds);
  }
  breaks.report(state);
}

void BM_AddRemoveSubview(benchmark::State& state) {
  if (!prepare(state)) return;
  auto child = std::make_shared<phone::UIView>(phone::Rect(0, 0, 10, 10));
  auto& card = host().card;
  Breaks breaks;
  for (auto _ : state) {
    card->addSubview(child);
    child->removeFromSuperview();
    breakNow(state, breaks, kCallsPerBreak / 20, kCallBreakSeconds);
  }
  breaks.report(state);
}

BENCHMARK(BM_SendAction)->Arg(0)->Arg(1);
BENCHMARK(BM_SetNeedsLayout)->Arg(0)->Arg(1);
BENCHMARK(BM_AddRemoveSubview)->Arg(0)->Arg(1);

void BM_TrackClickEvent(benchmark::State& state) {
  if (!startSession()) {
    state.SkipWithError("no recording session");
    return;
  }
  useHooks(true);
  const std::vector<std::string> hierarchy{"CheckoutScreen", "UINavigationController"};
  Breaks breaks;
  for (auto _ : state) {
    vistrel::VTActionEvents::recordSelectorEvent("CheckoutScreen", hierarchy, "buy:", "UIButton",
                                                 phone::Rect(10, 10, 100, 40));
    breakNow(state, breaks, kEventsPerBreak, kEventBreakSeconds);
  }
  breaks.report(state);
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
