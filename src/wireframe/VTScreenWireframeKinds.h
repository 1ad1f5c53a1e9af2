#pragma once

#include "src/wireframe/VTScreenWireframe.h"

namespace vistrel {

// Shared base of the drawing kinds built by walking the main window.
class VTScreenWireframeBase : public VTScreenWireframe {
  VT_RUNTIME_CLASS(VTScreenWireframeBase, VTScreenWireframe)
};

// Colour wireframes (method 3): each view through VTColouredViewWireframe.
class VTColouredScreenWireframe : public VTScreenWireframe {
  VT_RUNTIME_CLASS(VTColouredScreenWireframe, VTScreenWireframe)
 public:
  std::optional<std::vector<VTViewWireframeRef>> getWireframesForView(phone::UIView& view, std::int64_t index,
                                                                      bool& stop) override;
};

// Blueprint wireframes, plain (method 2) or annotated with icons (method 4).
class VTBlueprintScreenWireframe : public VTScreenWireframeBase {
  VT_RUNTIME_CLASS(VTBlueprintScreenWireframe, VTScreenWireframeBase)
 public:
  std::optional<std::vector<VTViewWireframeRef>> getWireframesForView(phone::UIView& view, std::int64_t index,
                                                                      bool& stop) override;
};

}  // namespace vistrel
