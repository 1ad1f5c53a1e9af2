/*
 * Creates bar items from a title, an image or a custom view, and turns a tap into an action sent
 * through the application. Target and action are set by the run-time messages "setTarget:" and
 * "setAction:", which reach the Impl methods registered here. performAction later hands the stored
 * pair to UIApplication::sendAction.
 */
#include "platform/uikit/UIBarButtonItem.h"

#include "platform/runtime/Message.h"
#include "platform/uikit/UIApplication.h"

namespace phone {

namespace {
const Message<UIBarButtonItem::SetTargetSig> kSetTarget("setTarget:");
const Message<UIBarButtonItem::SetActionSig> kSetAction("setAction:");
}  // namespace

void UIBarButtonItem::registerMethods(Class& cls) {
  cls.addMethod<&UIBarButtonItem::setTargetImpl>("setTarget:");
  cls.addMethod<&UIBarButtonItem::setActionImpl>("setAction:");
}

UIBarButtonItemRef UIBarButtonItem::itemWithTitle(std::string title, UIBarButtonItemStyle style,
                                                  const ObjectRef& target, SEL action) {
  auto item = std::make_shared<UIBarButtonItem>();
  item->title_ = std::move(title);
  item->style_ = style;
  // Uses the setters rather than the fields, so a replaced setter message sees the initial values
  // too.
  item->setTarget(target);
  item->setAction(action);
  return item;
}

UIBarButtonItemRef UIBarButtonItem::itemWithImage(UIImageRef image, UIBarButtonItemStyle style,
                                                  const ObjectRef& target, SEL action) {
  auto item = std::make_shared<UIBarButtonItem>();
  item->image_ = std::move(image);
  item->style_ = style;
  item->setTarget(target);
  item->setAction(action);
  return item;
}

UIBarButtonItemRef UIBarButtonItem::itemWithCustomView(const UIViewRef& view) {
  auto item = std::make_shared<UIBarButtonItem>();
  // No action is set here, so performAction returns false for such an item until it is given one.
  item->customView_ = view;
  return item;
}

void UIBarButtonItem::setTarget(const ObjectRef& target) {
  kSetTarget(this, target);
}

void UIBarButtonItem::setAction(SEL action) {
  kSetAction(this, action);
}

void UIBarButtonItem::setTargetImpl(const ObjectRef& target) {
  target_ = target;
}

void UIBarButtonItem::setActionImpl(SEL action) {
  action_ = action;
}

bool UIBarButtonItem::performAction(const UIEventRef& event) {
  if (!enabled_ || !action_) return false;
  // The item itself goes along as the sender. A null target makes sendAction search the responder
  // chain, and its result tells whether anyone received the action.
  return UIApplication::sharedApplication().sendAction(action_, target(), shared_from_this(), event);
}

}  // namespace phone
