// The controller's rendering mode (persisted, from the host or the server) and event-tracking modes.
#include "core/VTAdditions.h"
#include "core/VTEventTrackingMask.h"
#include "core/VTHelper.h"
#include "core/VTSnapshotRenderingMethod.h"
#include "src/app/VistrelController.h"
#include "src/app/VistrelControllerSupport.h"
#include "src/events/VTModelEventTrackingModeEvent.h"
#include "src/events/VTModelRenderingModeEvent.h"

namespace vistrel {

using namespace controller;

// --- rendering mode ---

std::optional<std::string> VistrelController::renderingMode() const {
  return storedString(VTRenderingModeKey);
}

// Writes the store only; the rendering-mode event comes from switchRenderingModeTo. Null removes
// the entry, after which renderingMode() is empty rather than native.
void VistrelController::setRenderingMode(const std::optional<std::string>& mode) {
  if (mode)
    settingsStore()->setPropertyValue(*mode, VTRenderingModeKey, 0);
  else
    settingsStore()->removePropertyForName(VTRenderingModeKey);
}

std::optional<std::string> VistrelController::renderingModeOption() const {
  return storedString(VTRenderingModeOptionKey);
}

void VistrelController::setRenderingModeOption(const std::optional<std::string>& option) {
  if (option)
    settingsStore()->setPropertyValue(*option, VTRenderingModeOptionKey, 0);
  else
    settingsStore()->removePropertyForName(VTRenderingModeOptionKey);
}

void VistrelController::switchRenderingModeTo(const std::optional<std::string>& mode,
                                              const std::optional<std::string>& option) {
  VTHelper::guardedVoid(kClass, "switchRenderingModeTo:withRenderingOption:", [&] {
    std::string m = mode.value_or(VTRenderingModeNative);
    std::string o = option.value_or(VTRenderingModeOptionNone);
    // Compares the stored values with the defaults already filled in. An empty store equals no
    // string, so the first switch to null and null still stores native and none and tracks an
    // event; a second identical call does nothing.
    if (renderingMode() == m && renderingModeOption() == o) return;
    setRenderingMode(m);
    setRenderingModeOption(o);
    VTModelRenderingModeEvent::eventWithRenderingMode(m, o)->trackEvent();
  });
}

void VistrelController::requestRenderingMode(const std::optional<std::string>& mode,
                                             const std::optional<std::string>& option) {
  VTHelper::guardedVoid(kClass, "setRenderingModeTo:withOption:", [&] {
    // A permission that was never stored reads as false, so the restriction below holds until a
    // server reply grants more.
    std::string m = mode.value_or(VTRenderingModeNative);
    // Without the server's permission the host may only choose pixels or nothing.
    if (!storedFlag(VTCanSwitchRenderingModeKey) && m != VTRenderingModeNoRendering &&
        m != VTRenderingModeNative)
      return;
    // Marks the mode as the host's own choice, which processServerRenderingMode consults before
    // replacing it. It is set even if the switch finds the mode already current.
    storeFlag(VTCustomRenderingModeKey, true);
    switchRenderingModeTo(mode, option);
  });
}

void VistrelController::processServerRenderingMode(const phone::Value& reply) {
  VTHelper::guardedVoid(kClass, "processServerRenderingMode:", [&] {
    // A reply without an options dictionary counts as native, no option and no permission, so it
    // also withdraws a permission granted earlier.
    std::string serverMode = VTRenderingModeNative, serverOption = VTRenderingModeOptionNone;
    bool permission = false;
    const phone::Value& options = reply["options"];
    if (options.isDictionary()) {
      permission = vtBoolFromNumberOrStringWithKey(options, "canSwitchRenderingMode");
      if (const std::string* name = options["mobileRenderingMode"].stringIf()) {
        serverMode = renderingModeFromServerSettings(*name);
        serverOption = renderingModeOptionFromServerSettings(*name);
      }
    }
    // Stored before the early returns below, because requestRenderingMode needs the latest answer
    // even when the mode itself stays.
    storeFlag(VTCanSwitchRenderingModeKey, permission);
    bool custom = storedFlag(VTCustomRenderingModeKey);
    // With permission the host's choice outranks the server's mode, and its flag stays set for the
    // next reply.
    if (permission && custom) return;
    // Without permission a host choice survives only if it is one of the two modes
    // requestRenderingMode allows anyway. For example, a wireframe mode chosen while permitted is
    // replaced by the server's mode once a reply drops the permission.
    if (custom) {
      auto current = renderingMode();
      if (current == VTRenderingModeNative || current == VTRenderingModeNoRendering) return;
    }
    switchRenderingModeTo(serverMode, serverOption);
    // The mode is now the server's, so later replies may replace it freely until the host makes
    // another request.
    storeFlag(VTCustomRenderingModeKey, false);
  });
}

// Worked out on each call from the two mode flags and the stored mode and option; no result is
// cached here, so a change shows in the next call.
VTSnapshotRenderingMethod VistrelController::effectiveSnapshotRenderingMethod() const {
  return snapshotRenderingMethodFor(isAnalyticsOnlyMode(), isFullSensitiveMode(), renderingMode(),
                                    renderingModeOption());
}

// The vistrel:: qualifier is required: without it the name would resolve to this member, which
// would then call itself. The same goes for the two server-settings wrappers below.
std::string VistrelController::stringFromSnapshotRenderingMethod(std::uint64_t method) {
  return vistrel::stringFromSnapshotRenderingMethod(method);
}

std::string VistrelController::renderingModeFromServerSettings(const std::string& serverName) {
  return vistrel::renderingModeFromServerSettings(serverName);
}

std::string VistrelController::renderingModeOptionFromServerSettings(const std::string& serverName) {
  return vistrel::renderingModeOptionFromServerSettings(serverName);
}

// --- event-tracking modes ---

const char* VistrelController::normalizedEventTrackingMode(const std::string& mode) {
  return VTEventTrackingMask::normalizedEventTrackingMode(mode);
}

void VistrelController::setEventTrackingModes(const phone::Array& modes) {
  VTHelper::guardedVoid(kClass, "setEventTrackingModes:", [&] {
    std::vector<std::string> list = VTEventTrackingMask::normalizedModes(modes);
    {
      // The lock covers only the assignment. Tracking the event runs other code, and a call from
      // there to eventTrackingModes() would deadlock if mutex_ were still held.
      std::lock_guard<std::mutex> lock(mutex_);
      eventTrackingModes_ = list;
    }
    // The change itself is filtered by the mask still in force.
    VTModelEventTrackingModeEvent::eventWithEventTrackingModes(list)->trackEvent();
    VTEventTrackingMask::setMask(VTEventTrackingMask::maskForModes(list));
  });
}

std::vector<std::string> VistrelController::eventTrackingModes() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty list is filled with full tracking on first read, which is why the method is not
  // const; callers get a copy with at least one mode.
  if (eventTrackingModes_.empty()) eventTrackingModes_.emplace_back(VTEventTrackingModeFullTracking);
  return eventTrackingModes_;
}

// Answers from the shared mask, not from eventTrackingModes_. During setEventTrackingModes the
// list is therefore already new while this still follows the old mask.
bool VistrelController::shouldTrackEventType(std::uint64_t eventType) const {
  return VTEventTrackingMask::shouldTrackEventType(eventType);
}

}  // namespace vistrel
