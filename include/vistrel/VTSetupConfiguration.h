#pragma once

/// @file

#include "vistrel/VTExport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace vistrel {

class VTIntegration;

/// The object form of a setup, for Vistrel::setupWithConfiguration.
class VT_EXPORT VTSetupConfiguration {
 public:
  /// A configuration without a key.
  VTSetupConfiguration() = default;
  /// A configuration with a key (absent: no key).
  explicit VTSetupConfiguration(std::optional<std::string> key) : apiKey(std::move(key)) {}
  /// initWithKey: with any value; a key that is not a string is no key.
  static VTSetupConfiguration initWithKey(const phone::Value& key);

  /// The API key; its prefix chooses the server environment.
  std::optional<std::string> apiKey;
  /// Fixed frame rate; values below 1 leave the server's rate.
  std::int64_t framerate = 0;
  /// Adaptive frame rate on or off.
  bool enableAdaptiveFramerate = true;
  /// Event-tracking modes; applied only when it has at least one element.
  std::optional<std::vector<std::string>> eventTrackingModes;
  /// Rendering mode to request at setup (a VTRenderingMode constant).
  std::optional<std::string> renderingMode;
  /// Option of that rendering mode.
  std::optional<std::string> renderingModeOption;
  /// The next session does not continue the cached one.
  bool resetSession = false;
  /// The next session does not continue the cached one, and the visitor is reset too.
  bool resetSessionAndUser = false;
  /// Network capture: request headers to filter.
  std::optional<phone::Array> requestHeaderFilters;
  /// Network capture: URL filters.
  std::optional<phone::Dictionary> urlPatternFilters;
  /// Network capture: URL query parameters to filter.
  std::optional<phone::Array> URLQueryParamFilters;
  /// Integrations to enable at setup; held by copy of the list.
  std::optional<std::vector<std::shared_ptr<VTIntegration>>> enableIntegrations;

  /// Sets the wrapping-framework information, one value for the whole process (the last one set wins).
  static void setInternalProps(const phone::Value& props);
  /// The wrapping-framework information last set.
  static phone::Value internalProps();
  /// The string stored under `name` in the framework information, if any.
  static std::optional<std::string> internalPropertyValueFor(const std::string& name);
  /// The wrapping framework's name ("sdkFramework"), if set.
  std::optional<std::string> sdkFramework() const;
  /// The wrapping framework's version ("sdkFrameworkVersion"), if set.
  std::optional<std::string> sdkFrameworkVersion() const;
  /// The version of the wrapping framework's plug-in ("sdkFrameworkPluginVersion"), if set.
  std::optional<std::string> sdkFrameworkPluginVersion() const;

  /// Multi-line text of the settings; never shows the key or the integrations.
  std::string description() const;
};

}  // namespace vistrel
