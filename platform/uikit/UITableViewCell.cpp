/*
 * Builds the row's view tree once and places its parts by style at each layout. The labels and the
 * image view are created for every style, so their accessors never return null, but the detail
 * label joins the tree only in the styles that show it.
 */
#include "platform/uikit/UITableViewCell.h"

namespace phone {

UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView(Rect(0, 0, 320, 44)),
      style_(style),
      reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(std::make_shared<UIView>(Rect(0, 0, 320, 44))),
      textLabel_(std::make_shared<UILabel>()),
      detailTextLabel_(std::make_shared<UILabel>()),
      imageView_(std::make_shared<UIImageView>()) {
  setBackgroundColor(UIColor::systemBackgroundColor());
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
  contentView_->addSubview(imageView_);
  contentView_->addSubview(textLabel_);
  if (style_ != UITableViewCellStyle::Default) {
    detailTextLabel_->setTextColor(UIColor::secondaryLabelColor());
    detailTextLabel_->setFont(UIFont::systemFontOfSize(style_ == UITableViewCellStyle::Subtitle ? 12 : 17));
    contentView_->addSubview(detailTextLabel_);
  }
}

void UITableViewCell::setSelected(bool selected) {
  selected_ = selected;
  // Selection is shown through the background, so a colour set from outside is replaced at the
  // next call.
  setBackgroundColor(selected ? UIColor::systemFillColor() : UIColor::systemBackgroundColor());
}

void UITableViewCell::layoutSubviewsImpl() {
  Rect b = contentView_->bounds();
  double x = 16;
  if (auto image = imageView_->image()) {
    Size s = image->size();
    imageView_->setFrame(Rect(x, (b.height() - s.height) / 2, s.width, s.height));
    // An image 30 wide moves the text from x 16 to 58; in a content view 320 wide that leaves 246
    // for the text.
    x += s.width + 12;
  }
  double w = std::max(0.0, b.width() - x - 16);
  switch (style_) {
    case UITableViewCellStyle::Subtitle:
      // At height 44 the title runs from 4 to 24.2 and the detail from there to 40.
      textLabel_->setFrame(Rect(x, 4, w, b.height() * 0.55 - 4));
      detailTextLabel_->setFrame(Rect(x, b.height() * 0.55, w, b.height() * 0.45 - 4));
      break;
    case UITableViewCellStyle::Value1:
    case UITableViewCellStyle::Value2:
      textLabel_->setFrame(Rect(x, 0, w / 2, b.height()));
      detailTextLabel_->setTextAlignment(NSTextAlignment::Right);
      detailTextLabel_->setFrame(Rect(x + w / 2, 0, w / 2, b.height()));
      break;
    case UITableViewCellStyle::Default:
      textLabel_->setFrame(Rect(x, 0, w, b.height()));
      break;
  }
}

}  // namespace phone
