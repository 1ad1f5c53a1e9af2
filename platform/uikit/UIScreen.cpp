/*
 * Keeps one process-wide display, storing only its portrait size and working out landscape bounds
 * by swapping width and height. A mutex guards the stored values, and the scale is also passed on
 * to the graphics code as its default.
 */
#include "platform/uikit/UIScreen.h"

#include <memory>

#include "platform/graphics/UIGraphics.h"

namespace phone {

UIScreen& UIScreen::mainScreen() {
  // The heap-held pointer is not deleted, so the screen stays usable during static destruction.
  static std::shared_ptr<UIScreen>* screen = [] {
    auto* s = new std::shared_ptr<UIScreen>(std::make_shared<UIScreen>());
    UIGraphicsSetDefaultScale((*s)->scale());
    return s;
  }();
  return **screen;
}

Rect UIScreen::bounds() const {
  std::lock_guard lock(m_);
  return landscape_ ? Rect(0, 0, portrait_.height, portrait_.width)
                    : Rect(0, 0, portrait_.width, portrait_.height);
}

Rect UIScreen::nativeBounds() const {
  std::lock_guard lock(m_);
  return Rect(0, 0, portrait_.width * scale_, portrait_.height * scale_);
}

double UIScreen::scale() const {
  std::lock_guard lock(m_);
  return scale_;
}

void UIScreen::setInterfaceOrientation(UIInterfaceOrientation orientation) {
  std::lock_guard lock(m_);
  landscape_ = UIInterfaceOrientationIsLandscape(orientation);
}

void UIScreen::setPortraitSize(const Size& points, double scale) {
  {
    std::lock_guard lock(m_);
    portrait_ = points;
    scale_ = scale > 0 ? scale : 1;
  }
  UIGraphicsSetDefaultScale(scale > 0 ? scale : 1);
}

}  // namespace phone
