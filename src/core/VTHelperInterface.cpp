// The helper's lookups in the interface toolkit: windows, screens and view controllers. Main thread.
#include "core/VTHelper.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace vistrel {

phone::ObjectRef VTHelper::mainWindow() {
  return guarded(
      "VTHelper", "mainWindow",
      []() -> phone::ObjectRef {
        for (const auto& window : phone::UIApplication::sharedApplication().windows())
          if (window && window->isKeyWindow()) return window;
        return nullptr;
      },
      phone::ObjectRef());
}

std::optional<phone::Size> VTHelper::mainWindowSize() {
  auto window = std::dynamic_pointer_cast<phone::UIWindow>(mainWindow());
  if (!window) return std::nullopt;
  phone::Rect b = window->bounds();
  return phone::Size{b.size.width, b.size.height};
}

phone::Size VTHelper::deviceSizeNormalized() {
  return guarded(
      "VTHelper", "deviceSizeNormalized",
      [] {
        phone::Rect b = phone::UIScreen::mainScreen().bounds();
        auto o = phone::UIDevice::currentDevice().orientation();
        bool landscape =
            o == phone::UIDeviceOrientation::LandscapeLeft || o == phone::UIDeviceOrientation::LandscapeRight;
        return landscape ? phone::Size{b.size.height, b.size.width}
                         : phone::Size{b.size.width, b.size.height};
      },
      phone::Size{});
}

phone::ObjectRef VTHelper::parentViewControllerForView(const phone::ObjectRef& view) {
  return guarded(
      "VTHelper", "parentViewControllerForView:",
      [&]() -> phone::ObjectRef {
        auto responder = std::dynamic_pointer_cast<phone::UIResponder>(view);
        while (responder) {
          if (std::dynamic_pointer_cast<phone::UIViewController>(responder)) return responder;
          if (!std::dynamic_pointer_cast<phone::UIView>(responder)) return nullptr;
          responder = responder->nextResponder();
        }
        return nullptr;
      },
      phone::ObjectRef());
}

std::optional<std::vector<std::string>> VTHelper::vcClassHierarchyForViewController(
    const phone::ObjectRef& object) {
  return guarded(
      "VTHelper", "vcClassHierarchyForViewController:",
      [&]() -> std::optional<std::vector<std::string>> {
        auto controller = std::dynamic_pointer_cast<phone::UIViewController>(object);
        if (!controller) return std::nullopt;
        std::vector<std::string> names;
        for (; controller; controller = controller->parentViewController())
          names.push_back(controller->className());
        return names;
      },
      std::optional<std::vector<std::string>>());
}

}  // namespace vistrel
