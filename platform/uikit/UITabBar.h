#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

namespace phone {

// One tab's button: its item's image above its title.
class UITabBarButton : public UIControl {
  VT_RUNTIME_CLASS(UITabBarButton, UIControl)
 public:
  explicit UITabBarButton(std::shared_ptr<UITabBarItem> item);
  const std::shared_ptr<UITabBarItem>& item() const { return item_; }
  const std::shared_ptr<UILabel>& label() const { return label_; }

 protected:
  void layoutSubviewsImpl() override;

 private:
  std::shared_ptr<UITabBarItem> item_;
  std::shared_ptr<UILabel> label_;
  std::shared_ptr<UIImageView> image_;
};

// The bar of tabs at the bottom of a tab bar controller.
class UITabBar : public UIView {
  VT_RUNTIME_CLASS(UITabBar, UIView)
 public:
  static constexpr double kHeight = 83;
  explicit UITabBar(const Rect& frame = Rect());

  void setItems(std::vector<std::shared_ptr<UITabBarItem>> items);
  const std::vector<std::shared_ptr<UITabBarItem>>& items() const { return items_; }
  std::shared_ptr<UITabBarItem> selectedItem() const;
  void setSelectedIndex(std::size_t index);
  std::vector<std::shared_ptr<UITabBarButton>> buttons() const { return buttons_; }
  // Called with the index of a tapped tab.
  std::function<void(std::size_t)> onSelect;
  // Internal: a tab button was tapped.
  void buttonTapped(const UITabBarButton* button);

 protected:
  void layoutSubviewsImpl() override;

 private:
  std::vector<std::shared_ptr<UITabBarItem>> items_;
  std::vector<std::shared_ptr<UITabBarButton>> buttons_;
  std::size_t selected_ = 0;
  ObjectRef receiver_;
};

}  // namespace phone
