/*
 * Runs the state machine shared by all gesture recognizers. Touches come in through the touches
 * methods, which keep the tracked list and its centroid; setState() then tells observers, sends
 * the actions and informs the recognizers that wait for this one. finishDelivery() must follow a
 * finished gesture, since it alone clears the tracking and brings the state back to possible.
 * Failure requirements can hold back a began or ended state in pending_ until the other
 * recognizers are done.
 */
#include "platform/uikit/UIGestureRecognizer.h"

#include <algorithm>

#include "platform/foundation/DispatchQueue.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIWindow.h"

namespace phone {

void UIGestureRecognizer::registerMethods(Class& cls) {
  cls.addProperty("state", [](const Object& o) {
    return Value(static_cast<std::int64_t>(static_cast<const UIGestureRecognizer&>(o).state()));
  });
}

UIGestureRecognizer::UIGestureRecognizer(ObjectRef target, SEL action) {
  if (target && action) addTarget(std::move(target), action);
}

UIGestureRecognizer::~UIGestureRecognizer() = default;

void UIGestureRecognizer::addTarget(ObjectRef target, SEL action) {
  if (!target || !action) return;
  // Targets are held weakly, so a recognizer does not keep its target alive. Adding the same pair
  // twice sends the action twice.
  targets_.emplace_back(target, action);
}

// A null target or a null action matches everything, so two nulls remove all the targets. Closures
// added with addAction() stay.
void UIGestureRecognizer::removeTarget(const Object* target, SEL action) {
  std::erase_if(targets_, [&](auto& t) {
    auto o = t.first.lock();
    return (!target || o.get() == target) && (!action || t.second == action);
  });
}

void UIGestureRecognizer::addAction(std::function<void(UIGestureRecognizer&)> action) {
  if (action) blocks_.push_back(std::move(action));
}

UIViewRef UIGestureRecognizer::view() const {
  return view_ ? std::static_pointer_cast<UIView>(view_->weak_from_this().lock()) : nullptr;
}

// The view is not retained, and view() dereferences the pointer, so it must be set to null before
// the view is destroyed.
void UIGestureRecognizer::setView(UIView* view) {
  view_ = view;
}

void UIGestureRecognizer::setEnabled(bool enabled) {
  enabled_ = enabled;
  // Disabling ends a running gesture at once: one that has begun is cancelled and its targets hear
  // of it, while one that only tracks touches fails without an action. finishDelivery() then
  // resets it.
  if (!enabled) {
    if (state_ == UIGestureRecognizerState::Began || state_ == UIGestureRecognizerState::Changed)
      setState(UIGestureRecognizerState::Cancelled);
    else if (state_ == UIGestureRecognizerState::Possible && !touches_.empty())
      setState(UIGestureRecognizerState::Failed);
    finishDelivery();
  }
}

void UIGestureRecognizer::requireGestureRecognizerToFail(const UIGestureRecognizerRef& other) {
  // Waiting for itself would never end. The links in both directions are weak, so two related
  // recognizers do not keep each other alive.
  if (!other || other.get() == this) return;
  mustFail_.push_back(other);
  other->dependents_.push_back(std::static_pointer_cast<UIGestureRecognizer>(shared_from_this()));
}

bool UIGestureRecognizer::mayStillRecognize() const {
  return state_ == UIGestureRecognizerState::Possible && (!touches_.empty() || waiting_);
}

// Called by a recognizer this one waits for. If that one recognized, the held outcome becomes a
// failure; if it failed, the outcome goes ahead once no other requirement may still recognize.
void UIGestureRecognizer::otherFinished(bool recognized) {
  if (!pending_) return;
  for (auto& w : mustFail_)
    if (auto o = w.lock(); o && o->mayStillRecognize() && !recognized) return;
  auto next = recognized ? UIGestureRecognizerState::Failed : *pending_;
  // Cleared before setState(), whose actions may lead back here; a nested call then finds nothing
  // left to decide.
  pending_.reset();
  setState(next);
  finishDelivery();
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
  // Changed may repeat, as each move of a continuous gesture reports again; repeating another
  // state does nothing.
  if (state == state_ && state != UIGestureRecognizerState::Changed) return;
  if (state_ == UIGestureRecognizerState::Possible &&
      (state == UIGestureRecognizerState::Began || state == UIGestureRecognizerState::Ended)) {
    // Example: a single tap that requires a double tap to fail. When the finger lifts, the single
    // tap asks for ended while the double tap still waits for more touches, so ended goes to
    // pending_ and the state stays possible. When the double tap fails, otherFinished(false) sets
    // ended for real and the action is sent.
    for (auto& w : mustFail_)
      if (auto o = w.lock(); o && o->mayStillRecognize()) {
        pending_ = state;  // decided when the other one is done
        return;
      }
  }
  if (state == UIGestureRecognizerState::Failed || state == UIGestureRecognizerState::Cancelled)
    pending_.reset();
  willChangeValueForKey(*this, "state");
  // Set before the dependents are told, because they ask mayStillRecognize() and must no longer
  // find this recognizer possible.
  state_ = state;
  didChangeValueForKey(*this, "state");
  if (state == UIGestureRecognizerState::Began || state == UIGestureRecognizerState::Changed ||
      state == UIGestureRecognizerState::Ended || state == UIGestureRecognizerState::Cancelled)
    sendActions();
  if (state == UIGestureRecognizerState::Failed || state == UIGestureRecognizerState::Began ||
      state == UIGestureRecognizerState::Ended) {
    waiting_ = false;
    // A copy, since a dependent's actions may add new requirements and so change the list during
    // the loop.
    auto dependents = dependents_;
    for (auto& w : dependents)
      if (auto d = w.lock()) d->otherFinished(state != UIGestureRecognizerState::Failed);
  }
}

void UIGestureRecognizer::sendActions() {
  // The strong reference keeps the recognizer alive if an action releases it, and the copied lists
  // let actions add or remove targets during the loop.
  auto self = std::static_pointer_cast<UIGestureRecognizer>(shared_from_this());
  auto targets = targets_;
  auto blocks = blocks_;
  for (auto& [weak, action] : targets) {
    auto target = weak.lock();
    if (!target) continue;
    if (action->argumentCount == 0)
      send<void()>(target.get(), action);
    else
      send<void(const ObjectRef&)>(target.get(), action, ObjectRef(self));
  }
  for (auto& b : blocks) b(*self);
}

bool UIGestureRecognizer::hasRecognized() const {
  return state_ == UIGestureRecognizerState::Began || state_ == UIGestureRecognizerState::Changed ||
         state_ == UIGestureRecognizerState::Ended;
}

void UIGestureRecognizer::dropIgnoredTouches(UITouchList& touches) {
  // Removes ignored touches from the delivery. Once such a touch lifts, its raw pointer is
  // forgotten as well, or a later touch at the same address would be ignored.
  std::erase_if(touches, [&](const UITouchRef& t) {
    auto it = std::find(ignored_.begin(), ignored_.end(), t.get());
    if (it == ignored_.end()) return false;
    if (t->phase() == UITouchPhase::Ended || t->phase() == UITouchPhase::Cancelled) ignored_.erase(it);
    return true;
  });
}

void UIGestureRecognizer::finishDelivery() {
  if (state_ == UIGestureRecognizerState::Ended || state_ == UIGestureRecognizerState::Cancelled ||
      state_ == UIGestureRecognizerState::Failed) {
    // The fingers still down belong to the finished gesture: a new one needs new touches.
    for (auto& t : touches_)
      if (t->phase() != UITouchPhase::Ended && t->phase() != UITouchPhase::Cancelled)
        ignored_.push_back(t.get());
    touches_.clear();
    waiting_ = false;
    reset();
    // Makes work scheduled with afterDelay() for the finished gesture stale, so that it does not
    // act on the next one.
    ++generation_;
    setState(UIGestureRecognizerState::Possible);
  }
}

void UIGestureRecognizer::reset() {}

void UIGestureRecognizer::track(const UITouchList& touches) {
  for (auto& t : touches)
    if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) touches_.push_back(t);
  if (!touches_.empty()) lastLocation_ = locationInView(nullptr);
}

void UIGestureRecognizer::untrack(const UITouchList& touches) {
  // Taken before the touches are removed, so that locationInView() can still give the last
  // centroid when no finger is left.
  if (!touches_.empty()) lastLocation_ = locationInView(nullptr);
  for (auto& t : touches) std::erase(touches_, t);
}

Point UIGestureRecognizer::locationInView(const UIView* view) const {
  // Works in window coordinates and converts last. Two touches at (10, 20) and (30, 40) give (20,
  // 30); with no touches the remembered centroid is used. Without a window to convert from, the
  // point comes back in window coordinates.
  Point p = lastLocation_;
  UIWindowRef window;
  if (!touches_.empty()) {
    double x = 0, y = 0;
    for (auto& t : touches_) {
      Point q = t->locationInWindow();
      x += q.x;
      y += q.y;
      if (!window) window = t->window();
    }
    p = Point{x / touches_.size(), y / touches_.size()};
  }
  if (!window && view_) window = view_->window();
  if (!view || !window || view == window.get()) return p;
  return view->convertPointFromView(p, window.get());
}

bool UIGestureRecognizer::tracksAny(const UITouchList& touches) const {
  for (auto& t : touches)
    if (std::find(touches_.begin(), touches_.end(), t) != touches_.end()) return true;
  return false;
}

UIWindowRef UIGestureRecognizer::touchWindow() const {
  for (auto& t : touches_)
    if (auto w = t->window()) return w;
  return view_ ? view_->window() : nullptr;
}

Point UIGestureRecognizer::locationOfTouch(std::size_t index, const UIView* view) const {
  // An index out of range gives the zero point.
  if (index >= touches_.size()) return Point{};
  return touches_[index]->locationInView(view);
}

void UIGestureRecognizer::touchesBegan(const UITouchList& touches, const UIEventRef&) {
  track(touches);
}

void UIGestureRecognizer::touchesMoved(const UITouchList&, const UIEventRef&) {
  if (!touches_.empty()) lastLocation_ = locationInView(nullptr);
}

void UIGestureRecognizer::touchesEnded(const UITouchList& touches, const UIEventRef&) {
  untrack(touches);
}

void UIGestureRecognizer::touchesCancelled(const UITouchList& touches, const UIEventRef&) {
  // One cancelled touch ends the whole gesture, even if other fingers are still tracked;
  // finishDelivery() then puts those on the ignored list.
  untrack(touches);
  if (state_ == UIGestureRecognizerState::Began || state_ == UIGestureRecognizerState::Changed)
    setState(UIGestureRecognizerState::Cancelled);
  else if (state_ == UIGestureRecognizerState::Possible)
    setState(UIGestureRecognizerState::Failed);
}

void UIGestureRecognizer::ignoreTouch(const UITouchRef& touch, const UIEventRef&) {
  untrack({touch});
}

void UIGestureRecognizer::afterDelay(double seconds, std::function<void()> work) {
  // The weak reference lets the recognizer go before the delay is over; the generation number
  // tells whether it was reset in the meantime. In both cases the work is dropped.
  std::weak_ptr<UIGestureRecognizer> weak = std::static_pointer_cast<UIGestureRecognizer>(shared_from_this());
  std::uint64_t gen = generation_;
  DispatchQueue::main().after(seconds, [weak, gen, work = std::move(work)] {
    auto self = weak.lock();
    if (self && self->generation_ == gen) work();
  });
}

bool UIGestureRecognizer::touchIsOnControl(const UITouch& touch) const {
  // Climbs from the touched view and stops below the recognizer's own view, so a recognizer
  // attached to a control does not count that control.
  for (auto v = touch.view(); v && v.get() != view_; v = v->superview())
    if (std::dynamic_pointer_cast<UIControl>(v)) return true;
  return false;
}

}  // namespace phone
