/*
 * Lays out the user agent from the SDK version, the device strings and the host application's
 * data, and keeps the result for the life of the process.
 */
#include "src/net/VTUserAgent.h"

#include <cctype>
#include <mutex>

#include "src/core/VTHelper.h"
#include "src/net/VTDeviceInfo.h"
#include "vistrel/VistrelVersion.h"

namespace vistrel {

namespace {

// "17.4.1" becomes "17_4_1".
std::string replaceDots(std::string s) {
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

// Split at white space and newlines, joined again with "_": every such character becomes "_".
std::string underscoreWhitespace(std::string s) {
  for (char& c : s)
    if (std::isspace(static_cast<unsigned char>(c))) c = '_';
  return s;
}

}  // namespace

// The version appears twice, dotted and underscored: "iPhone", "iOS" and "17.4" give "(iPhone; iOS
// 17.4; iPhone OS 17_4)". White space is replaced in the application name only.
std::string VTUserAgent::formatUserAgent(const std::string& sdkVersion, const std::string& platform,
                                         const std::string& osName, const std::string& osVersion,
                                         const std::string& appName, const std::string& appVersion,
                                         const std::string& appBuild, const std::string& appBundle) {
  return "Vistrel/" + sdkVersion + " (" + platform + "; " + osName + " " + osVersion + "; " + platform +
         " OS " + replaceDots(osVersion) + ") " + underscoreWhitespace(appName) + "/" + appVersion + " (" +
         appBuild + "; " + appBundle + ")";
}

std::string VTUserAgent::customUserAgent() {
  static std::once_flag once;
  static std::string* agent = nullptr;
  // Threads that arrive during the first call wait here until the string exists; later changes to
  // the application data are not picked up.
  std::call_once(once, [] {
    VTHelper::HostAppInfo app = VTHelper::sharedInstance().hostAppInfo();
    agent = new std::string(formatUserAgent(VISTREL_VERSION, VTDeviceInfo::devicePlatform(),
                                            VTDeviceInfo::deviceOsName(), VTDeviceInfo::deviceOsVersion(),
                                            app.name, app.version, app.build, app.bundle));
  });
  return *agent;
}

}  // namespace vistrel
