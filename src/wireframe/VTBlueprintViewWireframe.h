#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/wireframe/VTViewWireframeBase.h"

namespace vistrel {

// The blueprint kind: every view a translucent blue tile with a white border; in the annotated variant
// (method 4) text, image and control views carry their icon.
class VTBlueprintViewWireframe : public VTViewWireframeBase {
  VT_RUNTIME_CLASS(VTBlueprintViewWireframe, VTViewWireframeBase)
 public:
  static std::optional<std::vector<VTViewWireframeRef>> getWireframesForView(phone::UIView& view,
                                                                             VTScreenWireframe& screen,
                                                                             std::int64_t index, bool& stop);
};

}  // namespace vistrel
