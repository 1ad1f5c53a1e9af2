/*
 * Builds the nine wireframe colours together on the first call to an accessor and keeps them in
 * one function-local static. The language guards that first construction, so concurrent first
 * calls are fine; afterwards an accessor only copies a reference out of the palette.
 */
#include "src/wireframe/VTWireframeColors.h"

namespace vistrel {

namespace {

struct Palette {
  // The braces in palette() fill these by position and all nine share one type, so a moved member
  // needs the same move there, or colours swap without a compile error.
  phone::UIColorRef fill, popup, tabbar, stroke, dimming, responder, tile, border, icon;
};

// The platform has the system colours of version 13 and later.
const Palette& palette() {
  // The default fill keeps the system colour's own alpha; the next three are forced opaque.
  static const Palette p{
      phone::UIColor::secondarySystemFillColor(),
      phone::UIColor::secondarySystemBackgroundColor()->colorWithAlphaComponent(1.0),
      phone::UIColor::tertiarySystemBackgroundColor()->colorWithAlphaComponent(1.0),
      phone::UIColor::secondaryLabelColor()->colorWithAlphaComponent(1.0),
      phone::UIColor::lightGrayColor()->colorWithAlphaComponent(0.8),
      phone::UIColor::colorWithRed(218.0 / 255, 148.0 / 255, 7.0 / 255, 1.0),
      phone::UIColor::colorWithRed(32.0 / 255, 92.0 / 255, 140.0 / 255, 1.0),
      phone::UIColor::colorWithRed(1, 1, 1, 1),
      phone::UIColor::colorWithRed(1, 1, 1, 0.7),
  };
  return p;
}

}  // namespace

phone::UIColorRef VTWireframeColors::vtDefaultFillColor() {
  return palette().fill;
}
phone::UIColorRef VTWireframeColors::vtPopupColor() {
  return palette().popup;
}
phone::UIColorRef VTWireframeColors::vtTabbarColor() {
  return palette().tabbar;
}
phone::UIColorRef VTWireframeColors::vtDefaultStrokeColor() {
  return palette().stroke;
}
phone::UIColorRef VTWireframeColors::vtDimmingColor() {
  return palette().dimming;
}
phone::UIColorRef VTWireframeColors::vtResponderColor() {
  return palette().responder;
}
phone::UIColorRef VTWireframeColors::blueprintTileColor() {
  return palette().tile;
}
phone::UIColorRef VTWireframeColors::blueprintBorderColor() {
  return palette().border;
}
phone::UIColorRef VTWireframeColors::blueprintIconColor() {
  return palette().icon;
}

}  // namespace vistrel
