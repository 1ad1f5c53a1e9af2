#include "src/events/VTModelEventTrackingModeEvent.h"

namespace vistrel {

std::shared_ptr<VTModelEventTrackingModeEvent> VTModelEventTrackingModeEvent::eventWithEventTrackingModes(
    const std::vector<std::string>& modes) {
  auto event = std::make_shared<VTModelEventTrackingModeEvent>();
  event->eventTrackingModes = modes;
  return event;
}

}  // namespace vistrel
