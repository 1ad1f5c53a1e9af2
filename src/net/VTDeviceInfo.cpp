/*
 * Reads the device strings from the kernel and from UIDevice at the moment of each call and keeps
 * none of them.
 */
#include "src/net/VTDeviceInfo.h"

#include <sys/utsname.h>

#include "platform/uikit/UIDevice.h"

namespace vistrel {

VTDeviceInfo& VTDeviceInfo::sharedInstance() {
  static VTDeviceInfo* info = new VTDeviceInfo();
  return *info;
}

std::string VTDeviceInfo::deviceType() {
  struct utsname u {};
  // A failing uname gives an empty string, which the internal properties then leave out.
  if (uname(&u) != 0) return {};
  return u.machine;
}

std::string VTDeviceInfo::devicePlatform() {
  return phone::UIDevice::currentDevice().model();
}

std::string VTDeviceInfo::deviceOsName() {
  return phone::UIDevice::currentDevice().systemName();
}

std::string VTDeviceInfo::deviceOsVersion() {
  return phone::UIDevice::currentDevice().systemVersion();
}

}  // namespace vistrel
