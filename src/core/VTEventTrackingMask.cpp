/*
 * Translates event-tracking modes into a bit mask and filters event types against it. A raw list
 * passes through normalizedModes and maskForModes, and the result takes effect once a caller hands
 * it to setMask; shouldTrackEventType then reads it.
 */
#include "core/VTEventTrackingMask.h"

#include <algorithm>
#include <atomic>

namespace vistrel {

const char* const VTEventTrackingModeFullTracking = "event-tracking-mode-full";
const char* const VTEventTrackingModeIgnoreUserInteractionEvents =
    "event-tracking-mode-ignore-user-interaction";
const char* const VTEventTrackingModeIgnoreNavigationInteractionEvents =
    "event-tracking-mode-ignore-navigation-interaction-events";
const char* const VTEventTrackingModeIgnoreRageClickEvents = "event-tracking-mode-ignore-rage-click-events";
const char* const VTEventTrackingModeNoTracking = "event-tracking-mode-no-tracking";

namespace {

// All bits are set at the start, so every nonzero event type passes until a mask is set.
std::atomic<std::uint64_t> gMask{VTEventTrackingMask::kAll};

bool contains(const std::vector<std::string>& modes, const char* mode) {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

}  // namespace

const char* VTEventTrackingMask::normalizedEventTrackingMode(const std::string& mode) {
  for (const char* known : {VTEventTrackingModeFullTracking, VTEventTrackingModeIgnoreUserInteractionEvents,
                            VTEventTrackingModeIgnoreNavigationInteractionEvents,
                            VTEventTrackingModeIgnoreRageClickEvents, VTEventTrackingModeNoTracking}) {
    // Returns the constant, not the caller's string, so the pointer stays valid for the life of
    // the process.
    if (mode == known) return known;
  }
  return nullptr;
}

std::vector<std::string> VTEventTrackingMask::normalizedModes(const phone::Array& list) {
  std::vector<std::string> modes;
  for (const phone::Value& v : list) {
    const std::string* s = v.stringIf();
    if (!s) continue;
    if (const char* known = normalizedEventTrackingMode(*s)) modes.emplace_back(known);
  }
  if (modes.empty()) modes.emplace_back(VTEventTrackingModeFullTracking);
  return modes;
}

std::uint64_t VTEventTrackingMask::maskForModes(const std::vector<std::string>& modes) {
  // No-tracking wins over any other mode in the list. 0xFE00 keeps the bits from 512 to 32768,
  // such as orientation, privacy and network requests, and drops those from click (1) to custom
  // (256).
  if (contains(modes, VTEventTrackingModeNoTracking)) return 0xFE00;
  std::uint64_t mask = 0xFFFFFF;
  // Full tracking cancels this mode but not the two below. 0xFFFF90 drops click, focus, touch,
  // navigation, keyboard and gesture, yet keeps custom navigation (16) and rage click (128).
  if (!contains(modes, VTEventTrackingModeFullTracking) &&
      contains(modes, VTEventTrackingModeIgnoreUserInteractionEvents))
    mask = 0xFFFF90;
  // These two modes each clear one bit of whatever mask was chosen. Ignoring user interaction and
  // rage clicks gives 0xFFFF10; full tracking with navigation ignored gives 0xFFFFF7.
  if (contains(modes, VTEventTrackingModeIgnoreRageClickEvents)) mask &= ~std::uint64_t{0x80};
  if (contains(modes, VTEventTrackingModeIgnoreNavigationInteractionEvents)) mask &= ~std::uint64_t{0x08};
  return mask;
}

std::uint64_t VTEventTrackingMask::mask() {
  return gMask.load(std::memory_order_acquire);
}

void VTEventTrackingMask::setMask(std::uint64_t mask) {
  gMask.store(mask, std::memory_order_release);
}

bool VTEventTrackingMask::shouldTrackEventType(std::uint64_t eventType) {
  return (mask() & eventType) != 0;
}

}  // namespace vistrel
