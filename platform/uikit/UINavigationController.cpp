/*
 * Keeps a stack of child view controllers and shows the last one's view beneath a navigation bar.
 * Every change to the stack notes the old top, edits stack_, and calls show, which swaps the views
 * and refreshes the bar. Before the view is loaded only the stack and the parent links change;
 * viewDidLoad then shows whatever is on top.
 */
#include "platform/uikit/UINavigationController.h"

#include "platform/uikit/UIScreen.h"

namespace phone {

namespace {
// Status bar and bar heights of the platform's phone in portrait.
constexpr double kStatusBarHeight = 47;
}  // namespace

std::shared_ptr<UINavigationController> UINavigationController::withRootViewController(
    const UIViewControllerRef& root) {
  auto nav = std::make_shared<UINavigationController>();
  // A null root gives a controller with an empty stack.
  if (root) nav->setViewControllers({root}, false);
  return nav;
}

void UINavigationController::loadView() {
  setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds()));
  view()->setBackgroundColor(UIColor::systemBackgroundColor());
}

void UINavigationController::viewDidLoad() {
  auto& bar = navigationBar();
  view()->addSubview(bar);
  // Catches up with pushes made before loading, when show returned early. No old view can be on
  // screen yet, hence the null.
  show(nullptr, false);
}

// Made on first use, so callers can reach the bar before the view is loaded. viewDidLoad calls
// this before show, which uses bar_ directly.
const std::shared_ptr<UINavigationBar>& UINavigationController::navigationBar() {
  if (!bar_) {
    Rect b = UIScreen::mainScreen().bounds();
    bar_ = std::make_shared<UINavigationBar>(Rect(0, kStatusBarHeight, b.width(), UINavigationBar::kHeight));
    bar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
  }
  return bar_;
}

Rect UINavigationController::contentFrame() const {
  Rect b = viewIfLoaded() ? viewIfLoaded()->bounds() : UIScreen::mainScreen().bounds();
  // The content starts at 47 + 44 = 91, so a view 844 high leaves 753. A view shorter than 91
  // gives a height of zero, not a negative one.
  double top = kStatusBarHeight + UINavigationBar::kHeight;
  return Rect(0, top, b.width(), std::max(0.0, b.height() - top));
}

UIViewControllerRef UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

UIViewControllerRef UINavigationController::visibleViewController() const {
  auto top = topViewController();
  // A presented controller covers the whole stack, so it comes before the top one.
  if (auto p = presentedViewController()) return p;
  return top;
}

void UINavigationController::show(const UIViewControllerRef& old, bool animated) {
  if (!isViewLoaded()) return;
  AnimatedTransitionScope scope(animated);
  auto top = topViewController();
  // When the top has not changed, its view stays where it is.
  if (old && old != top && old->isViewLoaded()) old->view()->removeFromSuperview();
  if (top) {
    auto v = top->view();
    v->setFrame(contentFrame());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Placed below the bar so that the content never covers it. A view already in place is only
    // given its frame again.
    if (v->superview() != view()) view()->insertSubviewBelow(v, bar_.get());
  }
  // The back button carries the title of the controller underneath: above one titled "Home" it
  // reads "Home". An untitled one gives "Back", because an empty string tells the bar to show no
  // back button, as is wanted at the root.
  std::string back = stack_.size() > 1 ? stack_[stack_.size() - 2]->title() : std::string();
  if (stack_.size() > 1 && back.empty()) back = "Back";
  // The controller owns the bar, which owns the back target and its closure; a strong reference
  // here would close that ring and keep them all alive. shared_from_this also requires the
  // controller to be owned by a shared_ptr.
  std::weak_ptr<UINavigationController> weak =
      std::static_pointer_cast<UINavigationController>(shared_from_this());
  bar_->showItem(top ? top->navigationItem() : nullptr, back, [weak] {
    if (auto self = weak.lock()) self->popViewControllerAnimated(true);
  });
}

void UINavigationController::setViewControllers(std::vector<UIViewControllerRef> controllers, bool animated) {
  auto old = topViewController();
  // Controllers missing from the new list leave their parent first. This has to come before the
  // move below, which empties the list being searched.
  for (auto& c : stack_)
    if (std::find(controllers.begin(), controllers.end(), c) == controllers.end())
      c->removeFromParentViewController();
  stack_ = std::move(controllers);
  for (auto& c : stack_) {
    addChildViewController(c);
    c->didMoveToParentViewController(this);
  }
  show(old, animated);
}

void UINavigationController::pushViewController(const UIViewControllerRef& controller, bool animated) {
  // Null and controllers already in the stack are ignored, so each one pushed here has a single
  // place in it.
  if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) return;
  auto old = topViewController();
  stack_.push_back(controller);
  addChildViewController(controller);
  controller->didMoveToParentViewController(this);
  show(old, animated);
}

UIViewControllerRef UINavigationController::popViewControllerAnimated(bool animated) {
  // The root cannot be popped; null tells the caller that nothing happened.
  if (stack_.size() < 2) return nullptr;
  auto old = stack_.back();
  stack_.pop_back();
  show(old, animated);
  // Done after show has taken the old view away. The local reference keeps the controller alive
  // once it has left the stack.
  old->removeFromParentViewController();
  return old;
}

std::vector<UIViewControllerRef> UINavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return {};
  auto old = stack_.back();
  // Copied before the resize drops them, and returned from the bottom up: popping [A, B, C]
  // returns B, C. Only C is handed to show, because the views of covered controllers are not in
  // the hierarchy.
  std::vector<UIViewControllerRef> popped(stack_.begin() + 1, stack_.end());
  stack_.resize(1);
  show(old, animated);
  for (auto& c : popped) c->removeFromParentViewController();
  return popped;
}

}  // namespace phone
