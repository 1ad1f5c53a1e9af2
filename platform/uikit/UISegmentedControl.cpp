/*
 * Lays out segment views of equal width in a row and turns a finished touch into a selection. The
 * order of the vector gives a segment both its index and its place on screen, whatever the order
 * of the subviews. setSelectedSegmentIndex only moves the highlight, while endTracking also sends
 * value-changed, and only when the index differs.
 */
#include "platform/uikit/UISegmentedControl.h"

#include <algorithm>

#include "platform/uikit/UITouch.h"

namespace phone {

UISegment::UISegment(std::string title) : label_(std::make_shared<UISegmentLabel>()) {
  label_->setText(std::move(title));
  label_->setFont(UIFont::systemFontOfSize(13));
  label_->setTextAlignment(NSTextAlignment::Center);
  addSubview(label_);
  // Leaves touches to the control, whose endTracking works out the segment from the position.
  setUserInteractionEnabled(false);
}

void UISegment::layoutSubviewsImpl() {
  label_->setFrame(bounds());
}

UISegmentedControl::UISegmentedControl(std::vector<std::string> items, const Rect& frame) : UIControl(frame) {
  setBackgroundColor(UIColor::colorWithWhite(0.93, 1));
  layer()->setCornerRadius(8);
  for (auto& t : items) insertSegmentWithTitle(t, segments_.size());
}

std::string UISegmentedControl::titleForSegmentAtIndex(std::size_t index) const {
  return index < segments_.size() ? segments_[index]->label()->text() : std::string();
}

void UISegmentedControl::setTitle(std::string title, std::size_t index) {
  if (index < segments_.size()) segments_[index]->label()->setText(std::move(title));
}

void UISegmentedControl::insertSegmentWithTitle(std::string title, std::size_t index) {
  auto s = std::make_shared<UISegment>(std::move(title));
  // An index past the end appends.
  index = std::min(index, segments_.size());
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index), s);
  addSubview(s);
  // Keeps the same segment selected: inserting at 1 while 2 is selected makes it 3. Without a
  // selection, -1 is below any index and stays.
  if (selected_ >= static_cast<std::int64_t>(index)) ++selected_;
  setNeedsLayout();
}

void UISegmentedControl::removeAllSegments() {
  for (auto& s : segments_) s->removeFromSuperview();
  segments_.clear();
  selected_ = UISegmentedControlNoSegment;
}

void UISegmentedControl::setSelectedSegmentIndex(std::int64_t index) {
  // -1 passes and clears the highlight from all segments; other indexes out of range are ignored.
  if (index < UISegmentedControlNoSegment || index >= static_cast<std::int64_t>(segments_.size())) return;
  selected_ = index;
  for (std::size_t i = 0; i < segments_.size(); ++i)
    segments_[i]->setBackgroundColor(static_cast<std::int64_t>(i) == index ? UIColor::whiteColor() : nullptr);
}

void UISegmentedControl::layoutSubviewsImpl() {
  Rect b = bounds();
  if (segments_.empty()) return;
  double w = b.width() / segments_.size();
  for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i]->setFrame(Rect(i * w, 0, w, b.height()));
}

void UISegmentedControl::endTracking(const UITouch& touch, const UIEventRef& event) {
  Point p = touch.locationInView(this);
  Rect b = bounds();
  if (!b.contains(p) || segments_.empty()) return;
  // With three segments in 300 points, x = 150 gives 150 / 100, cut to index 1.
  auto index = static_cast<std::int64_t>((p.x - b.minX()) / (b.width() / segments_.size()));
  // Covers rounding at the far edge, which could give one past the last segment.
  index = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(segments_.size()) - 1);
  if (index == selected_) return;
  setSelectedSegmentIndex(index);
  sendActionsForControlEvents(UIControlEventValueChanged, event);
}

}  // namespace phone
