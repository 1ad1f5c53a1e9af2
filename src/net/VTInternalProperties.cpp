/*
 * Collects facts about the host application, the device and the SDK in one flat dictionary, with
 * an empty dictionary as the guard's fallback.
 */
#include "src/net/VTInternalProperties.h"

#include "src/core/VTHelper.h"
#include "src/core/VTInternalSDKProperties.h"
#include "src/net/VTDeviceInfo.h"
#include "src/net/VTUserAgent.h"

namespace vistrel {

phone::Dictionary VTInternalProperties::internalPropertiesDictionary() {
  return VTHelper::guarded(
      "VTHelper", "internalPropertiesDictionary",
      [] {
        VTHelper& h = VTHelper::sharedInstance();
        phone::Dictionary d;
        auto put = [&d](const char* key, const std::string& v) {
          // An empty string means the fact is unknown, so its key is not set at all.
          if (!v.empty()) d.set(key, v);
        };
        put("app_version_name", h.appVersion());
        put("bundle_id", h.bundleID());
        put("device", VTDeviceInfo::deviceType());
        d.set("fingerprint", phone::Value());
        put("os", VTDeviceInfo::deviceOsName());
        put("os_version", VTDeviceInfo::deviceOsVersion());
        put("platform", VTDeviceInfo::devicePlatform());
        put("timezone", VTHelper::localTimeZoneAbbreviation());
        put("userAgent", VTUserAgent::customUserAgent());
        // Merged last, so an SDK property that shares a key with an entry above takes its place.
        for (const auto& [k, v] : VTInternalSDKProperties::internalSDKProperties()) d.set(k, v);
        return d;
      },
      phone::Dictionary());
}

}  // namespace vistrel
