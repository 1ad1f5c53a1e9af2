/*
 * Declares a view whose contents depend on two images and a highlight flag, with setters that
 * refresh the layer.
 */
#pragma once

#include "platform/graphics/UIImage.h"
#include "platform/uikit/UIView.h"

namespace phone {

// Shows an image as its layer's contents. Ignores touches unless told otherwise.
class UIImageView : public UIView {
  VT_RUNTIME_CLASS(UIImageView, UIView)
 public:
  explicit UIImageView(const Rect& frame = Rect());
  explicit UIImageView(UIImageRef image);

  UIImageRef image() const;
  void setImage(UIImageRef image);
  UIImageRef highlightedImage() const;
  void setHighlightedImage(UIImageRef image);
  bool isHighlighted() const;
  void setHighlighted(bool highlighted);

  // Ignores the proposed size and returns the image's own.
  Size sizeThatFits(const Size& size) const override;
  Size intrinsicContentSize() const override;

 private:
  // Must run after any change to the three fields below, as the layer keeps what it was last
  // given.
  void updateContents();
  UIImageRef image_;
  UIImageRef highlightedImage_;
  bool highlighted_ = false;
};

}  // namespace phone
