// The foundation's hot paths for the SDK: writing and reading a segment's upload document (JSON),
// archiving a cached session (keyed archive), and handing work to a serial queue.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"

using namespace phone;

namespace {

// An "event_data"-like document: `events` click events with frames and properties.
Value uploadDocument(int events) {
  Array list;
  for (int i = 0; i < events; ++i) {
    // Only the time and the step vary: event 7 has time 1259 and step 2. Document size therefore
    // grows almost linearly with the event count.
    list.push_back(Dictionary{{"time", 1000 + i * 37},
                              {"id", "aB3dE5fG7h"},
                              {"type", "click"},
                              {"vcClass", "CheckoutViewController"},
                              {"frame", Dictionary{{"x", 12.5}, {"y", 300}, {"w", 350}, {"h", 44}}},
                              {"props", Dictionary{{"screen", "checkout"}, {"step", i % 5}}}});
  }
  return Value(Dictionary{{"rid", "r-123"}, {"sid", "s-456"}, {"events", list}});
}

void BM_JsonWrite(benchmark::State& state) {
  Value doc = uploadDocument(static_cast<int>(state.range(0)));
  // The document does not change between passes, so the size of the last text stands for each of
  // them when throughput is worked out.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = Json::write(doc);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonWrite)->Arg(100)->Arg(1000);

void BM_JsonParse(benchmark::State& state) {
  // Writing happens once, outside the loop, so only parsing is timed.
  std::string text = *Json::write(uploadDocument(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse)->Arg(100)->Arg(1000);

void BM_KeyedArchiveRoundTrip(benchmark::State& state) {
  Value doc = uploadDocument(static_cast<int>(state.range(0)));
  // Archiving and unarchiving are timed together; the figure cannot tell which of them got slower.
  for (auto _ : state) {
    auto data = KeyedArchiver::archivedData(doc);
    benchmark::DoNotOptimize(KeyedUnarchiver::unarchive(*data));
  }
}
BENCHMARK(BM_KeyedArchiveRoundTrip)->Arg(100)->Arg(1000);

void BM_SerialQueueAsync(benchmark::State& state) {
  auto q = DispatchQueue::create("bench.serial");
  std::atomic<long> done{0};
  // The loop times only the hand-over by the caller and waits for no block, so blocks can pile up.
  // The counter is atomic because blocks may run on another thread; relaxed order is enough for a
  // plain count.
  for (auto _ : state) q->async([&] { done.fetch_add(1, std::memory_order_relaxed); });
  // The blocks hold a reference to the local counter, so the queue must be drained before this
  // function returns.
  DispatchQueue::drainAll();
  benchmark::DoNotOptimize(done.load());
}
BENCHMARK(BM_SerialQueueAsync);

}  // namespace

BENCHMARK_MAIN();
