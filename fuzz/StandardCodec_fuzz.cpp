// Fuzz target for the Flutter standard codec: channel bytes come from the Dart side of the host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/flutter/FlutterStandardMessageCodec.h"
#include "platform/flutter/FlutterStandardMethodCodec.h"

using phone::Data;
using phone::FlutterStandardMessageCodec;
using phone::FlutterStandardMethodCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  Data input(bytes, bytes + size);
  const auto& messages = FlutterStandardMessageCodec::sharedInstance();
  const auto& methods = FlutterStandardMethodCodec::sharedInstance();

  // Whatever decodes must encode again, and that encoding must be stable (bytes, not values, are
  // compared: NaN is not equal to itself; padding bytes of the input may differ).
  if (auto value = messages.decode(input)) {
    auto again = messages.encode(*value);
    if (!again) std::abort();
    auto back = messages.decode(*again);
    if (!back) std::abort();
    auto third = messages.encode(*back);
    if (!third || *third != *again) std::abort();
  }
  if (auto call = methods.decodeMethodCall(input)) {
    auto again = methods.encodeMethodCall(*call);
    if (!again || !methods.decodeMethodCall(*again)) std::abort();
  }
  (void)methods.decodeEnvelope(input);
  return 0;
}
