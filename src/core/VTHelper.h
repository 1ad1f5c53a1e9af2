#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Value.h"

namespace phone {
class UIWindow;
}

namespace vistrel {

class VTReachability;

// Shared helper: framework information, identifiers, string-only dictionaries and the exception sink.
class VTHelper {
 public:
  static VTHelper& sharedInstance();

  // Wrapping-framework information set by setup; each may be absent.
  std::optional<std::string> sdkFramework() const;
  std::optional<std::string> sdkFrameworkVersion() const;
  std::optional<std::string> sdkFrameworkPluginVersion() const;
  void setSdkFramework(std::optional<std::string> v);
  void setSdkFrameworkVersion(std::optional<std::string> v);
  void setSdkFrameworkPluginVersion(std::optional<std::string> v);

  // Host application identity from the main bundle, cached after the first read that finds it.
  std::string bundleID();
  std::string appVersion();
  std::string buildVersion();

  // The four host facts, read together from the main bundle; read again while one is still missing.
  struct HostAppInfo {
    std::string version, build, bundle, name;
  };
  HostAppInfo hostAppInfo();
  // A string of the main bundle's information ("CFBundleIdentifier" is the bundle identifier).
  static std::string infoString(const char* key);

  // Connectivity, read afresh: 0 none, 1 Wi-Fi, 2 cellular.
  int currentConnectionStatus() const;
  bool isInternetConnectionAvailable() const;
  bool availableInternetConnectionIsWIFI() const;
  bool availableInternetConnectionIsCellular() const;

  // Abbreviation of the local time zone ("UTC", "CET", ...).
  static std::string localTimeZoneAbbreviation();

  // "yyyy-MM-dd'T'HH:mm:ss.SSS" and the zone offset ("+02:00", "Z" at UTC) in the device's time zone;
  // empty for no date.
  static std::string timeStringISO8601FromDate(const std::optional<phone::Date>& date);
  // Time elapsed since `date` in whole milliseconds, at timescale 1000.
  static phone::MediaTime cmtimeIntervalFromDate(const phone::Date& date);
  // Free bytes of the file system holding the documents directory; 0 when unknown.
  static std::uint64_t freeDiskspace();
  // Portrait upside down 2, landscape left 1, landscape right 3, anything else 0 (platform orientation
  // values: portrait 1, upside down 2, landscape right 3, landscape left 4).
  static std::int64_t interfaceOrientationNumberFromInterfaceOrientation(std::int64_t orientation);

  // Interface lookups, main thread only.
  // The first window of the application's list that is the key window.
  static phone::ObjectRef mainWindow();
  // The same window as its own type, for callers that use it as a view.
  static std::shared_ptr<phone::UIWindow> mainUIWindow();
  static std::optional<phone::Size> mainWindowSize();
  // The main screen's size in points, turned to portrait when the device lies in landscape.
  static phone::Size deviceSizeNormalized();
  // Up the responder chain: the first view controller, stopping at anything that is not a view.
  static phone::ObjectRef parentViewControllerForView(const phone::ObjectRef& view);
  // Class names of the controller and its parents, innermost first; none for a non-controller.
  static std::optional<std::vector<std::string>> vcClassHierarchyForViewController(
      const phone::ObjectRef& object);

  // A new random UUID, canonical upper-case form.
  static std::string uniqueIdentifier();
  // Upper-case form of an 8-4-4-4-12 hexadecimal UUID text, or nothing when it is not one.
  static std::optional<std::string> canonicalUUID(const std::string& text);
  // 20 characters of the identifier alphabet.
  static std::string randomUserIdentifier();
  // 10 characters of the identifier alphabet.
  static std::string uniqueEventID();
  static const std::string& identifierAlphabet();

  // Keys and values all strings; a dictionary already of strings comes back unchanged. Null for a
  // value that is not a dictionary.
  static phone::Value dictionaryWithStringsOnlyWithDictionary(const phone::Value& dict);

  // Objects (URL sessions) that carry the SDK's own traffic, which is never recorded as the host's.
  static void markAsOwnTraffic(const phone::Object& object);
  static bool isOwnTraffic(const phone::Object* object);

  // Sink for unexpected failures inside an operation: tells the host nothing, counts it in
  // phone::SwallowedFailures, never throws.
  static void handleException(std::exception_ptr failure, std::string_view className,
                              std::string_view method) noexcept;

  // Runs `body`; a failure goes to handleException and `fallback` is answered.
  template <class F, class R = std::invoke_result_t<F>>
  static R guarded(std::string_view className, std::string_view method, F&& body, R fallback = R()) noexcept {
    try {
      return std::forward<F>(body)();
    } catch (...) {
      handleException(std::current_exception(), className, method);
      return fallback;
    }
  }
  template <class F>
  static void guardedVoid(std::string_view className, std::string_view method, F&& body) noexcept {
    try {
      std::forward<F>(body)();
    } catch (...) {
      handleException(std::current_exception(), className, method);
    }
  }

 private:
  VTHelper() = default;
  mutable std::mutex mutex_;
  std::optional<std::string> sdkFramework_;
  std::optional<std::string> sdkFrameworkVersion_;
  std::optional<std::string> sdkFrameworkPluginVersion_;
  HostAppInfo host_;
  std::string cachedBundleID_, cachedAppVersion_, cachedBuildVersion_;
  std::shared_ptr<VTReachability> reachability_;
};

}  // namespace vistrel
