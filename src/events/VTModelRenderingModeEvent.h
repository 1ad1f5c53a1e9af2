#pragma once

#include <memory>
#include <string>

#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace vistrel {

// Records a change of the rendering mode (and the mode in force at session start).
class VTModelRenderingModeEvent : public VTEventClass<"VTModelRenderingModeEvent"> {
 public:
  // A new event with both fields set; returned, not tracked.
  static std::shared_ptr<VTModelRenderingModeEvent> eventWithRenderingMode(const std::string& renderingMode,
                                                                           const std::string& option);
  VTEventType eventType() const override { return VTEventTypeRenderingMode; }
  // Goes to the recording list only.
  void trackEvent() override { trackRecordingEvent(); }
  // The stub and "rendering_mode".
  phone::Dictionary eventRecordingDictionary() override;
  // "native", "wireframe", "blueprint", "icon_blueprint" or "unknown".
  std::string renderingModeString() const;

  std::string renderingMode;
  std::string renderingModeOption;

 protected:
  std::shared_ptr<VTModelEvent> makeInstance() const override;
};

}  // namespace vistrel
