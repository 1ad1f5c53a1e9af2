#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/wireframe/VTViewWireframeBase.h"

namespace vistrel {

// The coloured kind: views keep their background colour, every line of text is a bar in the text's
// average colour, images a patch of their average colour, controls a plain tile with an icon; tab bars,
// popovers and dimming views get fixed colours.
class VTColouredViewWireframe : public VTViewWireframeBase {
  VT_RUNTIME_CLASS(VTColouredViewWireframe, VTViewWireframeBase)
 public:
  static std::optional<std::vector<VTViewWireframeRef>> getWireframesForView(phone::UIView& view,
                                                                             VTScreenWireframe& screen,
                                                                             std::int64_t index, bool& stop);

  static void addTextWireframesToWireframes(VTViewWireframe& base, phone::UIView& view,
                                            VTWireframeViewCache& cache);
  static void setupComponentWireframe(VTViewWireframe& base, phone::UIView& view,
                                      VTWireframeViewCache& cache);
  static void setupImageBaseWireframe(VTViewWireframe& base, phone::UIView& view,
                                      VTWireframeViewCache& cache);
  static void setupTabBarBaseWireframe(VTViewWireframe& base, VTWireframeViewCache& cache);
  static void setupPopoverBaseWireframe(VTViewWireframe& base, VTWireframeViewCache& cache);
  static void setupDimmingViewWireframe(VTViewWireframe& base, VTWireframeViewCache& cache);
};

}  // namespace vistrel
