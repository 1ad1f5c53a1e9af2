/*
 * Paints the look of masked areas and of the focus outline. A mask is made from one caller colour:
 * it is brought to RGB, blended once with near-white for the fill and once with mid-grey for the
 * stripes, and the stripes go over the fill. The painting functions that set colours or line width
 * save and restore the context's state around it. The shared colours and the stripe pattern are
 * created on first use and kept.
 */
#include "src/capture/VTPrivacyPainting.h"

#include "platform/graphics/CGPath.h"
#include "platform/graphics/CGPattern.h"

namespace vistrel {

phone::UIColorRef vtDefaultSensitiveOverlayColor() {
  static const phone::UIColorRef color =
      phone::UIColor::colorWithRed(0.9955555555555555, 0.9955555555555555, 0.9955555555555555, 1.0);
  return color;
}

phone::UIColorRef vtDefaultSensitivePatternColor() {
  static const phone::UIColorRef color =
      phone::UIColor::colorWithRed(0.5333333333333333, 0.5333333333333333, 0.5333333333333333, 1.0);
  return color;
}

phone::UIColorRef vtFirstResponderOutlineColor() {
  static const phone::UIColorRef color =
      phone::UIColor::colorWithRed(218.0 / 255, 148.0 / 255, 7.0 / 255, 1.0);
  return color;
}

phone::CGColor CreateRGBColorWithColor(const phone::CGColor& color) {
  // Fewer than four components are read as grey and alpha, so the colour must have at least two.
  if (color.numberOfComponents() < 4) {
    const auto& c = color.components();
    return phone::CGColor::deviceRGB(c[0], c[0], c[0], c[1]);
  }
  return color;
}

// The alpha of both inputs is dropped, so a translucent overlay colour still gives an opaque mask.
// Black at ratio 0.1 over the near-white default gives about 0.896 per channel; at 0.5 over the
// mid-grey, about 0.267.
phone::CGColor CreateBlendColorWithRatio(const phone::CGColor& a, const phone::CGColor& b, double ratio) {
  auto x = CreateRGBColorWithColor(a).components(), y = CreateRGBColorWithColor(b).components();
  auto mix = [ratio](double p, double q) { return ratio * p + (1 - ratio) * q; };
  return phone::CGColor::deviceRGB(mix(x[0], y[0]), mix(x[1], y[1]), mix(x[2], y[2]), 1.0);
}

// Sets no colour, as the pattern is created uncoloured and takes its colour from setFillPattern.
// The corner triangle continues the band of the neighbouring cells: the band leaves the right edge
// between y 16 and 32, just where the triangle starts on the left edge, so the stripes run on
// without a break.
void DrawSensitivePattern(phone::CGContext& ctx) {
  ctx.beginPath();
  ctx.moveToPoint(0, 16);
  ctx.addLineToPoint(0, 32);
  ctx.addLineToPoint(16, 32);
  ctx.closePath();
  ctx.fillPath();
  ctx.beginPath();
  ctx.moveToPoint(0, 0);
  ctx.addLineToPoint(32, 32);
  ctx.addLineToPoint(32, 16);
  ctx.addLineToPoint(16, 0);
  ctx.closePath();
  ctx.fillPath();
}

namespace {

const phone::CGPatternRef& stripePattern() {
  static const phone::CGPatternRef pattern =
      phone::CGPattern::create(phone::Rect(0, 0, 32, 32), phone::AffineTransform::identity(), 32, 32,
                               phone::CGPattern::Tiling::ConstantSpacing, false, &DrawSensitivePattern);
  return pattern;
}

}  // namespace

void PaintSensitivePatternRect(phone::CGContext& ctx, const phone::CGColor& color, const phone::Rect& rect) {
  ctx.saveGState();
  ctx.setFillPattern(stripePattern(), color);
  ctx.fillRect(rect);
  ctx.restoreGState();
}

void PaintSensitiveOverlay(phone::CGContext& ctx, const phone::Rect& rect, const phone::CGColor& color) {
  const phone::CGColor base = CreateRGBColorWithColor(color);
  ctx.saveGState();
  ctx.setFillColor(CreateBlendColorWithRatio(base, vtDefaultSensitiveOverlayColor()->CGColor(), 0.1));
  ctx.fillRect(rect);
  ctx.restoreGState();
  PaintSensitivePatternRect(
      ctx, CreateBlendColorWithRatio(base, vtDefaultSensitivePatternColor()->CGColor(), 0.5), rect);
}

void PaintFirstResponder(phone::CGContext& ctx, const phone::Rect& rect) {
  ctx.saveGState();
  phone::CGPath path;
  path.addRoundedRect(rect, 3.0, 3.0);
  ctx.beginPath();
  ctx.addPath(path);
  // The stroke is centred on the edge of `rect`, so 2.5 points fall outside it.
  ctx.setLineWidth(5.0);
  ctx.setStrokeColor(vtFirstResponderOutlineColor()->CGColor());
  ctx.strokePath();
  ctx.restoreGState();
}

}  // namespace vistrel
