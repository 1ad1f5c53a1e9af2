/*
 * Translates rendering choices between their three forms: names from the server, the public mode
 * and option strings, and the numeric capture method. A server name is split into a mode and an
 * option by two separate functions, and snapshotRenderingMethodFor joins such a pair with the
 * privacy state into one method. The numeric method then gets its wire name from
 * stringFromSnapshotRenderingMethod.
 */
#include "core/VTSnapshotRenderingMethod.h"

namespace vistrel {

const char* const VTRenderingModeNative = "rendering-method-native";
const char* const VTRenderingModeWireframe = "rendering-method-wireframe";
const char* const VTRenderingModeNoRendering = "no-rendering";

const char* const VTRenderingModeOptionNone = "rendering-method-option-none";
const char* const VTRenderingModeOptionColorWireframe = "rendering-method-option-color-wireframe";
const char* const VTRenderingModeOptionBlueprintWireframe = "rendering-method-option-blueprint-wireframe";
const char* const VTRenderingModeOptionIconBlueprintWireframe =
    "rendering-method-option-icon-blueprint-wireframe";

const char* const VTRenderingModeKey = "renderingMode";
const char* const VTRenderingModeOptionKey = "renderingModeOption";
const char* const VTCanSwitchRenderingModeKey = "canSwitchRenderingMode";
const char* const VTCustomRenderingModeKey = "customRenderingMode";

std::string stringFromSnapshotRenderingMethod(std::uint64_t method) {
  switch (method) {
    case VTSnapshotRenderingMethodNative:
      return "native";
    case VTSnapshotRenderingMethodBlueprintWireframe:
      return "blueprint_wireframe";
    case VTSnapshotRenderingMethodColorWireframe:
      return "color_wireframe";
    case VTSnapshotRenderingMethodAnnotatedBlueprintWireframe:
      return "annotated_blueprint_wireframe";
    case VTSnapshotRenderingMethodMetal:
      return "metal";
    case VTSnapshotRenderingMethodNoRendering:
      return "no_rendering";
    default:
      return "undefinded";  // the server knows this spelling
  }
}

std::string renderingModeFromServerSettings(const std::string& serverName) {
  if (serverName == "no_rendering") return VTRenderingModeNoRendering;
  // All three wireframe styles share one mode; the style itself survives only in the option, so
  // both functions must be given the same server name.
  if (serverName == "wireframe" || serverName == "blueprint" || serverName == "icon_blueprint")
    return VTRenderingModeWireframe;
  // Any other name, the empty one included, means native rendering.
  return VTRenderingModeNative;
}

std::string renderingModeOptionFromServerSettings(const std::string& serverName) {
  if (serverName == "blueprint") return VTRenderingModeOptionBlueprintWireframe;
  if (serverName == "icon_blueprint") return VTRenderingModeOptionIconBlueprintWireframe;
  // Plain "wireframe" ends here too, and with no option set the method chosen later is the color
  // wireframe.
  return VTRenderingModeOptionNone;
}

VTSnapshotRenderingMethod snapshotRenderingMethodFor(bool analyticsOnly, bool fullscreenSensitive,
                                                     const std::optional<std::string>& mode,
                                                     const std::optional<std::string>& option) {
  // Tested before the mode, so no mode setting can bring rendering back while either flag is set.
  if (analyticsOnly || fullscreenSensitive) return VTSnapshotRenderingMethodNoRendering;
  if (mode && *mode == VTRenderingModeNoRendering) return VTSnapshotRenderingMethodNoRendering;
  // A missing or unknown mode counts as native, and the option is then ignored.
  if (!mode || *mode != VTRenderingModeWireframe) return VTSnapshotRenderingMethodNative;
  if (option && *option == VTRenderingModeOptionBlueprintWireframe)
    return VTSnapshotRenderingMethodBlueprintWireframe;
  // For example, "icon_blueprint" from the server gives the wireframe mode with the icon blueprint
  // option, which arrives here and becomes the annotated blueprint,
  // "annotated_blueprint_wireframe" on the wire.
  if (option && *option == VTRenderingModeOptionIconBlueprintWireframe)
    return VTSnapshotRenderingMethodAnnotatedBlueprintWireframe;
  return VTSnapshotRenderingMethodColorWireframe;
}

}  // namespace vistrel
