#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class UIFont;
using UIFontRef = std::shared_ptr<UIFont>;

// A font of a family, size (points) and weight. The system font is DejaVu Sans; sizes are absolute
// user-space points, independent of any device resolution.
class UIFont : public Object {
  VT_RUNTIME_CLASS(UIFont, Object)

 public:
  UIFont(std::string family, double pointSize, bool bold);

  static UIFontRef systemFontOfSize(double size);
  static UIFontRef boldSystemFontOfSize(double size);
  // A family name, optionally with "-Bold"; unknown families fall back to the system font.
  static UIFontRef fontWithName(const std::string& name, double size);
  // The size labels and text fields use when none is set.
  static double systemFontSize() { return 17.0; }
  static double labelFontSize() { return 17.0; }

  UIFontRef fontWithSize(double size) const;

  const std::string& familyName() const { return family_; }
  std::string fontName() const { return bold_ ? family_ + "-Bold" : family_; }
  double pointSize() const { return size_; }
  bool isBold() const { return bold_; }

  // Metrics in points; descender is negative, as on the phone.
  double ascender() const;
  double descender() const;
  double lineHeight() const;

  // Pango font description text ("DejaVu Sans Bold 17px" style), for the platform's text layout.
  std::string pangoDescription() const;

  std::string description() const override;
  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;

 private:
  void loadMetrics() const;
  std::string family_;
  double size_;
  bool bold_;
  mutable std::once_flag metricsOnce_;
  mutable double ascender_ = 0, descender_ = 0;
};

}  // namespace phone
