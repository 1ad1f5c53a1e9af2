#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/graphics/CGColor.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class UIColor;
using UIColorRef = std::shared_ptr<UIColor>;

// An immutable colour object. Named colours are shared instances with the phone platform's
// components: the greys (black, white, gray, ...) are grey-space colours, the others RGB.
class UIColor : public Object {
  VT_RUNTIME_CLASS(UIColor, Object)

 public:
  explicit UIColor(phone::CGColor color) : color_(color) {}

  static UIColorRef colorWithRed(double red, double green, double blue, double alpha);
  static UIColorRef colorWithWhite(double white, double alpha);
  static UIColorRef colorWithCGColor(const phone::CGColor& color);

  static UIColorRef clearColor();      // grey 0, alpha 0
  static UIColorRef blackColor();      // grey 0
  static UIColorRef whiteColor();      // grey 1
  static UIColorRef grayColor();       // grey 0.5
  static UIColorRef lightGrayColor();  // grey 2/3
  static UIColorRef darkGrayColor();   // grey 1/3
  static UIColorRef redColor();
  static UIColorRef greenColor();
  static UIColorRef blueColor();
  static UIColorRef yellowColor();
  static UIColorRef cyanColor();
  static UIColorRef magentaColor();
  static UIColorRef orangeColor();  // 1, 0.5, 0
  static UIColorRef purpleColor();  // 0.5, 0, 0.5
  static UIColorRef brownColor();   // 0.6, 0.4, 0.2

  // System colours of the light appearance (the platform reports a system that has them).
  static UIColorRef labelColor();
  static UIColorRef secondaryLabelColor();
  static UIColorRef placeholderTextColor();
  static UIColorRef systemBackgroundColor();
  static UIColorRef secondarySystemBackgroundColor();
  static UIColorRef tertiarySystemBackgroundColor();
  static UIColorRef systemFillColor();
  static UIColorRef secondarySystemFillColor();
  static UIColorRef separatorColor();
  static UIColorRef systemBlueColor();
  static UIColorRef systemGreenColor();
  static UIColorRef systemGrayColor();

  const phone::CGColor& CGColor() const { return color_; }
  UIColorRef colorWithAlphaComponent(double alpha) const;
  double alpha() const { return color_.alpha(); }

  // False for colours that are not in an RGB-compatible space; ours always convert.
  bool getRed(double* red, double* green, double* blue, double* alpha) const;
  // Only grey-space colours answer.
  bool getWhite(double* white, double* alpha) const;

  std::string description() const override;
  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;

 private:
  phone::CGColor color_;
};

}  // namespace phone
