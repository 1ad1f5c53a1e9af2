// Fuzz target for the JSON reader: server answers and Flutter options arrive as JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  phone::Data input(bytes, bytes + size);
  phone::Json::ReadOptions fragments;
  fragments.allowFragments = true;
  // What parses must write, and read back as the same value.
  if (auto value = phone::Json::parse(input, fragments)) {
    auto text = phone::Json::write(*value);
    if (!text) std::abort();
    auto back = phone::Json::parse(*text, fragments);
    if (!back || !(*back == *value)) std::abort();
  }
  return 0;
}
