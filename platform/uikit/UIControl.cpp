/*
 * Turns touches into control events and sends the registered actions for them. The touch handlers
 * update tracking, the inside flag and the highlight first, then call sendActionsForControlEvents,
 * which picks the matching records and passes each to sendAction. That goes through a run-time
 * message to sendActionImpl, which hands the action to the application with this control as
 * sender. Targets are held weakly, and the enabled, selected and highlighted flags are read and
 * written under the layer tree lock.
 */
#include "platform/uikit/UIControl.h"

#include <algorithm>

#include "platform/quartz/LayerTreeLock.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UITouch.h"

namespace phone {

namespace {
const Message<UIControl::SendActionSig> kSendAction("sendAction:to:forEvent:");
// Touches stay "inside" this far beyond the bounds, as on the phone platform.
constexpr double kTrackingMargin = 70;
}  // namespace

void UIControl::registerMethods(Class& cls) {
  cls.addMethod<&UIControl::sendActionImpl>("sendAction:to:forEvent:");
}

void UIControl::addTarget(const ObjectRef& target, SEL action, std::uint64_t controlEvents) {
  if (!action || !controlEvents) return;
  for (auto& a : actions_)
    if (a.action == action && a.hasTarget == bool(target) && a.target.lock() == target) {
      a.events |= controlEvents;
      return;
    }
  actions_.push_back(TargetAction{target, bool(target), action, controlEvents});
}

void UIControl::removeTarget(const Object* target, SEL action, std::uint64_t controlEvents) {
  // Just the given event bits are cleared, so a record registered for other events too stays.
  // Records left with no events are erased after the loop, when nothing is iterating over them.
  for (auto& a : actions_)
    if ((!target || a.target.lock().get() == target) && (!action || a.action == action))
      a.events &= ~controlEvents;
  std::erase_if(actions_, [](auto& a) { return a.events == 0; });
}

std::vector<ObjectRef> UIControl::allTargets() const {
  std::vector<ObjectRef> out;
  // Expired and null targets are left out, and a target with several actions is listed once.
  for (auto& a : actions_)
    if (auto t = a.target.lock(); t && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  return out;
}

std::vector<SEL> UIControl::actionsForTarget(const Object* target, std::uint64_t controlEvent) const {
  std::vector<SEL> out;
  for (auto& a : actions_)
    if (a.target.lock().get() == target && (a.events & controlEvent)) out.push_back(a.action);
  return out;
}

std::uint64_t UIControl::allControlEvents() const {
  std::uint64_t e = 0;
  for (auto& a : actions_) e |= a.events;
  return e;
}

void UIControl::sendActionsForControlEvents(std::uint64_t controlEvents, const UIEventRef& event) {
  // Iterates over a copy, because an action may add or remove targets on this control while it
  // runs.
  auto actions = actions_;
  for (auto& a : actions) {
    // A record is sent once per call even if several of its events are in the mask.
    if (!(a.events & controlEvents)) continue;
    auto target = a.target.lock();
    // A target that has gone away is skipped; sending null in its place would turn the action into
    // one for the responder chain.
    if (a.hasTarget && !target) continue;
    sendAction(a.action, target, event);
  }
}

void UIControl::sendAction(SEL action, const ObjectRef& target, const UIEventRef& event) {
  // Sending by message rather than by a direct call lets a replaced run-time method see the
  // action.
  kSendAction(this, action, target, event);
}

void UIControl::sendActionImpl(SEL action, const ObjectRef& target, const UIEventRef& event) {
  UIApplication::sharedApplication().sendAction(action, target, shared_from_this(), event);
}

// The setter's inner block releases the lock before setNeedsDisplay is called.
#define VT_CONTROL_FLAG(Getter, Setter, field) \
  bool UIControl::Getter() const {             \
    LayerTreeLock lock;                        \
    return field;                              \
  }                                            \
  void UIControl::Setter(bool value) {         \
    {                                          \
      LayerTreeLock lock;                      \
      field = value;                           \
    }                                          \
    setNeedsDisplay();                         \
  }
VT_CONTROL_FLAG(isEnabled, setEnabled, enabled_)
VT_CONTROL_FLAG(isSelected, setSelected, selected_)
VT_CONTROL_FLAG(isHighlighted, setHighlighted, highlighted_)
#undef VT_CONTROL_FLAG

std::uint64_t UIControl::state() const {
  // One lock covers all three reads, so the mask is a consistent combination. A disabled and
  // selected control gives Disabled and Selected together.
  LayerTreeLock lock;
  std::uint64_t s = UIControlStateNormal;
  if (highlighted_) s |= UIControlStateHighlighted;
  if (!enabled_) s |= UIControlStateDisabled;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

UIViewRef UIControl::hitTest(const Point& point, const UIEventRef& event) {
  // A disabled control hides its subviews from hit testing as well.
  if (!isEnabled()) return nullptr;
  return UIView::hitTest(point, event);
}

bool UIControl::touchIsInside(const UITouch& touch) const {
  Point p = touch.locationInView(this);
  Rect b = bounds();
  // For bounds of 100 by 40 at the origin, the accepted area runs from -70 to 170 across and from
  // -70 to 110 down.
  return Rect(b.minX() - kTrackingMargin, b.minY() - kTrackingMargin, b.width() + 2 * kTrackingMargin,
              b.height() + 2 * kTrackingMargin)
      .contains(p);
}

bool UIControl::beginTracking(const UITouch&, const UIEventRef&) {
  return true;
}
bool UIControl::continueTracking(const UITouch&, const UIEventRef&) {
  return true;
}
void UIControl::endTracking(const UITouch&, const UIEventRef&) {}
void UIControl::cancelTracking(const UIEventRef&) {}

void UIControl::touchesBegan(const UITouchList& touches, const UIEventRef& event) {
  if (touches.empty() || !isEnabled()) return;
  auto& touch = *touches.front();
  touchInside_ = true;
  // A subclass that returns false here gets no further tracking calls for this touch, but
  // highlighting and control events go on.
  tracking_ = beginTracking(touch, event);
  setHighlighted(true);
  std::uint64_t events = UIControlEventTouchDown;
  if (touch.tapCount() > 1) events |= UIControlEventTouchDownRepeat;
  sendActionsForControlEvents(events, event);
}

void UIControl::touchesMoved(const UITouchList& touches, const UIEventRef& event) {
  if (touches.empty() || !isEnabled()) return;
  auto& touch = *touches.front();
  bool inside = touchIsInside(touch);
  bool was = touchInside_;
  touchInside_ = inside;
  setHighlighted(inside);
  if (tracking_) tracking_ = continueTracking(touch, event);
  std::uint64_t events = inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
  // Enter and Exit are added just when the touch crosses the margin. Leaving sends DragOutside
  // with DragExit in one mask; the next move outside sends DragOutside alone.
  if (inside != was) events |= inside ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit;
  sendActionsForControlEvents(events, event);
}

void UIControl::touchesEnded(const UITouchList& touches, const UIEventRef& event) {
  if (touches.empty() || !isEnabled()) return;
  auto& touch = *touches.front();
  bool inside = touchIsInside(touch);
  // Set before endTracking, so an override can read isTouchInside for the final position. The
  // highlight is also cleared before the actions go out, so they see the control released.
  touchInside_ = inside;
  if (tracking_) endTracking(touch, event);
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside, event);
}

void UIControl::touchesCancelled(const UITouchList&, const UIEventRef& event) {
  // There is no enabled check here, so a control disabled during a touch still drops its tracking
  // and highlight when the touch is cancelled.
  if (tracking_) cancelTracking(event);
  tracking_ = false;
  touchInside_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(UIControlEventTouchCancel, event);
}

}  // namespace phone
