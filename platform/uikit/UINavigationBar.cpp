/*
 * Builds the navigation bar's buttons and places them around a centred title. showItem throws away
 * the old buttons, makes new ones for the back title and the item's left and right lists, and lays
 * them out at once. A tap travels from the button to its private sender, then to the bar-button
 * item, and on to that item's target; for the back button that target is a small object running a
 * closure. buttons_ and leftSide_ run in parallel, one flag per button.
 */
#include "platform/uikit/UINavigationBar.h"

#include "platform/runtime/Message.h"
#include "platform/uikit/UIBarButtonItem.h"

namespace phone {

namespace {

// The private receiver of bar-button taps: runs a closure (the back button).
class UINavigationBarBackTarget : public Object {
  VT_RUNTIME_CLASS_NAMED(UINavigationBarBackTarget, Object, "_UINavigationBarBackTarget")
 public:
  static void registerMethods(Class& cls) { cls.addMethod<&UINavigationBarBackTarget::back>("_back:"); }
  void back(const ObjectRef&) {
    // An empty closure is allowed; the tap then does nothing.
    if (onBack) onBack();
  }
  std::function<void()> onBack;
};

// The item's own receiver of its button's taps.
class UIBarButtonItemSender : public Object {
  VT_RUNTIME_CLASS_NAMED(UIBarButtonItemSender, Object, "_UIBarButtonItemSender")
 public:
  static void registerMethods(Class& cls) {
    cls.addMethod<&UIBarButtonItemSender::sendActionWithEvent>("_sendAction:withEvent:");
  }
  void sendActionWithEvent(const ObjectRef&, const UIEventRef& event) {
    // The sender holds the item weakly, so it does not extend the item's life, and a tap arriving
    // after the item is gone is dropped.
    if (auto i = item.lock()) i->performAction(event);
  }
  std::weak_ptr<UIBarButtonItem> item;
};

}  // namespace

// The item must not be null, since its title is read straight away. The parameter has been moved
// from by then, so the body uses item_ throughout.
UIBarButtonItemButton::UIBarButtonItemButton(UIBarButtonItemRef item)
    : UIControl(Rect(0, 0, 60, 44)), item_(std::move(item)), label_(std::make_shared<UILabel>()) {
  label_->setText(item_->title());
  label_->setTextColor(UIColor::systemBlueColor());
  label_->setTextAlignment(NSTextAlignment::Center);
  addSubview(label_);
  // Added after the label, so the custom view lies above it; layout gives both the full bounds.
  if (item_->customView()) addSubview(item_->customView());
  auto sender = std::make_shared<UIBarButtonItemSender>();
  sender->item = item_;
  // Targets are not retained: the button keeps its sender.
  addTarget(sender, sel_registerName("_sendAction:withEvent:"), UIControlEventTouchUpInside);
  senderKeepAlive_ = sender;
}

void UIBarButtonItemButton::layoutSubviewsImpl() {
  label_->setFrame(bounds());
  if (auto v = item_->customView()) v->setFrame(bounds());
}

UINavigationBar::UINavigationBar(const Rect& frame) : UIView(frame), title_(std::make_shared<UILabel>()) {
  setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
  title_->setTextAlignment(NSTextAlignment::Center);
  title_->setFont(UIFont::boldSystemFontOfSize(17));
  addSubview(title_);
}

void UINavigationBar::showItem(const std::shared_ptr<UINavigationItem>& item, const std::string& backTitle,
                               std::function<void()> onBack) {
  for (auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  leftSide_.clear();
  title_->setText(item ? item->title : std::string());
  if (!backTitle.empty()) {
    auto target = std::make_shared<UINavigationBarBackTarget>();
    target->onBack = std::move(onBack);
    backItem_ = UIBarButtonItem::itemWithTitle("< " + backTitle, UIBarButtonItemStyle::Plain, target,
                                               sel_registerName("_back:"));
    // Held by the bar so that the closure's receiver outlives this call. It stays until the next
    // back button replaces it.
    backTarget_ = target;
    auto b = std::make_shared<UIBarButtonItemButton>(backItem_);
    // The back button goes in before the item's own left buttons, which makes it the leftmost one.
    buttons_.push_back(b);
    leftSide_.push_back(true);
  }
  if (item) {
    for (auto& i : item->leftBarButtonItems) {
      buttons_.push_back(std::make_shared<UIBarButtonItemButton>(i));
      leftSide_.push_back(true);
    }
    for (auto& i : item->rightBarButtonItems) {
      buttons_.push_back(std::make_shared<UIBarButtonItemButton>(i));
      leftSide_.push_back(false);
    }
  }
  for (auto& b : buttons_) addSubview(b);
  setNeedsLayout();
  layoutIfNeeded();
}

// Left buttons fill inwards from 8 points in, right ones likewise from the other side, so the
// first right item ends up outermost. Each is its label's width plus 16, but at least 44. In a bar
// 390 wide, a left label of 30 gives a button 46 wide from 8 to 54, and a right label of 20 gives
// one 44 wide starting at 338.
void UINavigationBar::layoutSubviewsImpl() {
  Rect b = bounds();
  double left = 8, right = b.width() - 8;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    double w = std::max(44.0, buttons_[i]->label()->sizeThatFits(Size{0, 0}).width + 16);
    if (leftSide_[i]) {
      buttons_[i]->setFrame(Rect(left, 0, w, b.height()));
      left += w;
    } else {
      right -= w;
      buttons_[i]->setFrame(Rect(right, 0, w, b.height()));
    }
  }
  // The wider side is reserved on both sides to keep the title centred. With 54 used on the left
  // and 52 on the right, the title starts at 54 and is 390 - 108 = 282 wide; it shrinks to zero
  // when the buttons leave no room.
  double side = std::max(left, b.width() - right);
  title_->setFrame(Rect(side, 0, std::max(0.0, b.width() - 2 * side), b.height()));
}

}  // namespace phone
