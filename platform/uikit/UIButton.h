/*
 * Declares a button whose appearance is looked up by control state and shown by two subviews it
 * shares with callers. The per-state maps are the source of what is shown, and refresh overwrites
 * the subviews' text, text colour and image from them. A text set directly on the label therefore
 * lasts until the next refresh.
 */
#pragma once

#include <map>
#include <string>

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

namespace phone {

enum class UIButtonType : std::int64_t {
  Custom = 0,
  System = 1,
  DetailDisclosure = 2,
  ContactAdd = 5,
  Close = 7
};

// A control with a title label and an image; titles, colours and images per control state.
class UIButton : public UIControl {
  VT_RUNTIME_CLASS(UIButton, UIControl)
 public:
  explicit UIButton(const Rect& frame = Rect(), UIButtonType type = UIButtonType::System);
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

  UIButtonType buttonType() const { return type_; }
  void setTitle(std::string title, std::uint64_t state = UIControlStateNormal);
  std::string titleForState(std::uint64_t state) const;
  std::string currentTitle() const;
  void setTitleColor(UIColorRef color, std::uint64_t state = UIControlStateNormal);
  // Falls back to the Normal colour, then to the tint colour for System buttons and white for the
  // other types.
  UIColorRef titleColorForState(std::uint64_t state) const;
  void setImage(UIImageRef image, std::uint64_t state = UIControlStateNormal);
  UIImageRef imageForState(std::uint64_t state) const;

  const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }

  Size sizeThatFits(const Size& size) const override;

 protected:
  void layoutSubviewsImpl() override;

 private:
  // Must run after a change to the maps for the subviews to show it.
  void refresh();
  UIButtonType type_;
  std::map<std::uint64_t, std::string> titles_;
  std::map<std::uint64_t, UIColorRef> colors_;
  std::map<std::uint64_t, UIImageRef> images_;
  std::shared_ptr<UILabel> titleLabel_;
  std::shared_ptr<UIImageView> imageView_;
};

}  // namespace phone
