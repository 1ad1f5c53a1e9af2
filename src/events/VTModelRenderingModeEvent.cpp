#include "src/events/VTModelRenderingModeEvent.h"

namespace vistrel {

std::shared_ptr<VTModelRenderingModeEvent> VTModelRenderingModeEvent::eventWithRenderingMode(
    const std::string& renderingMode, const std::string& option) {
  auto event = std::make_shared<VTModelRenderingModeEvent>();
  event->renderingMode = renderingMode;
  event->renderingModeOption = option;
  return event;
}

}  // namespace vistrel
