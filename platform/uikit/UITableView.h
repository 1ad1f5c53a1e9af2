#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITableViewCell.h"

namespace phone {

class UITableView;
using UITableViewRef = std::shared_ptr<UITableView>;

// A vertical list of rows in sections, asked of its data source through the run time:
//   "numberOfSectionsInTableView:"        std::int64_t(const UITableViewRef&)          (optional, 1)
//   "tableView:numberOfRowsInSection:"    std::int64_t(const UITableViewRef&, std::int64_t)
//   "tableView:cellForRowAtIndexPath:"    UITableViewCellRef(const UITableViewRef&, const NSIndexPath&)
// and telling its delegate:
//   "tableView:heightForRowAtIndexPath:"  double(const UITableViewRef&, const NSIndexPath&)   (optional)
//   "tableView:didSelectRowAtIndexPath:"  void(const UITableViewRef&, const NSIndexPath&)
// A tap on a row (not a drag) selects it and tells the delegate. Data source and delegate are not retained.
//
// Run-time method (replaceable): "setDelegate:", the table's own.
class UITableView : public UIScrollView {
  VT_RUNTIME_CLASS(UITableView, UIScrollView)
 public:
  using NumberOfSectionsSig = std::int64_t(const UITableViewRef&);
  using NumberOfRowsSig = std::int64_t(const UITableViewRef&, std::int64_t);
  using CellForRowSig = UITableViewCellRef(const UITableViewRef&, const NSIndexPath&);
  using HeightForRowSig = double(const UITableViewRef&, const NSIndexPath&);
  using DidSelectRowSig = void(const UITableViewRef&, const NSIndexPath&);
  static void registerMethods(Class& cls);

  explicit UITableView(const Rect& frame = Rect());

  ObjectRef dataSource() const { return dataSource_.lock(); }
  void setDataSource(const ObjectRef& dataSource);
  double rowHeight = 44;

  void reloadData();
  // Cells that scrolled away are kept by reuse identifier; the data source takes them back here.
  // With a factory registered for the identifier, a new cell is made when none is waiting.
  UITableViewCellRef dequeueReusableCellWithIdentifier(const std::string& identifier);
  void registerCellFactory(const std::string& identifier, std::function<UITableViewCellRef()> factory);
  std::int64_t numberOfSections() const;
  std::int64_t numberOfRowsInSection(std::int64_t section) const;
  // In the table's content coordinates.
  Rect rectForRowAtIndexPath(const NSIndexPath& indexPath) const;
  std::optional<NSIndexPath> indexPathForRowAtPoint(const Point& point) const;
  UITableViewCellRef cellForRowAtIndexPath(const NSIndexPath& indexPath) const;
  std::vector<UITableViewCellRef> visibleCells() const;
  std::vector<NSIndexPath> indexPathsForVisibleRows() const;
  void selectRowAtIndexPath(const std::optional<NSIndexPath>& indexPath, bool animated);
  void deselectRowAtIndexPath(const NSIndexPath& indexPath, bool animated);
  std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;
  void touchesCancelled(const UITouchList& touches, const UIEventRef& event) override;

 protected:
  void setDelegateImpl(const ObjectRef& delegate) override;
  void layoutSubviewsImpl() override;

 private:
  void computeRows();
  UITableViewRef self() { return std::static_pointer_cast<UITableView>(shared_from_this()); }

  std::weak_ptr<Object> dataSource_;
  std::vector<std::vector<double>> rowTops_;  // per section, per row: top y
  std::vector<std::vector<double>> rowHeights_;
  double contentHeight_ = 0;
  void recycle(const UITableViewCellRef& cell);
  std::map<NSIndexPath, UITableViewCellRef> cells_;
  std::map<std::string, std::vector<UITableViewCellRef>> reusable_;
  std::map<std::string, std::function<UITableViewCellRef()>> factories_;
  std::optional<NSIndexPath> selected_;
  std::optional<NSIndexPath> touched_;
  bool loaded_ = false;
};

}  // namespace phone
