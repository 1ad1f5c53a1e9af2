#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace vistrel {

// The SDK's own build facts, merged into the internal properties of the recording check.
class VTInternalSDKProperties {
 public:
  // "sdk_version", "sdk_build_id", "sdk_build_type", "sdk_build_flavor", and the wrapping framework's
  // "sdk_framework", "sdk_framework_version", "sdk_framework_plugin_version" when known.
  static phone::Dictionary internalSDKProperties();
  static std::string buidConfig();
  static std::string buildFlavor();
};

}  // namespace vistrel
