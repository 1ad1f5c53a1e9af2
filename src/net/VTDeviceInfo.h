#pragma once

#include <memory>
#include <string>

namespace vistrel {

// Where the device strings sent to the server come from; each is read afresh.
class VTDeviceInfo {
 public:
  static VTDeviceInfo& sharedInstance();
  // Hardware model identifier (the kernel's machine name).
  static std::string deviceType();
  // Device model name, operating-system name and dotted version.
  static std::string devicePlatform();
  static std::string deviceOsName();
  static std::string deviceOsVersion();

 private:
  VTDeviceInfo() = default;
};

}  // namespace vistrel
