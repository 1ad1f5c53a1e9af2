/*
 * Builds one button per tab item and routes taps through a run-time target. A button's touch-up
 * sends the receiver its selector, the receiver reaches the bar through a weak reference, and the
 * bar finds the button's index and passes it to onSelect. A tap does not itself change the
 * selection; that takes a call to setSelectedIndex, which also recolours the titles.
 */
#include "platform/uikit/UITabBar.h"

#include "platform/runtime/Message.h"

namespace phone {

namespace {

// The platform's receiver of tab taps.
class UITabBarReceiver : public Object {
  VT_RUNTIME_CLASS_NAMED(UITabBarReceiver, Object, "_UITabBarReceiver")
 public:
  static void registerMethods(Class& cls) {
    cls.addMethod<&UITabBarReceiver::clicked>("_tabBarItemClicked:");
  }
  void clicked(const ObjectRef& sender) {
    // A sender of another type casts to null, which matches no button.
    if (auto bar = tabBar.lock()) bar->buttonTapped(dynamic_cast<const UITabBarButton*>(sender.get()));
  }
  // Weak because the bar owns the receiver; a strong reference would keep both alive for good.
  std::weak_ptr<UITabBar> tabBar;
};

}  // namespace

UITabBarButton::UITabBarButton(std::shared_ptr<UITabBarItem> item)
    : UIControl(Rect(0, 0, 80, 49)),
      item_(std::move(item)),
      label_(std::make_shared<UILabel>()),
      image_(std::make_shared<UIImageView>()) {
  label_->setText(item_->title);
  label_->setFont(UIFont::systemFontOfSize(10));
  label_->setTextAlignment(NSTextAlignment::Center);
  image_->setImage(item_->image);
  addSubview(image_);
  addSubview(label_);
}

void UITabBarButton::layoutSubviewsImpl() {
  Rect b = bounds();
  image_->setFrame(Rect((b.width() - 25) / 2, 5, 25, 25));
  label_->setFrame(Rect(0, 33, b.width(), 13));
}

UITabBar::UITabBar(const Rect& frame) : UIView(frame) {
  setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
}

void UITabBar::setItems(std::vector<std::shared_ptr<UITabBarItem>> items) {
  for (auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  items_ = std::move(items);
  // Made here and not in the constructor, because shared_from_this needs a shared_ptr that already
  // owns the bar. Later calls reuse it.
  if (!receiver_) {
    auto r = std::make_shared<UITabBarReceiver>();
    r->tabBar = std::static_pointer_cast<UITabBar>(shared_from_this());
    receiver_ = r;
  }
  for (auto& i : items_) {
    auto b = std::make_shared<UITabBarButton>(i);
    b->addTarget(receiver_, sel_registerName("_tabBarItemClicked:"), UIControlEventTouchUpInside);
    buttons_.push_back(b);
    addSubview(b);
  }
  // Applies the selection to the new buttons, pulled back if the list got shorter: index 4 becomes
  // 2 when three tabs remain, and 0 when none do.
  setSelectedIndex(std::min(selected_, items_.empty() ? 0 : items_.size() - 1));
  setNeedsLayout();
}

std::shared_ptr<UITabBarItem> UITabBar::selectedItem() const {
  return selected_ < items_.size() ? items_[selected_] : nullptr;
}

void UITabBar::setSelectedIndex(std::size_t index) {
  selected_ = index;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i]->setSelected(i == index);
    buttons_[i]->label()->setTextColor(i == index ? UIColor::systemBlueColor() : UIColor::systemGrayColor());
  }
}

void UITabBar::buttonTapped(const UITabBarButton* button) {
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i].get() == button) {
      if (onSelect) onSelect(i);
      return;
    }
}

void UITabBar::layoutSubviewsImpl() {
  Rect b = bounds();
  if (buttons_.empty()) return;
  double w = b.width() / buttons_.size();
  // The height stays 49 whatever the bar's own, so a taller bar keeps free space below its
  // buttons.
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setFrame(Rect(i * w, 0, w, 49));
}

}  // namespace phone
