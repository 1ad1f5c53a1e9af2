#include "src/net/VTDeviceInfo.h"

#include <sys/utsname.h>

namespace vistrel {

VTDeviceInfo& VTDeviceInfo::sharedInstance() {
  static VTDeviceInfo* info = new VTDeviceInfo();
  return *info;
}

std::string VTDeviceInfo::deviceType() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return u.machine;
}

// PLATFORM: the three below read UIDevice once the toolkit lands.
std::string VTDeviceInfo::devicePlatform() {
  return "iPhone";
}

std::string VTDeviceInfo::deviceOsName() {
  return "iOS";
}

std::string VTDeviceInfo::deviceOsVersion() {
  return "17.0";
}

}  // namespace vistrel
