#pragma once

#include <cstdint>

namespace vistrel {

// One bit per event kind, so that the event-tracking mask can filter events by kind.
// 1024 and 16384 are not used by any event class.
enum VTEventType : std::uint64_t {
  VTEventTypeNone = 0,
  VTEventTypeClick = 1,
  VTEventTypeFocus = 2,
  VTEventTypeTouch = 4,
  VTEventTypeNavigation = 8,
  VTEventTypeCustomNavigation = 16,
  VTEventTypeKeyboard = 32,
  VTEventTypeGesture = 64,
  VTEventTypeRageClick = 128,
  VTEventTypeCustom = 256,
  VTEventTypeOrientation = 512,
  VTEventTypePrivacy = 2048,
  VTEventTypeRenderingMode = 4096,
  VTEventTypeEventTrackingMode = 8192,
  VTEventTypeNetworkRequest = 32768,
};

}  // namespace vistrel
