#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"

namespace phone {

// The button a bar shows for a bar-button item. Tapping it sends the platform's own action to the item,
// which then sends the item's action to its target.
class UIBarButtonItemButton : public UIControl {
  VT_RUNTIME_CLASS_NAMED(UIBarButtonItemButton, UIControl, "_UIButtonBarButton")
 public:
  explicit UIBarButtonItemButton(UIBarButtonItemRef item);
  const UIBarButtonItemRef& item() const { return item_; }
  const std::shared_ptr<UILabel>& label() const { return label_; }

 protected:
  void layoutSubviewsImpl() override;

 private:
  UIBarButtonItemRef item_;
  std::shared_ptr<UILabel> label_;
  ObjectRef senderKeepAlive_;
};

// The bar at the top of a navigation controller: the top item's title, its bar buttons and a back button.
class UINavigationBar : public UIView {
  VT_RUNTIME_CLASS(UINavigationBar, UIView)
 public:
  static constexpr double kHeight = 44;
  explicit UINavigationBar(const Rect& frame = Rect());

  // Shows `item`; `backTitle` non-empty adds a back button that calls `onBack`.
  void showItem(const std::shared_ptr<UINavigationItem>& item, const std::string& backTitle,
                std::function<void()> onBack);
  const std::shared_ptr<UILabel>& titleLabel() const { return title_; }
  std::vector<std::shared_ptr<UIBarButtonItemButton>> buttons() const { return buttons_; }

 protected:
  void layoutSubviewsImpl() override;

 private:
  std::shared_ptr<UILabel> title_;
  std::vector<std::shared_ptr<UIBarButtonItemButton>> buttons_;
  std::vector<bool> leftSide_;
  UIBarButtonItemRef backItem_;
  ObjectRef backTarget_;
};

}  // namespace phone
