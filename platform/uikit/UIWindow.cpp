/*
 * Delivers touch events inside a window and manages its visibility, key status and root view.
 * sendEvent goes through the run-time message, so a replacement method is honoured; the built-in
 * sendEventImpl feeds gesture recognizers before views, so a gesture recognized during an event
 * can turn a view's touch into a cancellation in that same event. Showing a window or making it
 * key registers it with the application, which holds the one key window. The root controller and
 * the level are read and written under the layer tree lock.
 */
#include "platform/uikit/UIWindow.h"

#include <algorithm>
#include <map>

#include "platform/foundation/NotificationCenter.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIViewController.h"

namespace phone {

namespace {
const Message<UIWindow::SendEventSig> kSendEvent("sendEvent:");

// The notification carries the window as a shared reference, which is null if no shared pointer
// owns the window.
void post(const char* name, UIWindow* w) {
  NotificationCenter::defaultCenter().post(name, w->weak_from_this().lock());
}
}  // namespace

void UIWindow::registerMethods(Class& cls) {
  cls.addMethod<&UIWindow::sendEventImpl>("sendEvent:");
}

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen().bounds()) {}

UIWindow::UIWindow(const Rect& frame) : UIView(frame) {
  isWindow_ = true;
  // Calls the base version directly: a new window starts hidden without the notification and
  // appearance calls of the override.
  UIView::setHidden(true);
}

void UIWindow::sendEvent(const UIEventRef& event) {
  kSendEvent(this, event);
}

void UIWindow::sendEventImpl(const UIEventRef& event) {
  if (!event || event->type() != UIEventType::Touches) return;
  auto touches = event->touchesForWindow(this);
  if (touches.empty()) return;

  // Recognizers first, each with the touches that carry it, in the order they were first met.
  std::vector<UIGestureRecognizerRef> recognizers;
  for (auto& t : touches)
    for (auto& g : t->gestureRecognizers())
      if (std::find(recognizers.begin(), recognizers.end(), g) == recognizers.end()) recognizers.push_back(g);
  for (auto& g : recognizers) {
    if (!g->isEnabled()) continue;
    // One event can bring a recognizer several calls: with one finger moving while another lifts,
    // it gets touchesMoved with the first and then touchesEnded with the second.
    std::map<UITouchPhase, UITouchList> byPhase;
    for (auto& t : touches) {
      auto& rs = t->gestureRecognizers();
      if (std::find(rs.begin(), rs.end(), g) != rs.end()) byPhase[t->phase()].push_back(t);
    }
    for (auto& [phase, list] : byPhase) g->dropIgnoredTouches(list);
    if (auto it = byPhase.find(UITouchPhase::Began); it != byPhase.end() && !it->second.empty())
      g->touchesBegan(it->second, event);
    if (auto it = byPhase.find(UITouchPhase::Moved); it != byPhase.end() && !it->second.empty())
      g->touchesMoved(it->second, event);
    if (auto it = byPhase.find(UITouchPhase::Ended); it != byPhase.end() && !it->second.empty())
      g->touchesEnded(it->second, event);
    if (auto it = byPhase.find(UITouchPhase::Cancelled); it != byPhase.end())
      g->touchesCancelled(it->second, event);
  }

  // Then the touched views. A recognized gesture that cancels touches takes them from the view.
  std::vector<std::pair<UIViewRef, std::map<UITouchPhase, UITouchList>>> byView;
  for (auto& t : touches) {
    auto view = t->view();
    if (!view || t->isCancelledForView()) continue;
    UITouchPhase phase = t->phase();
    // Began is exempt, so a view sees a touch begin before it can see it cancelled. Later phases
    // are replaced: if a tap is recognized as the finger lifts, the view gets touchesCancelled
    // instead of touchesEnded. The flag set here makes later events skip the touch, so the view is
    // told once.
    for (auto& g : t->gestureRecognizers())
      if (g->hasRecognized() && g->cancelsTouchesInView() && phase != UITouchPhase::Began) {
        phase = UITouchPhase::Cancelled;
        t->setCancelledForView(true);
        break;
      }
    // A vector searched in order, not a map, so views are called in the order their touches were
    // met.
    auto it = std::find_if(byView.begin(), byView.end(), [&](auto& e) { return e.first == view; });
    if (it == byView.end()) {
      byView.push_back({view, {}});
      it = byView.end() - 1;
    }
    it->second[phase].push_back(t);
  }
  for (auto& [view, phases] : byView) {
    for (auto& [phase, list] : phases) {
      switch (phase) {
        case UITouchPhase::Began:
          view->touchesBegan(list, event);
          break;
        case UITouchPhase::Moved:
        case UITouchPhase::Stationary:
          view->touchesMoved(list, event);
          break;
        case UITouchPhase::Ended:
          view->touchesEnded(list, event);
          break;
        case UITouchPhase::Cancelled:
          view->touchesCancelled(list, event);
          break;
      }
    }
  }
  // Comes last, for disabled recognizers too, because the view pass above still asks each one
  // whether it has recognized.
  for (auto& g : recognizers) g->finishDelivery();
}

UIViewControllerRef UIWindow::rootViewController() const {
  LayerTreeLock lock;
  return root_;
}

void UIWindow::setRootViewController(const UIViewControllerRef& controller) {
  UIViewControllerRef old;
  {
    // The lock covers only the swap. Loading the controller's view and changing the hierarchy run
    // after it is released.
    LayerTreeLock lock;
    old = root_;
    if (old == controller) return;
    root_ = controller;
  }
  // Appearance follows the views entering and leaving this window.
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  if (controller) {
    auto view = controller->view();
    view->setFrame(bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Index 0 puts the root view beneath subviews the window already has.
    insertSubviewAtIndex(view, 0);
  }
}

void UIWindow::setHidden(bool hidden) {
  // The two directions mirror each other: a window is visible before its appearance calls when
  // shown, and still visible during them when hidden. Key status is given up before hiding. Asking
  // for the current state again posts nothing.
  if (isHidden() == hidden) return;
  if (!hidden) {
    UIApplication::sharedApplication().registerWindow(this);
    UIView::setHidden(false);
    setNeedsLayout();
    post(UIWindowDidBecomeVisibleNotification, this);
    UIViewController::propagateAppearance(this, true, false, false);
  } else {
    UIViewController::propagateAppearance(this, false, false, true);
    if (isKeyWindow()) resignKeyWindow();
    UIView::setHidden(true);
    post(UIWindowDidBecomeHiddenNotification, this);
  }
}

void UIWindow::makeKeyAndVisible() {
  setHidden(false);
  makeKeyWindow();
}

void UIWindow::makeKeyWindow() {
  auto& app = UIApplication::sharedApplication();
  auto old = app.keyWindow();
  if (old.get() == this) return;
  app.registerWindow(this);
  // The old window resigns first, which clears the application's key window, so its resign
  // notification comes before this window's become-key one.
  if (old) old->resignKeyWindow();
  app.setKeyWindow(this);
  post(UIWindowDidBecomeKeyNotification, this);
}

void UIWindow::resignKeyWindow() {
  auto& app = UIApplication::sharedApplication();
  // A window that is not key must not clear the key status of another.
  if (app.keyWindow().get() != this) return;
  app.setKeyWindow(nullptr);
  post(UIWindowDidResignKeyNotification, this);
}

bool UIWindow::isKeyWindow() const {
  return UIApplication::sharedApplication().keyWindow().get() == this;
}

UIWindowLevel UIWindow::windowLevel() const {
  LayerTreeLock lock;
  return level_;
}

void UIWindow::setWindowLevel(UIWindowLevel level) {
  LayerTreeLock lock;
  level_ = level;
}

Point UIWindow::convertPointFromScreen(const Point& p) const {
  return layer()->pointFromSuperlayer(p);
}

Point UIWindow::convertPointToScreen(const Point& p) const {
  return layer()->pointToSuperlayer(p);
}

Rect UIWindow::convertRectToScreen(const Rect& r) const {
  Point a = convertPointToScreen(r.origin);
  return Rect(a, r.size);
}

Rect UIWindow::convertRectFromScreen(const Rect& r) const {
  Point a = convertPointFromScreen(r.origin);
  return Rect(a, r.size);
}

UIResponderRef UIWindow::nextResponder() const {
  return UIApplication::shared();
}

UIViewRef UIWindow::hitTest(const Point& point, const UIEventRef& event) {
  auto hit = UIView::hitTest(point, event);
  // A hit on the window itself or on its root view counts as a miss, while a hit on a deeper view
  // stands. isViewLoaded is asked first so that hit testing does not load the root view.
  if (passesTouchesThrough_ && hit) {
    auto root = rootViewController();
    if (hit.get() == this || (root && root->isViewLoaded() && hit == root->view())) return nullptr;
  }
  return hit;
}

}  // namespace phone
