#pragma once

#include "platform/graphics/UIColor.h"

namespace vistrel {

// The fixed colours of the wireframe styles, made once.
struct VTWireframeColors {
  // Controls and images without a colour yet.
  static phone::UIColorRef vtDefaultFillColor();
  static phone::UIColorRef vtPopupColor();
  static phone::UIColorRef vtTabbarColor();
  // Icons on controls and the bars of segment labels.
  static phone::UIColorRef vtDefaultStrokeColor();
  static phone::UIColorRef vtDimmingColor();
  static phone::UIColorRef vtResponderColor();

  // Blueprint: every view a blue tile with a white border; icons in translucent white.
  static phone::UIColorRef blueprintTileColor();
  static phone::UIColorRef blueprintBorderColor();
  static phone::UIColorRef blueprintIconColor();
};

}  // namespace vistrel
