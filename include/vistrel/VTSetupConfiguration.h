#pragma once

#include "vistrel/VTExport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace vistrel {

class VTIntegration;

// The object form of a setup, for Vistrel::setupWithConfiguration.
class VT_EXPORT VTSetupConfiguration {
 public:
  VTSetupConfiguration() = default;
  explicit VTSetupConfiguration(std::optional<std::string> key) : apiKey(std::move(key)) {}
  // initWithKey: with any value; a key that is not a string is no key.
  static VTSetupConfiguration initWithKey(const phone::Value& key);

  std::optional<std::string> apiKey;
  // Fixed frame rate; values below 1 leave the server's rate.
  std::int64_t framerate = 0;
  bool enableAdaptiveFramerate = true;
  // Applied only when it has at least one element.
  std::optional<std::vector<std::string>> eventTrackingModes;
  std::optional<std::string> renderingMode;
  std::optional<std::string> renderingModeOption;
  // The next session does not continue the cached one / and the visitor is reset too.
  bool resetSession = false;
  bool resetSessionAndUser = false;
  std::optional<phone::Array> requestHeaderFilters;
  std::optional<phone::Dictionary> urlPatternFilters;
  std::optional<phone::Array> URLQueryParamFilters;
  // Integrations to enable at setup; held by copy of the list.
  std::optional<std::vector<std::shared_ptr<VTIntegration>>> enableIntegrations;

  // Wrapping-framework information, one value for the whole process (the last one set wins).
  static void setInternalProps(const phone::Value& props);
  static phone::Value internalProps();
  // The string stored under `name` in the framework information, if any.
  static std::optional<std::string> internalPropertyValueFor(const std::string& name);
  std::optional<std::string> sdkFramework() const;
  std::optional<std::string> sdkFrameworkVersion() const;
  std::optional<std::string> sdkFrameworkPluginVersion() const;

  // Multi-line text of the settings; never shows the key or the integrations.
  std::string description() const;
};

}  // namespace vistrel
