/*
 * Runs a controller's life: lazy view loading, appearance, containment, modal presentation and
 * dismissal. The public notification and presentation members send run-time messages whose default
 * targets are the ...Impl functions registered here. Appearance is a state machine:
 * beginAppearanceTransition enters a moving state and reports the "will" callback, then an end
 * call settles it and reports the "did" callback, at once or later on the main queue. Presenting
 * and dismissing move views between windows under a per-thread animated flag. Children and
 * presented controllers are held strongly, while links back to a parent or presenter are raw
 * pointers cleared by hand.
 */
#include "platform/uikit/UIViewController.h"

#include <algorithm>

#include "platform/foundation/DispatchQueue.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/UIKitInternalControllers.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace phone {

namespace {

// The selector strings here must stay identical to those in registerMethods, since the string is
// all that ties a message to its method.
const Message<UIViewController::AppearanceSig> kViewWillAppear("viewWillAppear:");
const Message<UIViewController::AppearanceSig> kViewDidAppear("viewDidAppear:");
const Message<UIViewController::AppearanceSig> kViewWillDisappear("viewWillDisappear:");
const Message<UIViewController::AppearanceSig> kViewDidDisappear("viewDidDisappear:");
const Message<UIViewController::ViewWillTransitionToSizeSig> kViewWillTransition(
    "viewWillTransitionToSize:withTransitionCoordinator:");
const Message<UIViewController::WillTransitionToTraitCollectionSig> kWillTransitionTraits(
    "willTransitionToTraitCollection:withTransitionCoordinator:");
const Message<UIViewController::PresentViewControllerSig> kPresent(
    "presentViewController:animated:completion:");
const Message<UIViewController::DismissViewControllerSig> kDismiss(
    "dismissViewControllerAnimated:completion:");

// Per thread, so a transition on one thread does not change what inAnimatedTransition() reports on
// another.
thread_local bool tl_animatedTransition = false;
constexpr double kTransitionDuration = 0.3;

// Non-empty work never runs inline, even without animation: it is queued on the main queue, so the
// caller finishes its own state changes first.
void afterTransition(bool animated, std::function<void()> work) {
  if (!work) return;
  if (animated)
    DispatchQueue::main().after(kTransitionDuration, std::move(work));
  else
    DispatchQueue::main().async(std::move(work));
}

}  // namespace

// The registered pointers name virtual functions, so calling through them reaches a subclass's
// override without registering it again.
void UIViewController::registerMethods(Class& cls) {
  cls.addMethod<&UIViewController::viewWillAppearImpl>("viewWillAppear:");
  cls.addMethod<&UIViewController::viewDidAppearImpl>("viewDidAppear:");
  cls.addMethod<&UIViewController::viewWillDisappearImpl>("viewWillDisappear:");
  cls.addMethod<&UIViewController::viewDidDisappearImpl>("viewDidDisappear:");
  cls.addMethod<&UIViewController::viewWillTransitionToSizeImpl>(
      "viewWillTransitionToSize:withTransitionCoordinator:");
  cls.addMethod<&UIViewController::willTransitionToTraitCollectionImpl>(
      "willTransitionToTraitCollection:withTransitionCoordinator:");
  cls.addMethod<&UIViewController::presentViewControllerImpl>("presentViewController:animated:completion:");
  cls.addMethod<&UIViewController::dismissViewControllerImpl>("dismissViewControllerAnimated:completion:");
}

UIViewController::UIViewController()
    : navigationItem_(std::make_shared<UINavigationItem>()), tabBarItem_(std::make_shared<UITabBarItem>()) {}

// Children and the presented controller may outlive this object through other references, so their
// raw back pointers are cleared here, as is the view's owner pointer.
UIViewController::~UIViewController() {
  if (view_) view_->setOwningViewController(nullptr);
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
}

// Loads the view on first use. An override of loadView must set the view before calling view()
// itself, because view_ is still null then and the call would start loading again.
const UIViewRef& UIViewController::view() {
  if (!view_) {
    loadView();
    // Covers a loadView override that leaves the view unset, so callers get a view either way.
    if (!view_) view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
    view_->setOwningViewController(this);
    // Runs after view_ and its owner are set, so viewDidLoad can call view() without loading
    // twice.
    viewDidLoad();
  }
  return view_;
}

// The old view is disowned before the new one is claimed, which also keeps the owner right when
// both are the same view. After a null view, the next view() call loads again.
void UIViewController::setView(const UIViewRef& view) {
  if (view_) view_->setOwningViewController(nullptr);
  view_ = view;
  if (view_) view_->setOwningViewController(this);
}

void UIViewController::loadView() {
  view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
}

void UIViewController::setTitle(std::string title) {
  title_ = title;
  navigationItem_->title = title;
  // The tab title is filled only while empty: setting "A" and then "B" leaves "B" in the
  // navigation item and "A" in the tab item.
  if (tabBarItem_->title.empty()) tabBarItem_->title = title;
}

void UIViewController::viewWillAppear(bool animated) {
  kViewWillAppear(this, animated);
}
void UIViewController::viewDidAppear(bool animated) {
  kViewDidAppear(this, animated);
}
void UIViewController::viewWillDisappear(bool animated) {
  kViewWillDisappear(this, animated);
}
void UIViewController::viewDidDisappear(bool animated) {
  kViewDidDisappear(this, animated);
}
void UIViewController::viewWillAppearImpl(bool) {}
void UIViewController::viewDidAppearImpl(bool) {}
void UIViewController::viewWillDisappearImpl(bool) {}
void UIViewController::viewDidDisappearImpl(bool) {}

// A request for the direction already under way or reached is ignored, so callbacks are not
// repeated. A reversal is accepted midway: going from Appearing to Disappearing skips
// viewDidAppear.
void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
    appearance_ = Appearance::Appearing;
    // Outdates any end still queued for an earlier transition. For example, an end queued at
    // generation 1 finds 3 after a quick disappear and reappear, and so does not settle the new
    // appearance early.
    ++appearanceGeneration_;
    appearanceAnimated_ = animated;
    viewWillAppear(animated);
  } else {
    if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
    appearance_ = Appearance::Disappearing;
    ++appearanceGeneration_;
    appearanceAnimated_ = animated;
    viewWillDisappear(animated);
  }
}

// The state settles before the callback, so isVisible() is already true inside viewDidAppear. In a
// settled state the call does nothing.
void UIViewController::endAppearanceTransition() {
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    viewDidAppear(appearanceAnimated_);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(appearanceAnimated_);
  }
}

// The controller must be owned by a shared_ptr, as shared_from_this() needs one. The queued block
// holds only a weak reference, so it does not prolong the controller's life.
void UIViewController::endAppearanceTransitionSoon() {
  std::weak_ptr<UIViewController> weak = std::static_pointer_cast<UIViewController>(shared_from_this());
  std::uint64_t gen = appearanceGeneration_;
  afterTransition(appearanceAnimated_, [weak, gen] {
    if (auto self = weak.lock(); self && self->appearanceGeneration_ == gen) self->endAppearanceTransition();
  });
}

// Walks the tree breadth first, so controllers of outer views are told before those of views
// nested deeper. The controllers are collected and retained before any callback runs, because
// callbacks may change the view tree.
void UIViewController::propagateAppearance(UIView* root, bool appearing, bool animated, bool endNow) {
  if (!root) return;
  std::vector<UIViewControllerRef> controllers;
  std::vector<UIView*> stack{root};
  while (!stack.empty()) {
    UIView* v = stack.front();
    stack.erase(stack.begin());
    if (auto vc = v->viewController()) controllers.push_back(vc);
    for (auto& s : v->subviews()) stack.push_back(s.get());
  }
  for (auto& vc : controllers) vc->beginAppearanceTransition(appearing, animated);
  // A separate pass, so every controller has had its "will" callback before the first "did"
  // callback.
  for (auto& vc : controllers) {
    if (endNow)
      vc->endAppearanceTransition();
    else
      vc->endAppearanceTransitionSoon();
  }
}

// Saves the previous value so that scopes can nest; the destructor puts it back.
UIViewController::AnimatedTransitionScope::AnimatedTransitionScope(bool animated)
    : previous_(tl_animatedTransition) {
  tl_animatedTransition = animated;
}

UIViewController::AnimatedTransitionScope::~AnimatedTransitionScope() {
  tl_animatedTransition = previous_;
}

bool UIViewController::inAnimatedTransition() {
  return tl_animatedTransition;
}

UIViewControllerRef UIViewController::parentViewController() const {
  // weak_from_this().lock() gives null for a parent that is already being destroyed, where
  // shared_from_this() would throw.
  return parent_ ? std::static_pointer_cast<UIViewController>(parent_->weak_from_this().lock()) : nullptr;
}

// Leaves the old parent first, so a controller is in one children list at a time. Adding it again
// to the same parent changes nothing, not even its position. didMoveToParentViewController is not
// called here for the new parent.
void UIViewController::addChildViewController(const UIViewControllerRef& child) {
  if (!child || child.get() == this || child->parent_ == this) return;
  child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = this;
}

void UIViewController::removeFromParentViewController() {
  if (!parent_) return;
  // Keeps this controller alive, since the erase below may drop the last other reference to it.
  auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
  parent_ = nullptr;
  didMoveToParentViewController(nullptr);
}

// The search starts at the parent, so a navigation controller gets the one enclosing it, not
// itself.
std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController())
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(p)) return nav;
  return nullptr;
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController())
    if (auto tab = std::dynamic_pointer_cast<UITabBarController>(p)) return tab;
  return nullptr;
}

// A contained controller has no presenter of its own, so it reports that of its nearest presented
// ancestor.
UIViewControllerRef UIViewController::presentingViewController() const {
  if (presenting_) return std::static_pointer_cast<UIViewController>(presenting_->weak_from_this().lock());
  if (auto p = parentViewController()) return p->presentingViewController();
  return nullptr;
}

void UIViewController::presentViewController(const UIViewControllerRef& controller, bool animated,
                                             const std::function<void()>& completion) {
  kPresent(this, controller, animated, completion);
}

void UIViewController::dismissViewControllerAnimated(bool animated, const std::function<void()>& completion) {
  kDismiss(this, animated, completion);
}

// A refused request returns silently and its completion is not run. This happens for a null
// controller or itself, when either side is already in such a presentation, or when this view is
// in no window and the controller does not bring its own.
void UIViewController::presentViewControllerImpl(const UIViewControllerRef& controller, bool animated,
                                                 const std::function<void()>& completion) {
  if (!controller || controller.get() == this || presented_ || controller->presenting_) return;
  auto window = isViewLoaded() ? view_->window() : nullptr;
  if (!window && !controller->presentsInOwnWindow()) return;
  // Both links are set before any view moves, so code run by those moves already sees the
  // presentation.
  presented_ = controller;
  controller->presenting_ = this;
  AnimatedTransitionScope scope(animated);
  if (controller->presentsInOwnWindow()) {
    // Alerts get a window of their own above the application's, which never becomes key.
    auto host = std::make_shared<UIWindow>();
    host->setWindowLevel(UIWindowLevelAlert);
    host->setRootViewController(std::make_shared<UIApplicationRotationFollowingController>());
    host->setHidden(false);
    controller->presentationWindow_ = host;
    auto v = controller->view();
    v->setFrame(host->bounds());
    host->addSubview(v);
  } else {
    auto v = controller->view();
    v->setFrame(window->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    window->addSubview(v);
    // Only the presentation that really takes the root view out records it. If root A presents B
    // and B presents C, A's view is already out when C arrives, so C's flag stays false and
    // dismissing C does not bring A back under B.
    if (controller->modalPresentationStyle == UIModalPresentationStyle::FullScreen) {
      // The presenting screen leaves the window while covered, as on the phone platform.
      if (auto root = window->rootViewController();
          root && root->isViewLoaded() && root->view_->superview()) {
        root->view_->removeFromSuperview();
        controller->presenterViewRemoved_ = true;
      }
    }
  }
  afterTransition(animated, completion);
}

// With nothing presented, the request goes to the presenter, so a presented controller can dismiss
// itself. Without a presenter either, nothing happens and the completion is dropped.
void UIViewController::dismissViewControllerImpl(bool animated, const std::function<void()>& completion) {
  if (!presented_) {
    if (auto presenter = presentingViewController())
      presenter->dismissViewControllerAnimated(animated, completion);
    return;
  }
  // Holds the controller through the teardown, as presented_.reset() may release the last other
  // reference.
  auto p = presented_;
  // Takes down the rest of the stack from the top, unanimated and without a completion, so the
  // caller's completion runs once.
  if (p->presented_) p->dismissViewControllerImpl(false, nullptr);
  AnimatedTransitionScope scope(animated);
  // Must be read before the view is removed, because a detached view no longer leads to the window
  // needed to restore the root view.
  UIWindowRef window = p->isViewLoaded() ? p->view_->window() : nullptr;
  if (p->isViewLoaded()) p->view_->removeFromSuperview();
  if (p->presentationWindow_) {
    p->presentationWindow_->setHidden(true);
    p->presentationWindow_.reset();
  }
  if (p->presenterViewRemoved_ && window) {
    // Index 0 puts the root view back beneath whatever else the window holds.
    if (auto root = window->rootViewController()) window->insertSubviewAtIndex(root->view(), 0);
    p->presenterViewRemoved_ = false;
  }
  presented_.reset();
  p->presenting_ = nullptr;
  afterTransition(animated, completion);
}

void UIViewController::viewWillTransitionToSize(Size size,
                                                const UIViewControllerTransitionCoordinatorRef& coordinator) {
  kViewWillTransition(this, size, coordinator);
}

void UIViewController::willTransitionToTraitCollection(
    const UITraitCollectionRef& traits, const UIViewControllerTransitionCoordinatorRef& coordinator) {
  kWillTransitionTraits(this, traits, coordinator);
}

// Iterates over a copy of the children, so one may be added or removed during the calls. An
// override that does not call this base version stops the message from reaching its children and
// presented controller.
void UIViewController::viewWillTransitionToSizeImpl(
    Size size, const UIViewControllerTransitionCoordinatorRef& coordinator) {
  for (auto& c : childViewControllers()) c->viewWillTransitionToSize(size, coordinator);
  if (presented_) presented_->viewWillTransitionToSize(size, coordinator);
}

void UIViewController::willTransitionToTraitCollectionImpl(
    const UITraitCollectionRef& traits, const UIViewControllerTransitionCoordinatorRef& coordinator) {
  for (auto& c : childViewControllers()) c->willTransitionToTraitCollection(traits, coordinator);
  if (presented_) presented_->willTransitionToTraitCollection(traits, coordinator);
}

// Built from the main screen on each call, so it does not reflect the size of this controller's
// own view.
UITraitCollectionRef UIViewController::traitCollection() const {
  auto& screen = UIScreen::mainScreen();
  return UITraitCollection::forScreenSize(screen.bounds().size, screen.scale());
}

// Goes from the view's superview to the parent, then to the presenter; null ends the chain. An
// unloaded view is skipped rather than loaded.
UIResponderRef UIViewController::nextResponder() const {
  if (view_)
    if (auto s = view_->superview()) return s;
  if (auto p = parentViewController()) return p;
  return presentingViewController();
}

}  // namespace phone
