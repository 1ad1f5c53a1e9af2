#pragma once

#include "vistrel/VTExport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "vistrel/VTDashboard.h"
#include "vistrel/VTEventTrackingMode.h"
#include "vistrel/VTProperties.h"
#include "vistrel/VTRenderingMode.h"
#include "vistrel/VTSetupConfiguration.h"
#include "vistrel/VTSetupOptions.h"
#include "vistrel/VistrelVersion.h"

namespace vistrel {

class VTIntegration;
class VTBridgeInterface;

// The SDK's public interface. Every call is safe to make at any time: none throws, and calls that cannot
// act yet (no key, no session) wait for the next chance. Call on the main thread.
class VT_EXPORT Vistrel {
 public:
  // Setup: stores the key and options and ends any running recording; recording starts on request.
  static void setupWithKey(const std::optional<std::string>& key);
  static void setupWithKey(const std::optional<std::string>& key, const phone::Value& options);
  static void setupAndStartRecordingWithKey(const std::optional<std::string>& key);
  static void setupAndStartRecordingWithKey(const std::optional<std::string>& key,
                                            const phone::Value& options);
  static void setupWithConfiguration(const VTSetupConfiguration& configuration);
  static void setupAndStartRecordingWithConfiguration(const VTSetupConfiguration& configuration);

  // Recording.
  static void startRecording();
  static void resumeRecording();
  static void stopRecording();
  static void pauseRecording();
  static bool isRecording();
  // Ends the session; the next one starts fresh (and, with resetUser, as a new visitor).
  static void resetSessionAndUser(bool resetUser);

  // Privacy and capture modes.
  static void beginFullscreenSensitiveMode();
  static void endFullscreenSensitiveMode();
  static bool isFullscreenSensitiveModeActive();
  static void beginAnalyticsOnlyMode();
  static void endAnalyticsOnlyMode();
  static bool isAnalyticsOnlyModeActive();
  static void setRenderingModeTo(const std::optional<std::string>& mode);
  // Wireframe modes need the server's permission; native and no rendering are always allowed.
  static void setRenderingModeTo(const std::optional<std::string>& mode,
                                 const std::optional<std::string>& option);
  static std::optional<std::string> currentRenderingMode();
  static std::optional<std::string> currentRenderingModeOption();
  static void setEventTrackingModeTo(const std::string& mode);
  // Unknown names are dropped; an empty result means full tracking.
  static void setEventTrackingModesTo(const phone::Array& modes);
  static std::vector<std::string> currentEventTrackingModes();

  // Host events.
  // Answers the timed event's identifier (upper-case UUID).
  static std::string startTimedCustomEventWithName(const phone::Value& name, const phone::Value& props);
  static void trackTimedCustomEventWithEventId(const std::string& eventId, const phone::Value& props);
  static void trackTimedCustomEventCancelWithEventId(const std::string& eventId, const phone::Value& reason,
                                                     const phone::Value& props);
  static void trackCustomEventWithName(const phone::Value& name, const phone::Value& props);
  static void startCustomEventWithEventName(const phone::Value& name, const phone::Value& properties);
  static void recordCustomEventWithEventName(const phone::Value& name, const phone::Value& properties);
  // type "enter" enters the screen; anything else leaves it.
  static void trackNavigationEventWithControllerId(const std::string& controllerId, const std::string& type);
  static bool shouldRecordSelectorEventWithSelectorString(const std::string& selector,
                                                          const std::string& className);

  // Identity and properties.
  // A string, or null to forget it; any other value is refused with a log line.
  static void setUserIdentifier(const phone::Value& identifier);
  // A dictionary; values become strings.
  static void setUserPropertiesDictionary(const phone::Value& properties);
  static void setSessionPropertyValue(const phone::Value& value, const std::string& name);
  // Option 1 makes the property immutable; setting it again is refused.
  static void setSessionPropertyValue(const phone::Value& value, const std::string& name,
                                      std::uint64_t options);
  static void removeSessionPropertyForName(const std::string& name);
  static void clearSessionProperties();
  static void setGlobalEventPropertyValue(const phone::Value& value, const std::string& name);
  static void setGlobalEventPropertyValue(const phone::Value& value, const std::string& name,
                                          std::uint64_t options);
  static void removeGlobalEventPropertyForName(const std::string& name);
  static void clearGlobalEventProperties();

  // Sensitive content (views, colours and classes are platform objects).
  static void setBlacklistedItemsColor(const phone::ObjectRef& color);
  static void registerBlacklistedObject(const phone::Value& object);
  static void unregisterBlacklistedObject(const phone::Value& object);
  static void registerWhitelistedObject(const phone::Value& object);
  static void unregisterWhitelistedObject(const phone::Value& object);
  static void markViewAsSensitive(const phone::ObjectRef& view, const phone::ObjectRef& overlayColor);
  static void unmarkViewAsSensitive(const phone::ObjectRef& view);
  static void setRecordingMask(const phone::Value& mask);
  static phone::Value currentRecordingMask();

  // Dashboard links (absolute URL strings).
  static std::optional<std::string> getDashboardSessionURL();
  // With the current time, the link opens the recording at this moment ("time" query item, ms).
  static std::optional<std::string> getDashboardSessionURLWithCurrentTimestamp(bool withCurrentTimestamp);
  // The visitor link, or the session link when there is none.
  static std::optional<std::string> getDashboardVisitorURL();

  // Outside analytics tools.
  static void enableIntegrations(const std::vector<std::shared_ptr<VTIntegration>>& integrations);
  static void disableIntegrations(const std::vector<std::shared_ptr<VTIntegration>>& integrations);
  static void disableAllIntegrations();
  static std::vector<std::shared_ptr<VTIntegration>> currentlyEnabledIntegrations();
  // A middleware for the Segment library, or null when that library is absent.
  static phone::ObjectRef segmentSourceMiddlewareWithOptions(std::uint64_t options,
                                                             std::int64_t resetEventType);

  // The bridge through which a wrapping framework describes its own screen.
  static void registerBridgeInterface(std::shared_ptr<VTBridgeInterface> bridge);

  // Versions.
  static std::string sdkVersion();
  static std::string sdkBuildId();
  // The host application, read from the main bundle's information (phone::Bundle, filled by the host).
  static std::string appVersion();
  static std::string appBuild();
  static std::string appBundle();
  static std::string appName();
};

}  // namespace vistrel
