/*
 * Connects the shared walk to the two drawing styles: each override passes on the view, its
 * position and `stop`, and adds itself as the screen, from which the style can read the current
 * rendering method.
 */
#include "src/wireframe/VTScreenWireframeKinds.h"

#include "src/wireframe/VTBlueprintViewWireframe.h"
#include "src/wireframe/VTColouredViewWireframe.h"

namespace vistrel {

std::optional<std::vector<VTViewWireframeRef>> VTColouredScreenWireframe::getWireframesForView(
    phone::UIView& view, std::int64_t index, bool& stop) {
  return VTColouredViewWireframe::getWireframesForView(view, *this, index, stop);
}

std::optional<std::vector<VTViewWireframeRef>> VTBlueprintScreenWireframe::getWireframesForView(
    phone::UIView& view, std::int64_t index, bool& stop) {
  return VTBlueprintViewWireframe::getWireframesForView(view, *this, index, stop);
}

}  // namespace vistrel
