/*
 * Keeps titles, colours and images in maps keyed by control state and copies the entries for the
 * current state into a label and an image view. The setters hold the layer tree lock just for the
 * map write, then call refresh, which reads back through the locking getters, and ask for layout.
 * Layout calls refresh again, so a state changed since the last setter is picked up before the
 * image and title are measured and centred.
 */
#include "platform/uikit/UIButton.h"

#include <algorithm>

#include "platform/quartz/LayerTreeLock.h"

namespace phone {

namespace {
// The whole state mask is the key, so Highlighted and Selected together match an entry stored for
// that exact combination or else the Normal one. An entry stored as empty or null still counts as
// found and stops the fallback.
template <class M>
auto forState(const M& m, std::uint64_t state) -> typename M::mapped_type {
  if (auto it = m.find(state); it != m.end()) return it->second;
  if (auto it = m.find(UIControlStateNormal); it != m.end()) return it->second;
  return {};
}
}  // namespace

UIButton::UIButton(const Rect& frame, UIButtonType type)
    : UIControl(frame),
      type_(type),
      titleLabel_(std::make_shared<UILabel>()),
      imageView_(std::make_shared<UIImageView>()) {
  titleLabel_->setTextAlignment(NSTextAlignment::Center);
  titleLabel_->setFont(UIFont::systemFontOfSize(UIFont::systemFontSize()));
  addSubview(imageView_);
  addSubview(titleLabel_);
  setOpaque(false);
  refresh();
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  return std::make_shared<UIButton>(Rect(), type);
}

void UIButton::setTitle(std::string title, std::uint64_t state) {
  {
    LayerTreeLock lock;
    titles_[state] = std::move(title);
  }
  refresh();
  setNeedsLayout();
}

std::string UIButton::titleForState(std::uint64_t state) const {
  LayerTreeLock lock;
  return forState(titles_, state);
}

std::string UIButton::currentTitle() const {
  return titleForState(state());
}

void UIButton::setTitleColor(UIColorRef color, std::uint64_t state) {
  {
    LayerTreeLock lock;
    colors_[state] = std::move(color);
  }
  refresh();
  setNeedsLayout();
}

UIColorRef UIButton::titleColorForState(std::uint64_t state) const {
  LayerTreeLock lock;
  auto c = forState(colors_, state);
  // A null colour, stored or absent, ends up at the type's default.
  if (c) return c;
  return type_ == UIButtonType::System ? tintColor() : UIColor::whiteColor();
}

void UIButton::setImage(UIImageRef image, std::uint64_t state) {
  {
    LayerTreeLock lock;
    images_[state] = std::move(image);
  }
  refresh();
  setNeedsLayout();
}

UIImageRef UIButton::imageForState(std::uint64_t state) const {
  LayerTreeLock lock;
  return forState(images_, state);
}

void UIButton::refresh() {
  std::uint64_t s = state();
  titleLabel_->setText(titleForState(s));
  titleLabel_->setTextColor(titleColorForState(s));
  imageView_->setImage(imageForState(s));
}

void UIButton::layoutSubviewsImpl() {
  refresh();
  Rect b = bounds();
  Size image = imageView_->image() ? imageView_->image()->size() : Size{};
  Size title = titleLabel_->text().empty()
                   ? Size{}
                   : titleLabel_->sizeThatFits(Size{b.width() - image.width, b.height()});
  title.width = std::min(title.width, std::max(0.0, b.width() - image.width));
  // Image and title are centred as one block: in a width of 100, an image of 20 and a title of 50
  // leave 30, so the image starts at 15 and the title at 35.
  double x = b.minX() + (b.width() - image.width - title.width) / 2;
  imageView_->setFrame(Rect(x, b.minY() + (b.height() - image.height) / 2, image.width, image.height));
  titleLabel_->setFrame(
      Rect(x + image.width, b.minY() + (b.height() - title.height) / 2, title.width, title.height));
}

Size UIButton::sizeThatFits(const Size&) const {
  Size image = imageView_->image() ? imageView_->image()->size() : Size{};
  Size title = titleLabel_->text().empty() ? Size{} : titleLabel_->sizeThatFits(Size{0, 0});
  // The offered size is ignored. A 20 by 20 image with a 50 by 18 title gives 86 by 30.
  return Size{image.width + title.width + 16, std::max({image.height, title.height, 30.0})};
}

}  // namespace phone
