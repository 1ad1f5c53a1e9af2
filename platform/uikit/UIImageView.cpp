/*
 * Chooses between a normal and a highlighted image and hands the choice to the layer. Every setter
 * stores its value under LayerTreeLock, releases it and calls updateContents(), which picks the
 * image again from all three fields. The size methods follow the normal image, whatever is shown.
 */
#include "platform/uikit/UIImageView.h"

#include "platform/quartz/LayerTreeLock.h"

namespace phone {

UIImageView::UIImageView(const Rect& frame) : UIView(frame) {
  setUserInteractionEnabled(false);
}

// The frame takes its size from the image before the body moves the image away.
UIImageView::UIImageView(UIImageRef image) : UIImageView(Rect(Point{}, image ? image->size() : Size{})) {
  setImage(std::move(image));
}

UIImageRef UIImageView::image() const {
  LayerTreeLock lock;
  return image_;
}

void UIImageView::setImage(UIImageRef image) {
  {
    LayerTreeLock lock;
    image_ = std::move(image);
  }
  updateContents();
}

UIImageRef UIImageView::highlightedImage() const {
  LayerTreeLock lock;
  return highlightedImage_;
}

void UIImageView::setHighlightedImage(UIImageRef image) {
  {
    LayerTreeLock lock;
    highlightedImage_ = std::move(image);
  }
  updateContents();
}

bool UIImageView::isHighlighted() const {
  LayerTreeLock lock;
  return highlighted_;
}

void UIImageView::setHighlighted(bool highlighted) {
  {
    LayerTreeLock lock;
    highlighted_ = highlighted;
  }
  updateContents();
}

void UIImageView::updateContents() {
  UIImageRef shown;
  {
    LayerTreeLock lock;
    // Without a highlighted image, a highlighted view keeps showing the normal one.
    shown = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
  }
  layer()->setContentsScale(shown ? shown->scale() : 1);
  layer()->setContents(shown ? shown->CGImage() : nullptr);
}

Size UIImageView::sizeThatFits(const Size&) const {
  auto i = image();
  return i ? i->size() : Size{};
}

Size UIImageView::intrinsicContentSize() const {
  auto i = image();
  // Here -1 stands for no intrinsic size, unlike the zero size that sizeThatFits() gives without
  // an image.
  return i ? i->size() : Size{-1, -1};
}

}  // namespace phone
