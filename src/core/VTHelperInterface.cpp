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
  return mainUIWindow();
}

std::shared_ptr<phone::UIWindow> VTHelper::mainUIWindow() {
  // A throw inside the toolkit calls gives the caller a null window, the same answer as having no
  // key window.
  return guarded(
      "VTHelper", "mainWindow",
      []() -> std::shared_ptr<phone::UIWindow> {
        // The key window when it is one of the application's windows: asked on every click, so without
        // the sorted copy of the window list.
        phone::UIApplication& app = phone::UIApplication::sharedApplication();
        phone::UIWindowRef key = app.keyWindow();
        // A key window that the application does not list is treated as no main window.
        if (!key || !app.containsWindow(key.get())) return nullptr;
        return key;
      },
      std::shared_ptr<phone::UIWindow>());
}

std::optional<phone::Size> VTHelper::mainWindowSize() {
  // mainWindow answers a general object, so it is cast back to reach the bounds. Casting null
  // gives null, so one test covers both cases.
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
        // Only the two landscape values swap the sides: bounds of 844 by 390 become 390 by 844.
        // Every other orientation value keeps the bounds as they are.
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
        // Casts of the plain pointer: the walk runs on every click and needs no extra references.
        auto* first = dynamic_cast<phone::UIResponder*>(view.get());
        if (!first) return nullptr;
        // A controller passed in is its own answer, and the caller's reference is returned without
        // a walk.
        if (dynamic_cast<phone::UIViewController*>(first)) return view;
        if (!dynamic_cast<phone::UIView*>(first)) return nullptr;
        phone::UIResponderRef responder = first->nextResponder();
        while (responder) {
          // The controller test must come before the view test, because a controller is not a view
          // and would otherwise end the walk with null. For a button inside a container view, the
          // loop steps over the container and returns the controller that follows it.
          if (dynamic_cast<phone::UIViewController*>(responder.get())) return responder;
          if (!dynamic_cast<phone::UIView*>(responder.get())) return nullptr;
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
        auto* controller = dynamic_cast<const phone::UIViewController*>(object.get());
        // A null object also ends here, since the cast of a null pointer is null.
        if (!controller) return std::nullopt;
        std::vector<std::string> names;
        names.reserve(4);
        names.push_back(controller->className());
        // Follows containment only: a Detail controller inside a UINavigationController gives
        // Detail, then UINavigationController.
        for (auto parent = controller->parentViewController(); parent;
             parent = parent->parentViewController())
          names.push_back(parent->className());
        return names;
      },
      std::optional<std::vector<std::string>>());
}

}  // namespace vistrel
