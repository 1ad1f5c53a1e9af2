/*
 * Makes rendering mode events and turns their mode and option into one word for the recording.
 * Both fields are kept as given and mapped only when the dictionary is built.
 */
#include "src/events/VTModelRenderingModeEvent.h"

#include "vistrel/VTRenderingMode.h"

namespace vistrel {

std::shared_ptr<VTModelRenderingModeEvent> VTModelRenderingModeEvent::eventWithRenderingMode(
    const std::string& renderingMode, const std::string& option) {
  auto event = std::make_shared<VTModelRenderingModeEvent>();
  event->renderingMode = renderingMode;
  event->renderingModeOption = option;
  return event;
}

// Native is tested first, so its option does not matter. Every other mode is judged by the option
// alone: a non-native mode with the blueprint option gives "blueprint", and an option matching
// none of the constants gives "unknown".
std::string VTModelRenderingModeEvent::renderingModeString() const {
  if (renderingMode == VTRenderingModeNative) return "native";
  if (renderingModeOption == VTRenderingModeOptionNone ||
      renderingModeOption == VTRenderingModeOptionColorWireframe)
    return "wireframe";
  if (renderingModeOption == VTRenderingModeOptionBlueprintWireframe) return "blueprint";
  if (renderingModeOption == VTRenderingModeOptionIconBlueprintWireframe) return "icon_blueprint";
  return "unknown";
}

phone::Dictionary VTModelRenderingModeEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  d.set("rendering_mode", renderingModeString());
  return d;
}

std::shared_ptr<VTModelEvent> VTModelRenderingModeEvent::makeInstance() const {
  auto event = std::make_shared<VTModelRenderingModeEvent>();
  event->renderingMode = renderingMode;
  event->renderingModeOption = renderingModeOption;
  return event;
}

}  // namespace vistrel
