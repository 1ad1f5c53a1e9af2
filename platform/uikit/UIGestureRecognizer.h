#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/runtime/Selector.h"
#include "platform/uikit/UIKitTypes.h"
#include "platform/uikit/UIResponder.h"

namespace phone {

// Turns the touches of its view (and the view's subviews) into a gesture. Discrete gestures (tap, swipe)
// go from possible straight to ended; continuous ones (pan, pinch, rotation, long press) go through began
// and changed. "state" is key-value observable: observers see every change, including the return to
// possible after the gesture ended, failed or was cancelled. Actions are sent to the targets on began,
// changed, ended and cancelled, with the signature void() or void(const ObjectRef& recognizer).
class UIGestureRecognizer : public Object {
  VT_RUNTIME_CLASS(UIGestureRecognizer, Object)
 public:
  static void registerMethods(Class& cls);

  UIGestureRecognizer() = default;
  UIGestureRecognizer(ObjectRef target, SEL action);
  ~UIGestureRecognizer() override;

  void addTarget(ObjectRef target, SEL action);
  void removeTarget(const Object* target, SEL action);
  // A closure action (a convenience for hosts written in C++).
  void addAction(std::function<void(UIGestureRecognizer&)> action);

  UIGestureRecognizerState state() const { return state_; }
  UIViewRef view() const;
  UIView* viewUnretained() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // The centroid of the touches it tracks (the last one after they lifted), in `view`'s coordinates;
  // a null view means the window.
  Point locationInView(const UIView* view) const;
  std::size_t numberOfTouches() const { return touches_.size(); }
  Point locationOfTouch(std::size_t index, const UIView* view) const;
  // This recognizer does not recognize while `other` may still recognize the same touches: its outcome
  // waits until `other` failed (then it goes ahead) or recognized (then it fails).
  void requireGestureRecognizerToFail(const UIGestureRecognizerRef& other);

  // Touch intake, called by the window for the touches that carry this recognizer.
  virtual void touchesBegan(const UITouchList& touches, const UIEventRef& event);
  virtual void touchesMoved(const UITouchList& touches, const UIEventRef& event);
  virtual void touchesEnded(const UITouchList& touches, const UIEventRef& event);
  virtual void touchesCancelled(const UITouchList& touches, const UIEventRef& event);
  virtual void ignoreTouch(const UITouchRef& touch, const UIEventRef& event);
  // Back to possible after a gesture; subclasses clear their tracking.
  virtual void reset();

  // Internal: attachment to a view, and the end of a delivery (a finished gesture resets).
  void setView(UIView* view);
  void finishDelivery();
  bool hasRecognized() const;
  // Drops the touches a finished gesture no longer looks at (until they lift); lifted ones are forgotten.
  void dropIgnoredTouches(UITouchList& touches);

 protected:
  // Moves to `state`, tells observers and sends the actions.
  void setState(UIGestureRecognizerState state);
  void track(const UITouchList& touches);
  void untrack(const UITouchList& touches);
  const std::vector<UITouchRef>& trackedTouches() const { return touches_; }
  // Whether any of `touches` is one this recognizer follows (a reset in mid-delivery forgets them).
  bool tracksAny(const UITouchList& touches) const;
  // The window of the tracked touches, or of the view.
  UIWindowRef touchWindow() const;
  // A recognizer that has no touches but still waits for more (a tap waiting for the next tap).
  void setWaitingForMoreTouches(bool waiting) { waiting_ = waiting; }
  // Runs `work` on the main queue after `seconds` unless the recognizer was reset meanwhile.
  void afterDelay(double seconds, std::function<void()> work);
  // Whether the touch went to a control inside this recognizer's view: single taps leave those alone.
  bool touchIsOnControl(const UITouch& touch) const;

 private:
  void sendActions();

  UIGestureRecognizerState state_ = UIGestureRecognizerState::Possible;
  UIView* view_ = nullptr;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  std::string name_;
  std::vector<std::pair<std::weak_ptr<Object>, SEL>> targets_;
  std::vector<std::function<void(UIGestureRecognizer&)>> blocks_;
  std::vector<UITouchRef> touches_;
  Point lastLocation_;
  std::vector<std::weak_ptr<UIGestureRecognizer>> mustFail_;
  std::vector<UITouch*> ignored_;
  std::vector<std::weak_ptr<UIGestureRecognizer>> dependents_;
  std::optional<UIGestureRecognizerState> pending_;
  bool waiting_ = false;
  bool mayStillRecognize() const;
  void otherFinished(bool recognized);
  std::uint64_t generation_ = 0;
};

}  // namespace phone
