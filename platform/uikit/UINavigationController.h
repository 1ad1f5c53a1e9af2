#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UIViewController.h"

namespace phone {

// A stack of controllers under a navigation bar; only the top one's view is shown.
class UINavigationController : public UIViewController {
  VT_RUNTIME_CLASS(UINavigationController, UIViewController)
 public:
  UINavigationController() = default;
  static std::shared_ptr<UINavigationController> withRootViewController(const UIViewControllerRef& root);

  std::vector<UIViewControllerRef> viewControllers() const { return stack_; }
  void setViewControllers(std::vector<UIViewControllerRef> controllers, bool animated);
  UIViewControllerRef topViewController() const;
  // The presented controller of the top one if any, else the top one.
  UIViewControllerRef visibleViewController() const;
  void pushViewController(const UIViewControllerRef& controller, bool animated);
  UIViewControllerRef popViewControllerAnimated(bool animated);
  std::vector<UIViewControllerRef> popToRootViewControllerAnimated(bool animated);
  const std::shared_ptr<UINavigationBar>& navigationBar();

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  void show(const UIViewControllerRef& old, bool animated);
  Rect contentFrame() const;

  std::vector<UIViewControllerRef> stack_;
  std::shared_ptr<UINavigationBar> bar_;
};

}  // namespace phone
