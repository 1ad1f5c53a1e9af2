// Cost of the Flutter standard codec on the messages the plug-in sees: a small method call with an
// options string, and a large nested reply (a list of 1000 item dictionaries, as a wireframe answer).
#include <benchmark/benchmark.h>

#include "platform/flutter/FlutterStandardMessageCodec.h"
#include "platform/flutter/FlutterStandardMethodCodec.h"

namespace {

using namespace phone;

FlutterMethodCall smallCall() {
  return {"setupBridge",
          Dictionary{{"options", "{\"ApiKey\":\"abc\",\"Fps\":2,\"sdk_framework\":\"flutter\"}"}}};
}

// Makes 1000 items of five entries each; top rises by 1.5 per item, from 0 to 1498.5, while the
// other four values repeat.
Value largeReply() {
  Array items;
  for (int i = 0; i < 1000; ++i) {
    items.push_back(Dictionary{
        {"top", i * 1.5}, {"left", 2.0}, {"width", 100.0}, {"height", 20.0}, {"color", "#FF00FF00"}});
  }
  return Dictionary{{"width", 390.0}, {"height", 844.0}, {"items", std::move(items)}};
}

void BM_EncodeSmallCall(benchmark::State& state) {
  auto call = smallCall();
  for (auto _ : state)
    benchmark::DoNotOptimize(FlutterStandardMethodCodec::sharedInstance().encodeMethodCall(call));
}
BENCHMARK(BM_EncodeSmallCall);

void BM_DecodeSmallCall(benchmark::State& state) {
  // The call is encoded once before the timed loop, so each pass decodes the same bytes and no
  // encoding cost enters the figure.
  auto bytes = *FlutterStandardMethodCodec::sharedInstance().encodeMethodCall(smallCall());
  for (auto _ : state)
    benchmark::DoNotOptimize(FlutterStandardMethodCodec::sharedInstance().decodeMethodCall(bytes));
}
BENCHMARK(BM_DecodeSmallCall);

void BM_EncodeLargeReply(benchmark::State& state) {
  auto reply = largeReply();
  // Kept outside the loop because each pass's bytes go out of scope, while the throughput sum
  // after the loop needs their length.
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = FlutterStandardMethodCodec::sharedInstance().encodeSuccessEnvelope(reply);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  // Each pass encodes the same reply, so the last size stands for the others, and passes times
  // size gives the total bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeLargeReply);

void BM_DecodeLargeReply(benchmark::State& state) {
  auto bytes = *FlutterStandardMethodCodec::sharedInstance().encodeSuccessEnvelope(largeReply());
  for (auto _ : state)
    benchmark::DoNotOptimize(FlutterStandardMethodCodec::sharedInstance().decodeEnvelope(bytes));
  // Counts encoded input bytes, the same measure as in the encode benchmark, so the two
  // throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeLargeReply);

}  // namespace

BENCHMARK_MAIN();
