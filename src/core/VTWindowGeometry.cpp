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
        auto view = std::dynamic_pointer_cast<phone::UIView>(object);
        if (!view) return phone::Rect();
        auto window = std::dynamic_pointer_cast<phone::UIView>(VTHelper::mainWindow());
        auto superview = view->superview();
        if (!superview || !window) return view->frame();
        return superview->convertRectToView(view->frame(), window.get());
      },
      phone::Rect());
}

phone::Size orientedSize(const phone::UIWindow& window) {
  phone::Size size = window.bounds().size;
  auto orientation = phone::UIApplication::sharedApplication().statusBarOrientation();
  if (orientation == phone::UIInterfaceOrientation::LandscapeRight ||
      orientation == phone::UIInterfaceOrientation::LandscapeLeft)
    std::swap(size.width, size.height);
  return size;
}

}  // namespace vistrel
