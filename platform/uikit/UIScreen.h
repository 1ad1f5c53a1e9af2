#pragma once

#include <mutex>

#include "platform/foundation/Geometry.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

// The device's display: 390 x 844 points at scale 3 in portrait. Bounds follow the interface
// orientation (width and height swap in landscape), as on the phone platform.
class UIScreen : public Object {
  VT_RUNTIME_CLASS(UIScreen, Object)
 public:
  static UIScreen& mainScreen();

  Rect bounds() const;
  // Portrait bounds in pixels.
  Rect nativeBounds() const;
  double scale() const;
  double nativeScale() const { return scale(); }

  // Used by the application when the interface rotates, and by hosts that want another display.
  void setInterfaceOrientation(UIInterfaceOrientation orientation);
  void setPortraitSize(const Size& points, double scale);

  UIScreen() = default;

 private:
  mutable std::mutex m_;
  Size portrait_{390, 844};
  double scale_ = 3;
  bool landscape_ = false;
};

}  // namespace phone
