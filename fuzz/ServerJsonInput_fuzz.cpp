// Fuzz target for the reference server's JSON reader: every check, init, identify and analytics body,
// and every uploaded document, comes from the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/JsonInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::string why;
  auto parsed = vistrel::server::parseInputJson(text, &why);
  if (!parsed) {
    if (why.empty()) std::abort();
    return 0;
  }
  // A stored document is served again: what was accepted must serialise.
  (void)parsed->dump();
  return 0;
}
