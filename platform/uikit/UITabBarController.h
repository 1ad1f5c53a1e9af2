/*
 * Declares a controller that owns an ordered list of children, an index into it and the bar that
 * mirrors both. Changes go through the setters so that bar, index and shown view stay in step.
 */
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UITabBar.h"
#include "platform/uikit/UIViewController.h"

namespace phone {

// Tabs of controllers; the selected one's view is shown above the tab bar.
class UITabBarController : public UIViewController {
  VT_RUNTIME_CLASS(UITabBarController, UIViewController)
 public:
  UITabBarController() = default;

  std::vector<UIViewControllerRef> viewControllers() const { return controllers_; }
  void setViewControllers(std::vector<UIViewControllerRef> controllers, bool animated = false);
  std::size_t selectedIndex() const { return selected_; }
  void setSelectedIndex(std::size_t index);
  UIViewControllerRef selectedViewController() const;
  void setSelectedViewController(const UIViewControllerRef& controller);
  const std::shared_ptr<UITabBar>& tabBar();

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  // Takes the controller that was selected before the change, or null when there is no view to
  // take out.
  void show(const UIViewControllerRef& old);

  std::vector<UIViewControllerRef> controllers_;
  // Below the size of controllers_ whenever that list has entries, and 0 when it is empty.
  std::size_t selected_ = 0;
  std::shared_ptr<UITabBar> bar_;
};

}  // namespace phone
