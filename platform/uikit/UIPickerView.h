#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"

namespace phone {

class UIPickerView;
using UIPickerViewRef = std::shared_ptr<UIPickerView>;

// Wheels of rows, one selected per wheel (component). Asked of its data source and delegate through
// the run time:
//   "numberOfComponentsInPickerView:"          std::int64_t(const UIPickerViewRef&)
//   "pickerView:numberOfRowsInComponent:"      std::int64_t(const UIPickerViewRef&, std::int64_t)
//   "pickerView:titleForRow:forComponent:"     std::string(const UIPickerViewRef&, std::int64_t,
//   std::int64_t) "pickerView:didSelectRow:inComponent:"     void(const UIPickerViewRef&, std::int64_t,
//   std::int64_t)
// A tap above or below the selection line moves that wheel by one row.
class UIPickerView : public UIView {
  VT_RUNTIME_CLASS(UIPickerView, UIView)
 public:
  using NumberOfComponentsSig = std::int64_t(const UIPickerViewRef&);
  using NumberOfRowsSig = std::int64_t(const UIPickerViewRef&, std::int64_t);
  using TitleForRowSig = std::string(const UIPickerViewRef&, std::int64_t, std::int64_t);
  using DidSelectRowSig = void(const UIPickerViewRef&, std::int64_t, std::int64_t);
  static constexpr double kRowHeight = 32;

  explicit UIPickerView(const Rect& frame = Rect(0, 0, 320, 216));

  ObjectRef dataSource() const { return dataSource_.lock(); }
  void setDataSource(const ObjectRef& d) {
    dataSource_ = d;
    reloadAllComponents();
  }
  ObjectRef delegate() const { return delegate_.lock(); }
  void setDelegate(const ObjectRef& d) {
    delegate_ = d;
    reloadAllComponents();
  }

  void reloadAllComponents();
  std::int64_t numberOfComponents() const { return static_cast<std::int64_t>(rows_.size()); }
  std::int64_t numberOfRowsInComponent(std::int64_t component) const;
  std::int64_t selectedRowInComponent(std::int64_t component) const;
  void selectRow(std::int64_t row, std::int64_t component, bool animated);
  // The labels shown for a component, the selected row's in the middle.
  std::vector<std::shared_ptr<UILabel>> labelsOfComponent(std::int64_t component) const;

  void touchesBegan(const UITouchList&, const UIEventRef&) override {}
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;

 protected:
  void layoutSubviewsImpl() override;

 private:
  UIPickerViewRef self() { return std::static_pointer_cast<UIPickerView>(shared_from_this()); }
  std::weak_ptr<Object> dataSource_;
  std::weak_ptr<Object> delegate_;
  std::vector<std::int64_t> rows_;
  std::vector<std::int64_t> selected_;
  std::vector<std::vector<std::shared_ptr<UILabel>>> labels_;
};

}  // namespace phone
