// Cost the interface hooks add to the host: a control action through the hooked sendAction:to:forEvent:
// against the plain one, and tracking one click event on the caller's thread.
#include <benchmark/benchmark.h>

#include "platform/foundation/Clock.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTModelEventSink.h"
#include "src/events/VTInterfaceHooks.h"
#include "src/events/hooks/VTActionEvents.h"

namespace {

class BenchTarget : public phone::Object {
  VT_RUNTIME_CLASS(BenchTarget, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) { cls.addMethod<&BenchTarget::tapped>("tapped:"); }
  void tapped(const phone::ObjectRef&) { benchmark::DoNotOptimize(++count); }
  std::int64_t count = 0;
};

// An active session that keeps nothing: measures the SDK's work, not a growing list.
class DroppingSink : public vistrel::VTModelEventSink {
 public:
  bool active = false;
  bool hasActiveSession() override { return active; }
  std::int64_t currentSessionTimeMiliseconds() override { return 1234; }
  bool shouldTrackEventType(vistrel::VTEventType) override { return true; }
  void trackEvent(const std::shared_ptr<vistrel::VTModelEvent>& e) override {
    benchmark::DoNotOptimize(e.get());
  }
  void trackAnalyticsEvent(const std::shared_ptr<vistrel::VTModelEvent>& e) override {
    benchmark::DoNotOptimize(e.get());
  }
  phone::Value globalEventProperties() override { return phone::Dictionary(); }
};

std::shared_ptr<DroppingSink> sink() {
  static auto s = [] {
    auto p = std::make_shared<DroppingSink>();
    vistrel::VTModelEventSink::setShared(p);
    return p;
  }();
  return s;
}

struct Host {
  std::shared_ptr<phone::UIWindow> window = std::make_shared<phone::UIWindow>();
  std::shared_ptr<phone::UIViewController> screen = std::make_shared<phone::UIViewController>();
  std::shared_ptr<phone::UIButton> button = std::make_shared<phone::UIButton>(phone::Rect(10, 10, 100, 40));
  std::shared_ptr<BenchTarget> target = std::make_shared<BenchTarget>();
  Host() {
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    screen->view()->addSubview(button);
  }
};

Host& host() {
  static auto* h = new Host();
  return *h;
}

// Arg 0: plain; 1: hooked, no session (the usual case between recordings); 2: hooked, recording.
void BM_SendAction(benchmark::State& state) {
  sink()->active = state.range(0) == 2;
  if (state.range(0) > 0) vistrel::swizzleUIControl();
  Host& h = host();
  const phone::SEL action = phone::sel_registerName("tapped:");
  const auto event = std::make_shared<phone::UIEvent>();
  using Sig = phone::UIControl::SendActionSig;
  const phone::SEL send = phone::sel_registerName("sendAction:to:forEvent:");
  for (auto _ : state) phone::send<Sig>(h.button.get(), send, action, h.target, event);
  sink()->active = false;
}
// Plain first: the hooks stay for the process once installed.
BENCHMARK(BM_SendAction)->Arg(0)->Arg(1)->Arg(2);

void BM_TrackClickEvent(benchmark::State& state) {
  sink()->active = true;
  const std::vector<std::string> hierarchy{"CheckoutScreen", "UINavigationController"};
  for (auto _ : state)
    vistrel::VTActionEvents::recordSelectorEvent("CheckoutScreen", hierarchy, "buy:", "UIButton",
                                                 phone::Rect(10, 10, 100, 40));
  sink()->active = false;
}
BENCHMARK(BM_TrackClickEvent);

}  // namespace

int main(int argc, char** argv) {
  phone::Clock::useVirtual(phone::Date{1.7e9});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
