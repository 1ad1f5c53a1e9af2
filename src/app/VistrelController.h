#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "src/core/VTRecordingState.h"
#include "vistrel/VTDashboard.h"
#include "vistrel/VTRenderingMode.h"

namespace phone {
class Timer;
struct Notification;
}  // namespace phone

namespace vistrel {

class VTSession;
class VTModelSessionSettings;
class VTModelEvent;
class VTBridgeInterface;

// The recording controller: the shared instance behind the Vistrel facade. It holds the key and the
// host's wish to record, follows the application's lifecycle, runs the recording check, owns the active
// session and the analytics flush timer, and keeps the state other parts of the SDK read.
// Everything runs on the main thread unless said otherwise.
class VistrelController : public VTRecordingState {
 public:
  using SessionFactory = std::function<std::shared_ptr<VTSession>(std::shared_ptr<VTModelSessionSettings>,
                                                                  std::optional<std::string>)>;

  // Created once, on first use (`_sharedInstance`).
  static std::shared_ptr<VistrelController> sharedInstance();
  std::string className() const override { return "Vistrel"; }

  // The key without its environment prefix; "alpha_" selects endpoint 2, "beta_" 1, anything else 0.
  void setKey(const std::optional<std::string>& key);
  std::optional<std::string> key() const override;
  // Installs the interface hooks once per process.
  void initializeTracking();

  bool isRecording() const override { return isRecording_.load(); }
  void setIsRecording(bool value);
  bool fetchingSessionSettings() const { return fetchingSessionSettings_.load(); }
  // Read and replaced as one reference; safe from any thread.
  std::shared_ptr<VTSession> activeSession() const override { return activeSession_.load(); }
  bool hasActiveSession() const override { return hasActiveSession_.load(std::memory_order_acquire); }

  void handleAppOpen();
  void handleAppClose();
  void fetchRecordingCheck();
  void startSessionWithSessionSettings(std::shared_ptr<VTModelSessionSettings> settings,
                                       const std::optional<std::string>& key);
  std::shared_ptr<VTSession> newSessionWithSessionSettings(std::shared_ptr<VTModelSessionSettings> settings,
                                                           const std::optional<std::string>& key);
  void finishRecordingSessionWithCompletionBlock(std::function<void(bool)> completion);
  void restartEventsFlushTimer();
  void eventsFlushTimerFire();
  void didReceiveMemoryWarning(const phone::Notification& notification);
  // True for 2 seconds of media time after a memory warning; recording work pauses meanwhile.
  bool hasBeenRecentMemoryWarning() const override;
  double lastMemoryWarning() const { return lastMemoryWarning_.load(); }

  // The facade's session reset.
  static void resetSessionAndUser(bool resetUser);

  // Frame-rate override from setup ("framerate"), handed to every session settings object.
  phone::Value overrideVideoSettings() const;
  void setOverrideVideoSettings(phone::Value dictionary);

  // Modes and flags; safe from any thread.
  bool isAnalyticsOnlyMode() const override { return isAnalyticsOnlyMode_.load(); }
  void setIsAnalyticsOnlyMode(bool v) { isAnalyticsOnlyMode_.store(v); }
  bool isFullSensitiveMode() const override { return isFullSensitiveMode_.load(); }
  void setIsFullSensitiveMode(bool v) { isFullSensitiveMode_.store(v); }
  bool crashlyticsEnabled() const { return crashlyticsEnabled_.load(); }
  void setCrashlyticsEnabled(bool v) { crashlyticsEnabled_.store(v); }
  bool isRenderingSnapshot() const override { return isRenderingSnapshot_.load(); }
  void setIsRenderingSnapshot(bool v) override { isRenderingSnapshot_.store(v); }
  std::atomic<std::int32_t>& transitionsCounter() override { return transitionsCounter_; }

  // Keyboard state kept by the keyboard tracker.
  bool isKeyboardShown() const override { return isKeyboardShown_.load(); }
  void setIsKeyboardShown(bool v) override { isKeyboardShown_.store(v); }
  phone::Rect currentKeyboardFrame() const override;
  void setCurrentKeyboardFrame(phone::Rect frame) override;
  phone::ObjectRef savedFirstResponderView() const override;
  void setSavedFirstResponderView(const phone::ObjectRef& view) override;
  phone::Dictionary touchEventsDict() const override;
  void setTouchEventsDict(phone::Dictionary dict) override;
  // First screen event seen while no session existed.
  std::shared_ptr<VTModelEvent> initialVCEvent() const override;
  void setInitialVCEvent(std::shared_ptr<VTModelEvent> event) override;
  // Overlay colour of sensitive views (a UIColor; opaque black at start).
  phone::ObjectRef sensitiveOverlayColor() const override;
  void setSensitiveOverlayColor(const phone::ObjectRef& color) override;

  // Rendering mode, persisted in the "vistrel-settings" store.
  std::optional<std::string> renderingMode() const;
  void setRenderingMode(const std::optional<std::string>& mode);
  std::optional<std::string> renderingModeOption() const;
  void setRenderingModeOption(const std::optional<std::string>& option);
  // Stores the mode (nil: native) and option (nil: none) and tracks a rendering-mode event, unless both
  // are already current.
  void switchRenderingModeTo(const std::optional<std::string>& mode,
                             const std::optional<std::string>& option);
  // The host's request: wireframes only with the server's permission.
  void requestRenderingMode(const std::optional<std::string>& mode, const std::optional<std::string>& option);
  // Applies the server's rendering settings of a check reply.
  void processServerRenderingMode(const phone::Value& reply);
  VTSnapshotRenderingMethod effectiveSnapshotRenderingMethod() const override;
  static std::string stringFromSnapshotRenderingMethod(std::uint64_t method);
  static std::string renderingModeFromServerSettings(const std::string& serverName);
  static std::string renderingModeOptionFromServerSettings(const std::string& serverName);

  // Event-tracking modes (in memory only).
  static const char* normalizedEventTrackingMode(const std::string& mode);
  void setEventTrackingModes(const phone::Array& modes);
  std::vector<std::string> eventTrackingModes();
  bool shouldTrackEventType(std::uint64_t eventType) const override;

  // User identity.
  void setUserIdentifier(const phone::Value& identifier) override;
  std::string userIdentifier();
  void setUserPropertiesDictionary(const phone::Value& properties);
  phone::Dictionary userPropertiesDictionary() const;
  void restartUserPropertiesUpdateTimer();
  void sendUserProperties();

  // Dashboard links, persisted; a change posts its notification.
  void setDashboardSessionURL(const std::optional<std::string>& url) override;
  std::optional<std::string> dashboardSessionURL() const;
  void setDashboardVisitorURL(const std::optional<std::string>& url) override;
  std::optional<std::string> dashboardVisitorURL() const;

  std::int64_t currentSessionTimeMiliseconds() const override;
  void trackEventInActiveSession(const std::shared_ptr<VTModelEvent>& event) override;
  void trackAnalyticsEventInActiveSession(const std::shared_ptr<VTModelEvent>& event) override;
  void trackEventInBothListsOfActiveSession(const std::shared_ptr<VTModelEvent>& event) override;
  bool hasBridgeInterface() const override { return bridgeInterface() != nullptr; }

  // The host bridge that can describe the host's own screen; one process-wide holder.
  static void setBridgeInterface(std::shared_ptr<VTBridgeInterface> bridge);
  static std::shared_ptr<VTBridgeInterface> bridgeInterface();

  // Tests put a double in for the sessions the controller creates (null restores VTSession).
  static void setSessionFactory(SessionFactory factory);
  // Tests: the shared instance, if made, back to its state right after creation (no key, no session, no
  // timers, flags cleared); the active session is dropped, not finished; observers and hooks stay. The
  // process-wide holders are cleared too.
  static void resetForTesting();

  VistrelController();
  ~VistrelController() override;

 private:
  void observeNotifications();
  void applicationDidBecomeActive();
  void windowDidBecomeKey();
  void statusBarOrientationDidChange();
  void handleCheckReply(const phone::Value& response, const phone::Value& error,
                        std::shared_ptr<VTModelSessionSettings> cached,
                        const std::optional<std::string>& checkedKey);
  void setActiveSession(std::shared_ptr<VTSession> session);
  std::shared_ptr<VTSession> takeActiveSession();
  void resetState();

  mutable std::mutex mutex_;  // guards the non-atomic fields below
  std::optional<std::string> key_;
  phone::Value overrideVideoSettings_;
  phone::Rect currentKeyboardFrame_{};
  std::weak_ptr<phone::Object> savedFirstResponderView_;
  phone::Dictionary touchEventsDict_;
  std::shared_ptr<VTModelEvent> initialVCEvent_;
  phone::ObjectRef sensitiveOverlayColor_;
  std::vector<std::string> eventTrackingModes_;

  std::atomic<bool> isRecording_{false};
  std::atomic<bool> fetchingSessionSettings_{false};
  std::atomic<std::shared_ptr<VTSession>> activeSession_;
  // Whether activeSession_ holds one, for the checks made on every host call without taking a reference;
  // both change together under activeSessionWrite_.
  std::atomic<bool> hasActiveSession_{false};
  std::mutex activeSessionWrite_;
  std::atomic<bool> isAnalyticsOnlyMode_{false};
  std::atomic<bool> isFullSensitiveMode_{false};
  std::atomic<bool> crashlyticsEnabled_{false};
  std::atomic<bool> isRenderingSnapshot_{false};
  std::atomic<bool> isKeyboardShown_{false};
  std::atomic<double> lastMemoryWarning_{0};
  std::atomic<std::int32_t> transitionsCounter_{0};

  std::shared_ptr<phone::Timer> eventsFlushTimer_;
  std::shared_ptr<phone::Timer> userPropertiesUpdateTimer_;
  std::vector<std::uint64_t> observerTokens_;
};

}  // namespace vistrel
