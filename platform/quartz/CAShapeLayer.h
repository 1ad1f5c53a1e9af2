#pragma once

#include <memory>
#include <optional>

#include "platform/graphics/CGPath.h"
#include "platform/quartz/CALayer.h"

namespace phone {

class CAShapeLayer;
using CAShapeLayerRef = std::shared_ptr<CAShapeLayer>;

// A layer that draws a path: filled (opaque black unless set; none when the fill colour is cleared)
// and stroked (no stroke unless a stroke colour is set).
class CAShapeLayer : public CALayer {
  VT_RUNTIME_CLASS(CAShapeLayer, CALayer)
 public:
  static CAShapeLayerRef layer() { return std::make_shared<CAShapeLayer>(); }

  CGPathRef path() const;
  void setPath(CGPathRef path);
  std::optional<CGColor> fillColor() const;
  void setFillColor(std::optional<CGColor> color);
  std::optional<CGColor> strokeColor() const;
  void setStrokeColor(std::optional<CGColor> color);
  double lineWidth() const;
  void setLineWidth(double width);
  // "non-zero" or "even-odd".
  std::string fillRule() const;
  void setFillRule(std::string rule);

 protected:
  void copyPropertiesInto(CALayer& copy) const override;
  CALayerRef makeEmptyCopy() const override { return std::make_shared<CAShapeLayer>(); }

 private:
  friend class CALayerDisplayListBuilder;
  CGPathRef path_;
  std::optional<CGColor> fillColor_ = CGColor::deviceRGB(0, 0, 0, 1);
  std::optional<CGColor> strokeColor_;
  double lineWidth_ = 1;
  std::string fillRule_ = "non-zero";
};

}  // namespace phone
