/*
 * Creates colours, shares the named ones and reads their components back. Each UIColor wraps a
 * CGColor, to which conversion, comparison of values and description are left. Named colours are
 * built on first use and then returned as the same object, while the colorWith functions make a
 * new one per call.
 */
#include "platform/graphics/UIColor.h"

#include <functional>

namespace phone {

namespace {

// Allocates on every call; the sharing comes from the static in VT_NAMED_COLOR.
UIColorRef shared(const CGColor& c) {
  // Each named colour is made once and shared, as the platform's class methods do.
  return std::make_shared<UIColor>(c);
}

// Channels run from 0 to 255 but alpha from 0 to 1: a channel of 60 becomes about 0.235.
UIColorRef rgb255(int r, int g, int b, double a) {
  return shared(CGColor::deviceRGB(r / 255.0, g / 255.0, b / 255.0, a));
}

}  // namespace

UIColorRef UIColor::colorWithRed(double red, double green, double blue, double alpha) {
  return std::make_shared<UIColor>(CGColor::deviceRGB(red, green, blue, alpha));
}

UIColorRef UIColor::colorWithWhite(double white, double alpha) {
  return std::make_shared<UIColor>(CGColor::deviceGray(white, alpha));
}

UIColorRef UIColor::colorWithCGColor(const phone::CGColor& color) {
  return std::make_shared<UIColor>(color);
}

// The function-local static is initialised once, even when several threads ask for the colour at
// the same time.
#define VT_NAMED_COLOR(name, expr)    \
  UIColorRef UIColor::name() {        \
    static const UIColorRef c = expr; \
    return c;                         \
  }

// Colours made with deviceGray can answer getWhite(); those made with deviceRGB cannot.
VT_NAMED_COLOR(clearColor, shared(CGColor::deviceGray(0, 0)))
VT_NAMED_COLOR(blackColor, shared(CGColor::deviceGray(0, 1)))
VT_NAMED_COLOR(whiteColor, shared(CGColor::deviceGray(1, 1)))
VT_NAMED_COLOR(grayColor, shared(CGColor::deviceGray(0.5, 1)))
VT_NAMED_COLOR(lightGrayColor, shared(CGColor::deviceGray(2.0 / 3.0, 1)))
VT_NAMED_COLOR(darkGrayColor, shared(CGColor::deviceGray(1.0 / 3.0, 1)))
VT_NAMED_COLOR(redColor, shared(CGColor::deviceRGB(1, 0, 0, 1)))
VT_NAMED_COLOR(greenColor, shared(CGColor::deviceRGB(0, 1, 0, 1)))
VT_NAMED_COLOR(blueColor, shared(CGColor::deviceRGB(0, 0, 1, 1)))
VT_NAMED_COLOR(yellowColor, shared(CGColor::deviceRGB(1, 1, 0, 1)))
VT_NAMED_COLOR(cyanColor, shared(CGColor::deviceRGB(0, 1, 1, 1)))
VT_NAMED_COLOR(magentaColor, shared(CGColor::deviceRGB(1, 0, 1, 1)))
VT_NAMED_COLOR(orangeColor, shared(CGColor::deviceRGB(1, 0.5, 0, 1)))
VT_NAMED_COLOR(purpleColor, shared(CGColor::deviceRGB(0.5, 0, 0.5, 1)))
VT_NAMED_COLOR(brownColor, shared(CGColor::deviceRGB(0.6, 0.4, 0.2, 1)))

VT_NAMED_COLOR(labelColor, shared(CGColor::deviceGray(0, 1)))
VT_NAMED_COLOR(secondaryLabelColor, rgb255(60, 60, 67, 0.6))
VT_NAMED_COLOR(placeholderTextColor, rgb255(60, 60, 67, 0.3))
VT_NAMED_COLOR(systemBackgroundColor, shared(CGColor::deviceGray(1, 1)))
VT_NAMED_COLOR(secondarySystemBackgroundColor, rgb255(242, 242, 247, 1))
VT_NAMED_COLOR(tertiarySystemBackgroundColor, shared(CGColor::deviceGray(1, 1)))
VT_NAMED_COLOR(systemFillColor, rgb255(120, 120, 128, 0.2))
VT_NAMED_COLOR(secondarySystemFillColor, rgb255(120, 120, 128, 0.16))
VT_NAMED_COLOR(separatorColor, rgb255(60, 60, 67, 0.29))
VT_NAMED_COLOR(systemBlueColor, rgb255(0, 122, 255, 1))
VT_NAMED_COLOR(systemGreenColor, rgb255(52, 199, 89, 1))
VT_NAMED_COLOR(systemGrayColor, rgb255(142, 142, 147, 1))

#undef VT_NAMED_COLOR

UIColorRef UIColor::colorWithAlphaComponent(double alpha) const {
  // Returns a new object, so a shared named colour keeps its own alpha.
  return std::make_shared<UIColor>(color_.copyWithAlpha(alpha));
}

// Goes through rgba(), so it does not check the colour model as getWhite() does. Null pointers are
// skipped, letting a caller ask for just some channels.
bool UIColor::getRed(double* red, double* green, double* blue, double* alpha) const {
  auto c = color_.rgba();
  if (red) *red = c[0];
  if (green) *green = c[1];
  if (blue) *blue = c[2];
  if (alpha) *alpha = c[3];
  return true;
}

// On false the outputs are left untouched, so callers must check the result before using them. A
// monochrome colour has two components, white then alpha.
bool UIColor::getWhite(double* white, double* alpha) const {
  if (color_.colorSpaceModel() != phone::CGColor::ColorSpaceModel::Monochrome) return false;
  if (white) *white = color_.components()[0];
  if (alpha) *alpha = color_.components()[1];
  return true;
}

std::string UIColor::description() const {
  return "UIColor " + color_.description();
}

bool UIColor::isEqual(const Object& other) const {
  auto* o = dynamic_cast<const UIColor*>(&other);
  return o && o->color_ == color_;
}

// Starts from the colour model, then folds in each component in order, so swapping red and blue
// normally changes the result. Objects that isEqual() calls equal must hash alike, so a change to
// either method has to keep the two in step.
std::size_t UIColor::hash() const {
  std::size_t h = static_cast<std::size_t>(color_.colorSpaceModel());
  for (std::size_t i = 0; i < color_.numberOfComponents(); ++i) {
    h = h * 31 + std::hash<double>{}(color_.components()[i]);
  }
  return h;
}

}  // namespace phone
