/*
 * Models a segmented control as a control that owns an ordered list of segment views, each owning
 * one label. The selected index refers to a position in that list, so a change to the list has to
 * keep the index in step. Titles are not stored separately but read from and written to the
 * labels.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"

namespace phone {

// The title of one segment.
class UISegmentLabel : public UILabel {
  VT_RUNTIME_CLASS(UISegmentLabel, UILabel)
 public:
  using UILabel::UILabel;
};

// One segment's view, holding its label.
class UISegment : public UIView {
  VT_RUNTIME_CLASS(UISegment, UIView)
 public:
  explicit UISegment(std::string title);
  const std::shared_ptr<UISegmentLabel>& label() const { return label_; }

 protected:
  void layoutSubviewsImpl() override;

 private:
  std::shared_ptr<UISegmentLabel> label_;
};

// A row of segments, one selected; tapping another selects it and sends value-changed.
class UISegmentedControl : public UIControl {
  VT_RUNTIME_CLASS(UISegmentedControl, UIControl)
 public:
  // Being negative, it compares below any valid index, which is why the selection is a signed
  // number.
  static constexpr std::int64_t UISegmentedControlNoSegment = -1;
  explicit UISegmentedControl(std::vector<std::string> items = {}, const Rect& frame = Rect(0, 0, 200, 32));

  std::size_t numberOfSegments() const { return segments_.size(); }
  // Gives an empty string for an index out of range.
  std::string titleForSegmentAtIndex(std::size_t index) const;
  void setTitle(std::string title, std::size_t index);
  void insertSegmentWithTitle(std::string title, std::size_t index);
  void removeAllSegments();
  std::int64_t selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(std::int64_t index);
  // Refers to the live list, so inserting or removing segments while iterating over it invalidates
  // the iterators.
  const std::vector<std::shared_ptr<UISegment>>& segments() const { return segments_; }

 protected:
  void endTracking(const UITouch& touch, const UIEventRef& event) override;
  void layoutSubviewsImpl() override;

 private:
  std::vector<std::shared_ptr<UISegment>> segments_;
  std::int64_t selected_ = UISegmentedControlNoSegment;
};

}  // namespace phone
