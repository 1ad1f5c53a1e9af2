// Fuzz target for property lists: the property stores and user defaults are read back from files that
// may be damaged, in either the XML or the binary form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  phone::Data input(bytes, bytes + size);
  auto value = phone::PropertyList::parse(input);
  if (!value || !phone::PropertyList::isValid(*value)) return 0;
  // What reads must write in both forms, and read back.
  for (auto format : {phone::PropertyList::Format::Xml, phone::PropertyList::Format::Binary}) {
    auto written = phone::PropertyList::serialize(*value, format);
    if (!written) std::abort();
    if (!phone::PropertyList::parse(*written)) std::abort();
  }
  return 0;
}
