/*
 * Builds grey and RGB colours and compares, converts and prints them. Both kinds share one
 * four-slot array, and the colour model decides how many slots count and which one holds alpha.
 */
#include "platform/graphics/CGColor.h"

#include <cstdio>

namespace phone {

CGColor CGColor::deviceRGB(double red, double green, double blue, double alpha) {
  CGColor c;
  c.model_ = ColorSpaceModel::RGB;
  c.components_ = {red, green, blue, alpha};
  return c;
}

CGColor CGColor::deviceGray(double white, double alpha) {
  CGColor c;
  c.model_ = ColorSpaceModel::Monochrome;
  c.components_ = {white, alpha, 0, 0};
  return c;
}

std::array<double, 4> CGColor::rgba() const {
  if (model_ == ColorSpaceModel::Monochrome) {
    // Grey 0.5 with alpha 0.8 becomes 0.5, 0.5, 0.5, 0.8.
    return {components_[0], components_[0], components_[0], components_[1]};
  }
  return components_;
}

CGColor CGColor::copyWithAlpha(double alpha) const {
  CGColor c = *this;
  // Alpha is the last slot in use: index 1 for grey, 3 for RGB.
  c.components_[numberOfComponents() - 1] = alpha;
  return c;
}

bool CGColor::operator==(const CGColor& other) const {
  // Grey 0 and RGB black differ here, although rgba() gives the same four numbers for both.
  if (model_ != other.model_) return false;
  for (std::size_t i = 0; i < numberOfComponents(); ++i) {
    if (components_[i] != other.components_[i]) return false;
  }
  return true;
}

std::string CGColor::description() const {
  char buf[128];
  if (model_ == ColorSpaceModel::Monochrome) {
    std::snprintf(buf, sizeof buf, "gray(%g, %g)", components_[0], components_[1]);
  } else {
    std::snprintf(buf, sizeof buf, "rgb(%g, %g, %g, %g)", components_[0], components_[1], components_[2],
                  components_[3]);
  }
  return buf;
}

}  // namespace phone
