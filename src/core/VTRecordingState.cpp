/*
 * Gives the process its way to the recording state: two function-pointer slots, and an idle state
 * that answers when a slot is empty or its function returns null. shared() reads one slot and
 * hands out an owning pointer, while current() reads the other and hands out a plain reference.
 * The slots are independent, so an installer that fills only one leaves the other path on the idle
 * state.
 */
#include "src/core/VTRecordingState.h"

namespace vistrel {

namespace {

// Nothing installed: no session, no key, nothing tracked, so lower subsystems run inert.
class VTIdleRecordingState final : public VTRecordingState {
 public:
  std::string className() const override { return "VTIdleRecordingState"; }
  std::shared_ptr<VTSession> activeSession() const override { return nullptr; }
  bool isRecording() const override { return false; }
  std::optional<std::string> key() const override { return std::nullopt; }
  bool hasBeenRecentMemoryWarning() const override { return false; }
  bool isAnalyticsOnlyMode() const override { return false; }
  bool isFullSensitiveMode() const override { return false; }
  bool isRenderingSnapshot() const override { return renderingSnapshot_.load(); }
  // Kept even while idle, unlike the session values whose setters discard their argument, so a
  // guard set to true reads back as true.
  void setIsRenderingSnapshot(bool v) override { renderingSnapshot_.store(v); }
  // Callers get the counter itself, not a copy, so it needs real storage that lives as long as the
  // idle state.
  std::atomic<std::int32_t>& transitionsCounter() override { return transitions_; }
  VTSnapshotRenderingMethod effectiveSnapshotRenderingMethod() const override {
    return VTSnapshotRenderingMethodNone;
  }
  bool shouldTrackEventType(std::uint64_t) const override { return false; }
  bool isKeyboardShown() const override { return false; }
  void setIsKeyboardShown(bool) override {}
  phone::Rect currentKeyboardFrame() const override { return {}; }
  void setCurrentKeyboardFrame(phone::Rect) override {}
  phone::ObjectRef savedFirstResponderView() const override { return nullptr; }
  void setSavedFirstResponderView(const phone::ObjectRef&) override {}
  phone::Dictionary touchEventsDict() const override { return {}; }
  void setTouchEventsDict(phone::Dictionary) override {}
  std::shared_ptr<VTModelEvent> initialVCEvent() const override { return nullptr; }
  void setInitialVCEvent(std::shared_ptr<VTModelEvent>) override {}
  phone::ObjectRef sensitiveOverlayColor() const override { return nullptr; }
  void setSensitiveOverlayColor(const phone::ObjectRef&) override {}
  std::int64_t currentSessionTimeMiliseconds() const override { return 0; }
  void trackEventInActiveSession(const std::shared_ptr<VTModelEvent>&) override {}
  void trackAnalyticsEventInActiveSession(const std::shared_ptr<VTModelEvent>&) override {}
  void setUserIdentifier(const phone::Value&) override {}
  void setDashboardSessionURL(const std::optional<std::string>&) override {}
  void setDashboardVisitorURL(const std::optional<std::string>&) override {}
  bool hasBridgeInterface() const override { return false; }

 private:
  std::atomic<bool> renderingSnapshot_{false};
  std::atomic<std::int32_t> transitions_{0};
};

std::atomic<VTRecordingState::Provider> gProvider{nullptr};
std::atomic<VTRecordingState::UnretainedProvider> gUnretainedProvider{nullptr};

const std::shared_ptr<VTRecordingState>& idleState() {
  // Built once, under the thread-safe initialisation of a function static, and never deleted, so
  // references from current() stay valid even while other statics are destroyed at exit.
  static auto* idle = new std::shared_ptr<VTRecordingState>(std::make_shared<VTIdleRecordingState>());
  return *idle;
}

}  // namespace

std::shared_ptr<VTRecordingState> VTRecordingState::shared() {
  // One load into a local, so a concurrent setProvider(nullptr) cannot clear the pointer between
  // the test and the call.
  if (Provider provider = gProvider.load(std::memory_order_acquire)) {
    if (auto state = provider()) return state;
  }
  return idleState();
}

VTRecordingState& VTRecordingState::current() {
  if (UnretainedProvider provider = gUnretainedProvider.load(std::memory_order_acquire)) {
    if (VTRecordingState* state = provider()) return *state;
  }
  return *idleState();
}

void VTRecordingState::setUnretainedProvider(UnretainedProvider provider) {
  // Release pairs with the acquire in current(): a thread that sees the new function also sees
  // what the installer wrote before this call.
  gUnretainedProvider.store(provider, std::memory_order_release);
}

void VTRecordingState::setProvider(Provider provider) {
  gProvider.store(provider, std::memory_order_release);
}

}  // namespace vistrel
