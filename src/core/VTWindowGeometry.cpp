/*
 * Converts view frames to main window coordinates and gives window sizes in upright form. Both
 * functions read live interface state on each call and cache nothing.
 */
#include "src/core/VTWindowGeometry.h"

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTHelper.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "Vistrel";
}

phone::Rect globalFrameForView(const phone::ObjectRef& object) {
  return VTHelper::guarded(
      kClass, "globalFrameForView:",
      [&]() -> phone::Rect {
        // Plain casts: asked on every click, so without reference-count traffic.
        const auto* view = dynamic_cast<const phone::UIView*>(object.get());
        if (!view) return phone::Rect();
        // This reference keeps the window alive while the raw pointer below is in use.
        const phone::ObjectRef mainWindow = VTHelper::mainWindow();
        const auto* window = dynamic_cast<const phone::UIView*>(mainWindow.get());
        auto superview = view->superview();
        if (!superview || !window) return view->frame();
        // A frame is expressed in its superview's coordinates, so the conversion has to start from
        // the superview and not from the view.
        return superview->convertRectToView(view->frame(), window);
      },
      phone::Rect());
}

phone::Size orientedSize(const phone::UIWindow& window) {
  phone::Size size = window.bounds().size;
  auto orientation = phone::UIApplication::sharedApplication().statusBarOrientation();
  // Only the orientation decides, not which side is longer: in landscape, 844 x 390 becomes 390 x
  // 844.
  if (orientation == phone::UIInterfaceOrientation::LandscapeRight ||
      orientation == phone::UIInterfaceOrientation::LandscapeLeft)
    std::swap(size.width, size.height);
  return size;
}

}  // namespace vistrel
