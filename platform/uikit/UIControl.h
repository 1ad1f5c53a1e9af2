#pragma once

#include <vector>

#include "platform/runtime/Selector.h"
#include "platform/uikit/UIView.h"

namespace phone {

// A view that turns touches into control events and sends target-actions for them. Targets are not
// retained; a null target sends the action up the responder chain. Actions have the signature
// void(), void(const ObjectRef& sender) or void(const ObjectRef& sender, const UIEventRef& event),
// chosen by the number of colons in the action's name.
//
// Run-time method (replaceable): "sendAction:to:forEvent:", through which every action is sent.
class UIControl : public UIView {
  VT_RUNTIME_CLASS(UIControl, UIView)
 public:
  using SendActionSig = void(SEL, const ObjectRef&, const UIEventRef&);
  static void registerMethods(Class& cls);

  using UIView::UIView;

  void addTarget(const ObjectRef& target, SEL action, std::uint64_t controlEvents);
  // A null target or action matches all.
  void removeTarget(const Object* target, SEL action, std::uint64_t controlEvents);
  std::vector<ObjectRef> allTargets() const;
  std::vector<SEL> actionsForTarget(const Object* target, std::uint64_t controlEvent) const;
  std::uint64_t allControlEvents() const;

  void sendActionsForControlEvents(std::uint64_t controlEvents, const UIEventRef& event = nullptr);
  void sendAction(SEL action, const ObjectRef& target, const UIEventRef& event);

  bool isEnabled() const;
  void setEnabled(bool enabled);
  bool isSelected() const;
  void setSelected(bool selected);
  bool isHighlighted() const;
  void setHighlighted(bool highlighted);
  std::uint64_t state() const;
  bool isTracking() const { return tracking_; }
  bool isTouchInside() const { return touchInside_; }

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesMoved(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;
  void touchesCancelled(const UITouchList& touches, const UIEventRef& event) override;
  UIViewRef hitTest(const Point& point, const UIEventRef& event) override;

 protected:
  virtual void sendActionImpl(SEL action, const ObjectRef& target, const UIEventRef& event);
  // Tracking, for subclasses: the touch's location decides values (slider) or the outcome (switch).
  virtual bool beginTracking(const UITouch& touch, const UIEventRef& event);
  virtual bool continueTracking(const UITouch& touch, const UIEventRef& event);
  virtual void endTracking(const UITouch& touch, const UIEventRef& event);
  virtual void cancelTracking(const UIEventRef& event);

 private:
  struct TargetAction {
    std::weak_ptr<Object> target;
    bool hasTarget;
    SEL action;
    std::uint64_t events;
  };
  bool touchIsInside(const UITouch& touch) const;

  std::vector<TargetAction> actions_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  bool touchInside_ = false;
};

}  // namespace phone
