// Message dispatch through the run time: a plain send, a send through one replacement that calls the
// previous implementation (what every installed hook costs), and a direct C++ call for scale; then a
// real replaceable platform method (UIView setNeedsLayout, called for every layout change) before and
// after a replacement like the change detector's is installed.
#include <benchmark/benchmark.h>

#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIView.h"

using namespace phone;

namespace {

class BenchView : public Object {
  VT_RUNTIME_CLASS(BenchView, Object)
 public:
  static void registerMethods(Class& cls) {
    cls.addMethod<&BenchView::layoutImpl>("layoutSubviews");
    cls.addMethod<&BenchView::layoutImpl>("hookedLayoutSubviews");
  }
  // A body of the size of a small real method: a few field updates.
  void layoutImpl() {
    for (int i = 0; i < 4; ++i) frame[i] = frame[i] * 0.5 + 1.0;
    benchmark::DoNotOptimize(frame);
  }
  double frame[4] = {1, 2, 3, 4};
};

const SEL kPlain = sel_registerName("layoutSubviews");
const SEL kHooked = sel_registerName("hookedLayoutSubviews");
long g_reported = 0;

const bool kInstalled = [] {
  hookMethod<void()>(class_getInstanceMethod(BenchView::runtimeClass(), kHooked),
                     [](const TypedImp<void()>& previous, Object* self) {
                       previous(self);
                       ++g_reported;
                     });
  return true;
}();

void BM_DirectCall(benchmark::State& state) {
  auto v = std::make_shared<BenchView>();
  for (auto _ : state) v->layoutImpl();
}
BENCHMARK(BM_DirectCall);

void BM_Send(benchmark::State& state) {
  auto v = std::make_shared<BenchView>();
  for (auto _ : state) send<void()>(v.get(), kPlain);
}
BENCHMARK(BM_Send);

void BM_SendHooked(benchmark::State& state) {
  auto v = std::make_shared<BenchView>();
  for (auto _ : state) send<void()>(v.get(), kHooked);
  benchmark::DoNotOptimize(g_reported);
}
BENCHMARK(BM_SendHooked);

void BM_SetNeedsLayout(benchmark::State& state) {
  auto v = std::make_shared<UIView>(Rect(0, 0, 100, 100));
  for (auto _ : state) v->setNeedsLayout();
}
BENCHMARK(BM_SetNeedsLayout);

// Registered after the plain one, so the replacement is in place only from here on.
void BM_SetNeedsLayoutHooked(benchmark::State& state) {
  static const bool installed = [] {
    hookMethod<UIView::SetNeedsLayoutSig>(
        class_getInstanceMethod(UIView::runtimeClass(), sel_registerName("setNeedsLayout")),
        [](const TypedImp<UIView::SetNeedsLayoutSig>& previous, Object* self) {
          previous(self);
          ++g_reported;
        });
    return true;
  }();
  benchmark::DoNotOptimize(installed);
  auto v = std::make_shared<UIView>(Rect(0, 0, 100, 100));
  for (auto _ : state) v->setNeedsLayout();
}
BENCHMARK(BM_SetNeedsLayoutHooked);

}  // namespace

BENCHMARK_MAIN();
