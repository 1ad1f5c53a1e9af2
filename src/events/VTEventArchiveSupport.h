#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"

namespace vistrel {

// Readings and writings of event archive fields; the neutral value for a missing key or another type.
namespace event_archive {

phone::Value rectValue(const phone::Rect& r);
phone::Rect rectFrom(const phone::Value& v);
std::optional<std::string> string(const phone::Dictionary& coder, const char* key);
std::optional<std::int64_t> integer(const phone::Dictionary& coder, const char* key);
std::vector<std::string> strings(const phone::Value& v);
phone::Value stringArray(const std::vector<std::string>& items);
// Frame dictionary with "x", "y", "w", "h".
phone::Dictionary frameDictionary(const phone::Rect& r);

}  // namespace event_archive

}  // namespace vistrel
