#pragma once

// What the controller's files share: its class name for failures and the "vistrel-settings" store its
// modes and links live in.
#include <memory>
#include <optional>
#include <string>

#include "src/core/VTGlobalProperties.h"

namespace vistrel::controller {

inline constexpr const char* kClass = "Vistrel";

inline std::shared_ptr<VTGlobalProperties> settingsStore() {
  return VTGlobalProperties::propertiesOfKind(VTSettings);
}

inline std::optional<std::string> storedString(const char* key) {
  phone::Value v = settingsStore()->getPropertyValueForName(key);
  if (const std::string* s = v.stringIf()) return *s;
  return std::nullopt;
}

inline bool storedFlag(const char* key) {
  phone::Value v = settingsStore()->getPropertyValueForName(key);
  return v.isString() && v.string() == "YES";
}

inline void storeFlag(const char* key, bool value) {
  settingsStore()->setPropertyValue(value ? "YES" : "NO", key, 0);
}

}  // namespace vistrel::controller
