// Fuzz target for the masking of recorded network requests: host request addresses and headers pass
// through the query-value and header filters (the host's own filters included) before they are stored.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"
#include "src/app/VTInstall.h"
#include "src/events/VTURLSessionTasksObserver.h"
#include "src/events/network/VTModelNetworkRequestEvent.h"

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// The SDK wired as a host's first call wires it (archived event classes, seams).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel::VTInstall();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Lines: filters as JSON ([headers, addresses, query names]), then the address, then "name: value" headers.
  std::string text(reinterpret_cast<const char*>(bytes), size);
  auto nextLine = [&text, pos = std::size_t{0}]() mutable -> std::optional<std::string> {
    if (pos > text.size()) return std::nullopt;
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    return line;
  };
  vistrel::VTURLSessionTasksObserver::resetFiltersForTesting();
  bool defaultHeaderFilters = true;  // a host's own header list replaces them
  if (auto filters = nextLine()) {
    auto parsed = phone::Json::parse(phone::Data(filters->begin(), filters->end()));
    if (parsed) {
      vistrel::VTURLSessionTasksObserver::setHeaderFilters(parsed->at(0), parsed->at(1), parsed->at(2));
      defaultHeaderFilters = parsed->at(0).arrayIf() == nullptr;
    }
  }
  if (auto url = nextLine()) (void)vistrel::VTModelNetworkRequestEvent::sanitizedURL(*url);
  phone::Dictionary headers;
  while (auto line = nextLine()) {
    auto colon = line->find(':');
    if (colon == std::string::npos) continue;
    headers.set(line->substr(0, colon), line->substr(colon + 1));
  }
  auto masked = vistrel::VTModelNetworkRequestEvent::headersToArray(headers);
  if (masked.size() != headers.size()) std::abort();
  // With the default filters, credentials never leave unmasked.
  for (const auto& entry : masked) {
    if (!defaultHeaderFilters) break;
    const auto* name = entry["name"].stringIf();
    const auto* value = entry["value"].stringIf();
    if (name && value && lower(*name).find("authorization") != std::string::npos && !value->empty())
      std::abort();
  }
  return 0;
}
