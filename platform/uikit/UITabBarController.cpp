/*
 * Keeps a list of child controllers and shows the selected one's view beneath the tab bar. A tap
 * on the bar and a call from code both reach setSelectedIndex, which records the new index and
 * hands the previously selected controller to show, where the views are swapped. Replacing the
 * list ends in show too. Until the view is loaded show returns at once, so controllers and index
 * may be set early; viewDidLoad then calls it to catch up.
 */
#include "platform/uikit/UITabBarController.h"

#include <algorithm>

#include "platform/uikit/UIScreen.h"

namespace phone {

void UITabBarController::loadView() {
  setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds()));
  view()->setBackgroundColor(UIColor::systemBackgroundColor());
}

void UITabBarController::viewDidLoad() {
  view()->addSubview(tabBar());
  show(nullptr);
}

// Built on the first request, which may come before the view loads because setViewControllers
// needs the bar for its items.
const std::shared_ptr<UITabBar>& UITabBarController::tabBar() {
  if (!bar_) {
    Rect b = UIScreen::mainScreen().bounds();
    bar_ = std::make_shared<UITabBar>(Rect(0, b.height() - UITabBar::kHeight, b.width(), UITabBar::kHeight));
    bar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    // The controller owns the bar and the bar owns this closure, so a strong pointer here would be
    // a cycle that frees neither. shared_from_this needs a controller already held by a
    // shared_ptr.
    std::weak_ptr<UITabBarController> weak = std::static_pointer_cast<UITabBarController>(shared_from_this());
    bar_->onSelect = [weak](std::size_t i) {
      if (auto self = weak.lock()) self->setSelectedIndex(i);
    };
  }
  return bar_;
}

UIViewControllerRef UITabBarController::selectedViewController() const {
  return selected_ < controllers_.size() ? controllers_[selected_] : nullptr;
}

void UITabBarController::setViewControllers(std::vector<UIViewControllerRef> controllers, bool) {
  // Taken before the list changes; afterwards the index would name a different controller and the
  // old view would stay on screen.
  auto old = selectedViewController();
  for (auto& c : controllers_) c->removeFromParentViewController();
  controllers_ = std::move(controllers);
  std::vector<std::shared_ptr<UITabBarItem>> items;
  for (auto& c : controllers_) {
    addChildViewController(c);
    c->didMoveToParentViewController(this);
    items.push_back(c->tabBarItem());
  }
  // Keeps the index inside the new list: index 4 with two controllers becomes 1, and an empty list
  // gives 0.
  selected_ = std::min(selected_, controllers_.empty() ? 0 : controllers_.size() - 1);
  tabBar()->setItems(items);
  show(old);
}

void UITabBarController::setSelectedIndex(std::size_t index) {
  if (index >= controllers_.size() || index == selected_) return;
  auto old = selectedViewController();
  selected_ = index;
  show(old);
}

void UITabBarController::setSelectedViewController(const UIViewControllerRef& controller) {
  auto it = std::find(controllers_.begin(), controllers_.end(), controller);
  if (it != controllers_.end()) setSelectedIndex(static_cast<std::size_t>(it - controllers_.begin()));
}

void UITabBarController::show(const UIViewControllerRef& old) {
  if (!isViewLoaded()) return;
  auto current = selectedViewController();
  // An old controller that is selected again keeps its view in place, and one whose view was never
  // loaded has nothing to remove.
  if (old && old != current && old->isViewLoaded()) old->view()->removeFromSuperview();
  tabBar()->setSelectedIndex(selected_);
  if (!current) return;
  Rect b = view()->bounds();
  auto v = current->view();
  v->setFrame(Rect(0, 0, b.width(), std::max(0.0, b.height() - UITabBar::kHeight)));
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // Going in below the bar keeps the bar on top. bar_ is set by now, since tabBar() was called
  // above.
  if (v->superview() != view()) view()->insertSubviewBelow(v, bar_.get());
}

}  // namespace phone
