#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "vistrel/VTRenderingMode.h"

namespace vistrel {

class VTSession;
class VTModelEvent;

// The recording state the subsystems below the controller read and update: the active session, the
// host's wish to record, the modes and flags, the keyboard and first-responder state, the snapshot guard.
// The controller implements it; the composition root installs it, so that no lower subsystem reaches up
// to the controller. Safe from any thread unless a member says otherwise.
class VTRecordingState : public phone::Object {
 public:
  ~VTRecordingState() override = default;

  // The installed state; an idle one (no session, nothing recorded) until the SDK is installed.
  static std::shared_ptr<VTRecordingState> shared();
  using Provider = std::shared_ptr<VTRecordingState> (*)();
  // The composition root hands in the function that answers shared(); null restores the idle state.
  static void setProvider(Provider provider);
  // The installed state without taking a reference, for paths taken on every event: the composition root
  // hands in a function answering a state that lives for the process; without one, the idle state.
  static VTRecordingState& current();
  using UnretainedProvider = VTRecordingState* (*)();
  static void setUnretainedProvider(UnretainedProvider provider);

  virtual std::shared_ptr<VTSession> activeSession() const = 0;
  // activeSession() != nullptr, answered without taking a reference where the state can.
  virtual bool hasActiveSession() const { return activeSession() != nullptr; }
  virtual bool isRecording() const = 0;
  virtual std::optional<std::string> key() const = 0;
  virtual bool hasBeenRecentMemoryWarning() const = 0;

  virtual bool isAnalyticsOnlyMode() const = 0;
  virtual bool isFullSensitiveMode() const = 0;
  virtual bool isRenderingSnapshot() const = 0;
  virtual void setIsRenderingSnapshot(bool v) = 0;
  virtual std::atomic<std::int32_t>& transitionsCounter() = 0;
  virtual VTSnapshotRenderingMethod effectiveSnapshotRenderingMethod() const = 0;
  virtual bool shouldTrackEventType(std::uint64_t eventType) const = 0;

  // Keyboard and first responder, kept by the trackers.
  virtual bool isKeyboardShown() const = 0;
  virtual void setIsKeyboardShown(bool v) = 0;
  virtual phone::Rect currentKeyboardFrame() const = 0;
  virtual void setCurrentKeyboardFrame(phone::Rect frame) = 0;
  virtual phone::ObjectRef savedFirstResponderView() const = 0;
  virtual void setSavedFirstResponderView(const phone::ObjectRef& view) = 0;
  virtual phone::Dictionary touchEventsDict() const = 0;
  virtual void setTouchEventsDict(phone::Dictionary dict) = 0;
  // First screen event seen while no session existed.
  virtual std::shared_ptr<VTModelEvent> initialVCEvent() const = 0;
  virtual void setInitialVCEvent(std::shared_ptr<VTModelEvent> event) = 0;
  // Overlay colour of sensitive views (a UIColor).
  virtual phone::ObjectRef sensitiveOverlayColor() const = 0;
  virtual void setSensitiveOverlayColor(const phone::ObjectRef& color) = 0;

  // The active session's clock and lists, for events; nothing happens without an active session.
  virtual std::int64_t currentSessionTimeMiliseconds() const = 0;
  virtual void trackEventInActiveSession(const std::shared_ptr<VTModelEvent>& event) = 0;
  virtual void trackAnalyticsEventInActiveSession(const std::shared_ptr<VTModelEvent>& event) = 0;
  // Both of the above into the same session; the base calls them in turn.
  virtual void trackEventInBothListsOfActiveSession(const std::shared_ptr<VTModelEvent>& event) {
    trackEventInActiveSession(event);
    trackAnalyticsEventInActiveSession(event);
  }

  // Identity and dashboard links the sessions learn from the server.
  virtual void setUserIdentifier(const phone::Value& identifier) = 0;
  virtual void setDashboardSessionURL(const std::optional<std::string>& url) = 0;
  virtual void setDashboardVisitorURL(const std::optional<std::string>& url) = 0;
  // A host bridge that can describe the host's own screen is set.
  virtual bool hasBridgeInterface() const = 0;
};

}  // namespace vistrel
