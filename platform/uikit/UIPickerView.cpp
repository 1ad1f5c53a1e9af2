#include "platform/uikit/UIPickerView.h"

#include <algorithm>

#include "platform/runtime/Message.h"
#include "platform/uikit/UITouch.h"

namespace phone {

namespace {
const Message<UIPickerView::NumberOfComponentsSig> kComponents("numberOfComponentsInPickerView:");
const Message<UIPickerView::NumberOfRowsSig> kRows("pickerView:numberOfRowsInComponent:");
const Message<UIPickerView::TitleForRowSig> kTitle("pickerView:titleForRow:forComponent:");
const Message<UIPickerView::DidSelectRowSig> kDidSelect("pickerView:didSelectRow:inComponent:");
}  // namespace

UIPickerView::UIPickerView(const Rect& frame) : UIView(frame) {
  setClipsToBounds(true);
}

void UIPickerView::reloadAllComponents() {
  auto ds = dataSource();
  std::vector<std::int64_t> rows;
  if (ds && respondsToSelector(ds.get(), kComponents.selector())) {
    auto me = self();
    std::int64_t n = kComponents(ds.get(), me);
    for (std::int64_t c = 0; c < n; ++c)
      rows.push_back(respondsToSelector(ds.get(), kRows.selector()) ? kRows(ds.get(), me, c) : 0);
  }
  rows_ = rows;
  selected_.resize(rows_.size(), 0);
  for (std::size_t c = 0; c < rows_.size(); ++c)
    selected_[c] = std::clamp<std::int64_t>(selected_[c], 0, std::max<std::int64_t>(0, rows_[c] - 1));
  setNeedsLayout();
  layoutIfNeeded();
}

std::int64_t UIPickerView::numberOfRowsInComponent(std::int64_t c) const {
  return c >= 0 && c < numberOfComponents() ? rows_[static_cast<std::size_t>(c)] : 0;
}

std::int64_t UIPickerView::selectedRowInComponent(std::int64_t c) const {
  return c >= 0 && c < numberOfComponents() ? selected_[static_cast<std::size_t>(c)] : -1;
}

void UIPickerView::selectRow(std::int64_t row, std::int64_t c, bool) {
  if (c < 0 || c >= numberOfComponents() || row < 0 || row >= numberOfRowsInComponent(c)) return;
  selected_[static_cast<std::size_t>(c)] = row;
  setNeedsLayout();
  layoutIfNeeded();
}

std::vector<std::shared_ptr<UILabel>> UIPickerView::labelsOfComponent(std::int64_t c) const {
  return c >= 0 && c < static_cast<std::int64_t>(labels_.size()) ? labels_[static_cast<std::size_t>(c)]
                                                                 : std::vector<std::shared_ptr<UILabel>>{};
}

void UIPickerView::layoutSubviewsImpl() {
  for (auto& column : labels_)
    for (auto& l : column) l->removeFromSuperview();
  labels_.clear();
  if (rows_.empty()) return;
  Rect b = bounds();
  double w = b.width() / rows_.size();
  auto d = delegate();
  bool titles = d && respondsToSelector(d.get(), kTitle.selector());
  int visible = static_cast<int>(b.height() / kRowHeight) / 2;
  for (std::size_t c = 0; c < rows_.size(); ++c) {
    std::vector<std::shared_ptr<UILabel>> column;
    for (std::int64_t r = selected_[c] - visible; r <= selected_[c] + visible; ++r) {
      if (r < 0 || r >= rows_[c]) continue;
      auto l = std::make_shared<UILabel>(
          Rect(c * w, b.midY() - kRowHeight / 2 + (r - selected_[c]) * kRowHeight, w, kRowHeight));
      l->setTextAlignment(NSTextAlignment::Center);
      l->setText(titles ? kTitle(d.get(), self(), r, static_cast<std::int64_t>(c)) : std::to_string(r));
      if (r != selected_[c]) l->setTextColor(UIColor::secondaryLabelColor());
      addSubview(l);
      column.push_back(l);
    }
    labels_.push_back(std::move(column));
  }
}

void UIPickerView::touchesEnded(const UITouchList& touches, const UIEventRef&) {
  if (touches.empty() || rows_.empty()) return;
  Point p = touches.front()->locationInView(this);
  Rect b = bounds();
  if (!b.contains(p)) return;
  auto c = static_cast<std::int64_t>((p.x - b.minX()) / (b.width() / rows_.size()));
  c = std::clamp<std::int64_t>(c, 0, numberOfComponents() - 1);
  if (std::abs(p.y - b.midY()) <= kRowHeight / 2) return;
  std::int64_t row = selectedRowInComponent(c) + (p.y > b.midY() ? 1 : -1);
  if (row < 0 || row >= numberOfRowsInComponent(c)) return;
  selectRow(row, c, true);
  if (auto d = delegate(); d && respondsToSelector(d.get(), kDidSelect.selector()))
    kDidSelect(d.get(), self(), row, c);
}

}  // namespace phone
