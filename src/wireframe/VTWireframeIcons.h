#pragma once

#include <cstdint>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/graphics/UIBezierPath.h"
#include "platform/graphics/UIColor.h"
#include "platform/quartz/CAShapeLayer.h"

namespace vistrel {

// The icons drawn on wireframe tiles: which view gets which icon, the ten drawings, and how a drawing
// is fitted into a tile. Frames are (0, 0, tile width, tile height), so an icon layer covers its tile.
class VTWireframeIcons {
 public:
  enum Icon : std::uint64_t {
    Generic = 0,
    Slider = 2,
    Switch = 3,
    DatePicker = 4,
    Browser = 5,
    Map = 6,
    Stepper = 7,
    Pager = 8,
    Image = 9,
    Text = 10,
  };

  // First match wins: slider, switch, date picker, stepper, page control, map, image, text, web view,
  // anything else.
  static std::uint64_t iconForObject(const phone::Object& object);
  // Null when the icon does not fit the frame; unknown identifiers draw the generic icon.
  static phone::CAShapeLayerRef layerForIcon(std::uint64_t icon, const phone::Rect& frame,
                                             const phone::UIColorRef& color);

  static phone::CAShapeLayerRef sliderLayerInFrame(const phone::Rect& frame, const phone::UIColorRef& color);
  static phone::CAShapeLayerRef switcherLayerInFrame(const phone::Rect& frame,
                                                     const phone::UIColorRef& color);
  static phone::CAShapeLayerRef datePickerLayerInFrame(const phone::Rect& frame,
                                                       const phone::UIColorRef& color);
  static phone::CAShapeLayerRef stepperLayerInFrame(const phone::Rect& frame, const phone::UIColorRef& color);
  static phone::CAShapeLayerRef pagerLayerInFrame(const phone::Rect& frame, const phone::UIColorRef& color);
  static phone::CAShapeLayerRef mapLayerInFrame(const phone::Rect& frame, const phone::UIColorRef& color);
  static phone::CAShapeLayerRef imageLayerInFrame(const phone::Rect& frame, const phone::UIColorRef& color);
  static phone::CAShapeLayerRef textLayerInFrame(const phone::Rect& frame, const phone::UIColorRef& color);
  static phone::CAShapeLayerRef safariLayerInFrame(const phone::Rect& frame, const phone::UIColorRef& color);
  static phone::CAShapeLayerRef genericObjectLayerInFrame(const phone::Rect& frame,
                                                          const phone::UIColorRef& color);

  // Scales the path to the frame less an inset (6 points, shrinking to `minInset` while the free side
  // is below `minSize`), never beyond `maxSize` a side, and centres it; null when it does not fit.
  // Filled and stroked in `color`; nested closed shapes cut holes.
  static phone::CAShapeLayerRef layerForPath(const phone::UIBezierPath& path, const phone::UIColorRef& color,
                                             const phone::Rect& frame, double maxSize, double minSize,
                                             double minInset);
};

}  // namespace vistrel
