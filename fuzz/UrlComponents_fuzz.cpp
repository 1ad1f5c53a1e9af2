// Fuzz target for URL components: request addresses of the host are split and rebuilt when query
// values are masked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/UrlComponents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto parts = phone::UrlComponents::parse(text);
  if (!parts) return 0;
  // Rebuilding with the same items gives a URL that parses to the same items.
  auto items = parts->queryItems();
  parts->setQueryItems(items);
  auto again = phone::UrlComponents::parse(parts->string());
  if (!again || again->queryItems() != items || again->host() != parts->host()) std::abort();
  return 0;
}
