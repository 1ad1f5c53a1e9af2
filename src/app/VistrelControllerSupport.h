#pragma once

// What the controller's files share: its class name for failures, the only log lines, and the
// "vistrel-settings" store its modes and links live in.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "src/core/VTGlobalProperties.h"

namespace vistrel::controller {

inline constexpr const char* kClass = "Vistrel";

// The only log lines of the SDK besides the API client's missing-key line.
inline void logLine(const char* line) {
  std::fprintf(stderr, "%s\n", line);
}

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
