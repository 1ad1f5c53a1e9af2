#pragma once

#include <string>

namespace vistrel {

// The user agent of every request, built once per process.
class VTUserAgent {
 public:
  static std::string customUserAgent();
  // "Vistrel/<sdk> (<platform>; <os> <osVersion>; <platform> OS <os_version_underscored>)
  //  <app_name_underscored>/<appVersion> (<appBuild>; <appBundle>)"
  static std::string formatUserAgent(const std::string& sdkVersion, const std::string& platform,
                                     const std::string& osName, const std::string& osVersion,
                                     const std::string& appName, const std::string& appVersion,
                                     const std::string& appBuild, const std::string& appBundle);
};

}  // namespace vistrel
