#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace phone {

// A colour in device grey or device RGB, with alpha. Components are kept as given (not clamped
// until drawn), so equality follows the phone platform: the same space and the same components.
class CGColor {
 public:
  enum class ColorSpaceModel { Monochrome, RGB };

  // Opaque black in device RGB.
  CGColor() = default;

  static CGColor deviceRGB(double red, double green, double blue, double alpha);
  static CGColor deviceGray(double white, double alpha);

  ColorSpaceModel colorSpaceModel() const { return model_; }
  // 2 for grey (white, alpha), 4 for RGB (red, green, blue, alpha).
  std::size_t numberOfComponents() const { return model_ == ColorSpaceModel::RGB ? 4 : 2; }
  // The first numberOfComponents() entries are meaningful.
  const std::array<double, 4>& components() const { return components_; }
  double alpha() const { return components_[numberOfComponents() - 1]; }

  // Red, green, blue and alpha in device RGB, whatever the space (grey w gives w, w, w).
  std::array<double, 4> rgba() const;

  CGColor copyWithAlpha(double alpha) const;

  bool operator==(const CGColor& other) const;

  // "(r, g, b, a)" style text for test failures and descriptions.
  std::string description() const;

 private:
  ColorSpaceModel model_ = ColorSpaceModel::RGB;
  std::array<double, 4> components_{0, 0, 0, 1};
};

inline bool CGColorEqualToColor(const CGColor& a, const CGColor& b) {
  return a == b;
}

}  // namespace phone
