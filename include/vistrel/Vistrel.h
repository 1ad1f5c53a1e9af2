#pragma once

/// @file
/// The SDK's public interface: the Vistrel class.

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

/// The SDK's public interface. Every call is safe to make at any time: none throws, and calls that cannot
/// act yet (no key, no session) wait for the next chance. Call on the main thread.
class VT_EXPORT Vistrel {
 public:
  /// @name Setup
  /// Setup stores the key and options and ends any running recording; recording starts on request.
  /// @{

  /// Sets the SDK up with an API key; a missing key leaves it waiting for one.
  static void setupWithKey(const std::optional<std::string>& key);
  /// Sets up with an API key and an options dictionary (keys: the VTSetupOption constants).
  static void setupWithKey(const std::optional<std::string>& key, const phone::Value& options);
  /// Sets up with an API key, then starts recording.
  static void setupAndStartRecordingWithKey(const std::optional<std::string>& key);
  /// Sets up with an API key and options, then starts recording.
  static void setupAndStartRecordingWithKey(const std::optional<std::string>& key,
                                            const phone::Value& options);
  /// Sets up from a configuration object.
  static void setupWithConfiguration(const VTSetupConfiguration& configuration);
  /// Sets up from a configuration object, then starts recording.
  static void setupAndStartRecordingWithConfiguration(const VTSetupConfiguration& configuration);
  /// @}

  /// @name Recording
  /// @{

  /// Asks for recording: a session starts once the server's check allows it.
  static void startRecording();
  /// The same as startRecording().
  static void resumeRecording();
  /// Ends recording; the running session is finished and uploaded or cached.
  static void stopRecording();
  /// The same as stopRecording().
  static void pauseRecording();
  /// True while the host wants recording.
  static bool isRecording();
  /// Ends the session; the next one starts fresh (and, with resetUser, as a new visitor).
  static void resetSessionAndUser(bool resetUser);
  /// @}

  /// @name Privacy and capture modes
  /// @{

  /// Masks the whole screen until endFullscreenSensitiveMode().
  static void beginFullscreenSensitiveMode();
  /// Ends the whole-screen mask.
  static void endFullscreenSensitiveMode();
  /// True while the whole screen is masked.
  static bool isFullscreenSensitiveModeActive();
  /// Records events only, no video, until endAnalyticsOnlyMode().
  static void beginAnalyticsOnlyMode();
  /// Records video again.
  static void endAnalyticsOnlyMode();
  /// True while only events are recorded.
  static bool isAnalyticsOnlyModeActive();
  /// Chooses how the screen is captured (a VTRenderingMode constant), with no option.
  static void setRenderingModeTo(const std::optional<std::string>& mode);
  /// Chooses mode and option. Wireframe modes need the server's permission; native and no rendering are
  /// always allowed.
  static void setRenderingModeTo(const std::optional<std::string>& mode,
                                 const std::optional<std::string>& option);
  /// The rendering mode in force, if one is stored.
  static std::optional<std::string> currentRenderingMode();
  /// The option of the rendering mode in force, if one is stored.
  static std::optional<std::string> currentRenderingModeOption();
  /// Keeps the kinds of events one VTEventTrackingMode constant names.
  static void setEventTrackingModeTo(const std::string& mode);
  /// Keeps the kinds of events a list of modes names. Unknown names are dropped; an empty result means full
  /// tracking.
  static void setEventTrackingModesTo(const phone::Array& modes);
  /// The event-tracking modes in force.
  static std::vector<std::string> currentEventTrackingModes();
  /// @}

  /// @name Host events
  /// @{

  /// Starts a timed custom event; answers its identifier (upper-case UUID) for the two calls below.
  static std::string startTimedCustomEventWithName(const phone::Value& name, const phone::Value& props);
  /// Ends a timed custom event and records it with its duration.
  static void trackTimedCustomEventWithEventId(const std::string& eventId, const phone::Value& props);
  /// Cancels a timed custom event, recording the reason.
  static void trackTimedCustomEventCancelWithEventId(const std::string& eventId, const phone::Value& reason,
                                                     const phone::Value& props);
  /// Records a custom event with its properties.
  static void trackCustomEventWithName(const phone::Value& name, const phone::Value& props);
  /// Starts a timed custom event, like startTimedCustomEventWithName() without its identifier.
  static void startCustomEventWithEventName(const phone::Value& name, const phone::Value& properties);
  /// Records a custom event, like trackCustomEventWithName().
  static void recordCustomEventWithEventName(const phone::Value& name, const phone::Value& properties);
  /// Records a screen the host reports: type "enter" enters the screen; anything else leaves it.
  static void trackNavigationEventWithControllerId(const std::string& controllerId, const std::string& type);
  /// True when an action of this selector on this class is recorded as a click.
  static bool shouldRecordSelectorEventWithSelectorString(const std::string& selector,
                                                          const std::string& className);
  /// @}

  /// @name Identity and properties
  /// @{

  /// A string, or null to forget it; any other value is refused with a log line.
  static void setUserIdentifier(const phone::Value& identifier);
  /// A dictionary of user properties; values become strings.
  static void setUserPropertiesDictionary(const phone::Value& properties);
  /// Sets one session property.
  static void setSessionPropertyValue(const phone::Value& value, const std::string& name);
  /// Sets one session property; option 1 makes it immutable, and setting it again is refused.
  static void setSessionPropertyValue(const phone::Value& value, const std::string& name,
                                      std::uint64_t options);
  /// Removes one session property.
  static void removeSessionPropertyForName(const std::string& name);
  /// Removes every session property.
  static void clearSessionProperties();
  /// Sets a property added to every event.
  static void setGlobalEventPropertyValue(const phone::Value& value, const std::string& name);
  /// Sets a property added to every event; option 1 makes it immutable.
  static void setGlobalEventPropertyValue(const phone::Value& value, const std::string& name,
                                          std::uint64_t options);
  /// Removes one global event property.
  static void removeGlobalEventPropertyForName(const std::string& name);
  /// Removes every global event property.
  static void clearGlobalEventProperties();
  /// @}

  /// @name Sensitive content
  /// Views, colours and classes are platform objects.
  /// @{

  /// The colour that covers sensitive views (a UIColor).
  static void setBlacklistedItemsColor(const phone::ObjectRef& color);
  /// Masks a view, the views of a class or the adopters of a protocol.
  static void registerBlacklistedObject(const phone::Value& object);
  /// Stops masking what registerBlacklistedObject() named.
  static void unregisterBlacklistedObject(const phone::Value& object);
  /// Never masks a view, the views of a class or the adopters of a protocol.
  static void registerWhitelistedObject(const phone::Value& object);
  /// Forgets what registerWhitelistedObject() named.
  static void unregisterWhitelistedObject(const phone::Value& object);
  /// Masks one view with its own overlay colour (null: the common one).
  static void markViewAsSensitive(const phone::ObjectRef& view, const phone::ObjectRef& overlayColor);
  /// Stops masking one view.
  static void unmarkViewAsSensitive(const phone::ObjectRef& view);
  /// Sets the host's recording mask.
  static void setRecordingMask(const phone::Value& mask);
  /// The host's recording mask.
  static phone::Value currentRecordingMask();
  /// @}

  /// @name Dashboard links
  /// Absolute URL strings.
  /// @{

  /// The link to this session's recording.
  static std::optional<std::string> getDashboardSessionURL();
  /// With the current time, the link opens the recording at this moment ("time" query item, ms).
  static std::optional<std::string> getDashboardSessionURLWithCurrentTimestamp(bool withCurrentTimestamp);
  /// The visitor link, or the session link when there is none.
  static std::optional<std::string> getDashboardVisitorURL();
  /// @}

  /// @name Outside analytics tools
  /// @{

  /// Enables integrations; each is told of dashboard links and snapshots.
  static void enableIntegrations(const std::vector<std::shared_ptr<VTIntegration>>& integrations);
  /// Disables the given integrations.
  static void disableIntegrations(const std::vector<std::shared_ptr<VTIntegration>>& integrations);
  /// Disables every integration.
  static void disableAllIntegrations();
  /// The enabled integrations, sorted by name.
  static std::vector<std::shared_ptr<VTIntegration>> currentlyEnabledIntegrations();
  /// A middleware for the Segment library, or null when that library is absent.
  static phone::ObjectRef segmentSourceMiddlewareWithOptions(std::uint64_t options,
                                                             std::int64_t resetEventType);
  /// @}

  /// The bridge through which a wrapping framework describes its own screen.
  static void registerBridgeInterface(std::shared_ptr<VTBridgeInterface> bridge);

  /// @name Versions
  /// @{

  /// The SDK's version (VISTREL_VERSION).
  static std::string sdkVersion();
  /// The SDK's build identifier (VISTREL_BUILD_ID).
  static std::string sdkBuildId();
  /// The host application's version, read from the main bundle's information (phone::Bundle, filled by
  /// the host).
  static std::string appVersion();
  /// The host application's build number, from the main bundle.
  static std::string appBuild();
  /// The host application's bundle identifier, from the main bundle.
  static std::string appBundle();
  /// The host application's name, from the main bundle.
  static std::string appName();
  /// @}
};

}  // namespace vistrel
