/*
 * Collects the SDK's build facts into a new dictionary on each call, joining version constants and
 * fixed strings with the framework details held by the shared VTHelper.
 */
#include "core/VTInternalSDKProperties.h"

#include "core/VTHelper.h"
#include "vistrel/VistrelVersion.h"

namespace vistrel {

std::string VTInternalSDKProperties::buidConfig() {
  return "RELEASE";
}

std::string VTInternalSDKProperties::buildFlavor() {
  return "STANDARD";
}

phone::Dictionary VTInternalSDKProperties::internalSDKProperties() {
  phone::Dictionary d;
  d.set("sdk_version", VISTREL_VERSION);
  d.set("sdk_build_id", VISTREL_BUILD_ID);
  d.set("sdk_build_type", buidConfig());
  d.set("sdk_build_flavor", buildFlavor());
  VTHelper& helper = VTHelper::sharedInstance();
  // An unset framework detail leaves its key out instead of storing an empty value.
  if (auto v = helper.sdkFramework()) d.set("sdk_framework", *v);
  if (auto v = helper.sdkFrameworkVersion()) d.set("sdk_framework_version", *v);
  if (auto v = helper.sdkFrameworkPluginVersion()) d.set("sdk_framework_plugin_version", *v);
  return d;
}

}  // namespace vistrel
