/*
 * Turns the data source's answers into a table of row positions and keeps cells for just the rows
 * that cross the visible bounds. computeRows caches counts, tops and heights, and the geometry
 * queries read that cache, so changed data shows up after reloadData. Layout compares cells_ with
 * the visible rows, asks for the missing cells and recycles the others into pools by identifier,
 * where dequeueReusableCellWithIdentifier finds them again. Touches remember a row on the way down
 * and select it if the finger lifts on the same row.
 */
#include "platform/uikit/UITableView.h"

#include "platform/runtime/Message.h"
#include "platform/uikit/UITouch.h"

namespace phone {

namespace {
// Each of these is checked with respondsToSelector before it is sent, so an object lacking the
// method gets a fallback or is skipped.
const Message<UITableView::NumberOfSectionsSig> kSections("numberOfSectionsInTableView:");
const Message<UITableView::NumberOfRowsSig> kRows("tableView:numberOfRowsInSection:");
const Message<UITableView::CellForRowSig> kCell("tableView:cellForRowAtIndexPath:");
const Message<UITableView::HeightForRowSig> kHeight("tableView:heightForRowAtIndexPath:");
const Message<UITableView::DidSelectRowSig> kDidSelect("tableView:didSelectRowAtIndexPath:");
}  // namespace

void UITableView::registerMethods(Class& cls) {
  cls.addMethod<&UITableView::setDelegateImpl>("setDelegate:");
}

UITableView::UITableView(const Rect& frame) : UIScrollView(frame) {
  setBackgroundColor(UIColor::systemBackgroundColor());
}

void UITableView::setDelegateImpl(const ObjectRef& delegate) {
  UIScrollView::setDelegateImpl(delegate);
  // The new delegate may give other row heights, so the cached positions are rebuilt. Before the
  // first load there is nothing to rebuild.
  if (loaded_) reloadData();
}

void UITableView::setDataSource(const ObjectRef& dataSource) {
  dataSource_ = dataSource;
  if (loaded_) reloadData();
}

std::int64_t UITableView::numberOfSections() const {
  return static_cast<std::int64_t>(rowTops_.size());
}

std::int64_t UITableView::numberOfRowsInSection(std::int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return static_cast<std::int64_t>(rowTops_[static_cast<std::size_t>(section)].size());
}

void UITableView::computeRows() {
  rowTops_.clear();
  rowHeights_.clear();
  contentHeight_ = 0;
  auto ds = dataSource();
  if (!ds) return;
  auto me = self();
  // A data source that does not answer the section question has one section.
  std::int64_t sections = respondsToSelector(ds.get(), kSections.selector()) ? kSections(ds.get(), me) : 1;
  auto d = delegate();
  bool heights = d && respondsToSelector(d.get(), kHeight.selector());
  for (std::int64_t s = 0; s < sections; ++s) {
    std::int64_t rows = respondsToSelector(ds.get(), kRows.selector()) ? kRows(ds.get(), me, s) : 0;
    std::vector<double> tops, hs;
    for (std::int64_t r = 0; r < rows; ++r) {
      double h = heights ? kHeight(d.get(), me, NSIndexPath{s, r}) : rowHeight;
      // Tops run on through the sections without a gap: heights 44, 60 and 44 give tops 0, 44 and
      // 104 and a content height of 148.
      tops.push_back(contentHeight_);
      hs.push_back(h);
      contentHeight_ += h;
    }
    rowTops_.push_back(std::move(tops));
    rowHeights_.push_back(std::move(hs));
  }
}

void UITableView::recycle(const UITableViewCellRef& cell) {
  cell->removeFromSuperview();
  cell->setSelected(false);
  // A cell without an identifier cannot be asked for again, so it is not pooled and lives on only
  // if someone else holds it.
  if (!cell->reuseIdentifier().empty()) reusable_[cell->reuseIdentifier()].push_back(cell);
}

UITableViewCellRef UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
  // The most recently recycled cell comes back first. It still has its old text and image, so the
  // data source must set them again.
  auto& pool = reusable_[identifier];
  if (!pool.empty()) {
    auto cell = pool.back();
    pool.pop_back();
    return cell;
  }
  auto f = factories_.find(identifier);
  // Null when there is neither a waiting cell nor a factory; the caller then has to make one
  // itself.
  return f != factories_.end() && f->second ? f->second() : nullptr;
}

void UITableView::registerCellFactory(const std::string& identifier,
                                      std::function<UITableViewCellRef()> factory) {
  factories_[identifier] = std::move(factory);
}

void UITableView::reloadData() {
  loaded_ = true;
  // After a reload an index path may stand for other data, so no cell keeps its row. Pooling them
  // before the layout below lets the data source reuse them at once.
  for (auto& [ip, cell] : cells_) recycle(cell);
  cells_.clear();
  computeRows();
  setContentSize(Size{bounds().width(), contentHeight_});
  setNeedsLayout();
  // Laying out now means the visible cells exist when reloadData returns.
  layoutIfNeeded();
}

Rect UITableView::rectForRowAtIndexPath(const NSIndexPath& ip) const {
  if (ip.section < 0 || ip.section >= numberOfSections() || ip.row < 0 ||
      ip.row >= numberOfRowsInSection(ip.section))
    return Rect::zero();
  auto s = static_cast<std::size_t>(ip.section), r = static_cast<std::size_t>(ip.row);
  return Rect(0, rowTops_[s][r], bounds().width(), rowHeights_[s][r]);
}

// A row owns its top edge but not its bottom one: with rows 44 high, y 44 belongs to row 1. Points
// below the last row or beside the table give no row.
std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(const Point& p) const {
  for (std::size_t s = 0; s < rowTops_.size(); ++s)
    for (std::size_t r = 0; r < rowTops_[s].size(); ++r)
      if (p.y >= rowTops_[s][r] && p.y < rowTops_[s][r] + rowHeights_[s][r] && p.x >= 0 &&
          p.x < bounds().width())
        return NSIndexPath{static_cast<std::int64_t>(s), static_cast<std::int64_t>(r)};
  return std::nullopt;
}

UITableViewCellRef UITableView::cellForRowAtIndexPath(const NSIndexPath& ip) const {
  auto it = cells_.find(ip);
  return it == cells_.end() ? nullptr : it->second;
}

std::vector<UITableViewCellRef> UITableView::visibleCells() const {
  std::vector<UITableViewCellRef> out;
  for (auto& [ip, c] : cells_) out.push_back(c);
  return out;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
  std::vector<NSIndexPath> out;
  for (auto& [ip, c] : cells_) out.push_back(ip);
  return out;
}

void UITableView::layoutSubviewsImpl() {
  // First load for a table that was given a data source but never told to reload.
  if (!loaded_ && dataSource()) {
    loaded_ = true;
    computeRows();
    setContentSize(Size{bounds().width(), contentHeight_});
  }
  // The bounds origin is the scroll offset, so this is in content coordinates. At offset 100 and
  // height 200, rows 44 high from 2 (top 88) to 6 (top 264) are visible.
  Rect visible = bounds();
  auto ds = dataSource();
  // Cells for the rows on screen; the others go.
  std::map<NSIndexPath, UITableViewCellRef> keep;
  for (std::size_t s = 0; s < rowTops_.size(); ++s)
    for (std::size_t r = 0; r < rowTops_[s].size(); ++r) {
      NSIndexPath ip{static_cast<std::int64_t>(s), static_cast<std::int64_t>(r)};
      Rect row = rectForRowAtIndexPath(ip);
      if (!row.intersects(visible)) continue;
      auto it = cells_.find(ip);
      UITableViewCellRef cell = it != cells_.end() ? it->second : nullptr;
      if (!cell && ds && respondsToSelector(ds.get(), kCell.selector())) cell = kCell(ds.get(), self(), ip);
      // With no cell to show, the row stays blank and is asked for again at the next layout.
      if (!cell) continue;
      cell->setFrame(row);
      // The selection is stored by index path, not in the cell, so it is put back when a selected
      // row scrolls into view in another cell.
      cell->setSelected(selected_ && *selected_ == ip);
      if (cell->superview().get() != this) insertSubviewAtIndex(cell, 0);
      keep[ip] = cell;
    }
  // Done after the loop, so a cell that leaves in this pass can be dequeued from the next pass on.
  for (auto& [ip, cell] : cells_)
    if (!keep.count(ip)) recycle(cell);
  cells_ = std::move(keep);
  UIScrollView::layoutSubviewsImpl();
}

void UITableView::selectRowAtIndexPath(const std::optional<NSIndexPath>& ip, bool) {
  // A selected row that is off screen has no cell to update; layout sets its look later.
  if (selected_)
    if (auto c = cellForRowAtIndexPath(*selected_)) c->setSelected(false);
  selected_ = ip;
  if (ip)
    if (auto c = cellForRowAtIndexPath(*ip)) c->setSelected(true);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& ip, bool animated) {
  if (selected_ && *selected_ == ip) selectRowAtIndexPath(std::nullopt, animated);
}

void UITableView::touchesBegan(const UITouchList& touches, const UIEventRef&) {
  touched_.reset();
  if (touches.size() == 1) touched_ = indexPathForRowAtPoint(touches.front()->locationInView(this));
}

void UITableView::touchesEnded(const UITouchList& touches, const UIEventRef&) {
  if (!touched_ || touches.size() != 1) return;
  auto ip = indexPathForRowAtPoint(touches.front()->locationInView(this));
  auto chosen = touched_;
  // Cleared before the delegate is called, so the finished tap leaves nothing behind whatever the
  // delegate does.
  touched_.reset();
  if (!ip || !(*ip == *chosen)) return;
  selectRowAtIndexPath(ip, false);
  if (auto d = delegate(); d && respondsToSelector(d.get(), kDidSelect.selector()))
    kDidSelect(d.get(), self(), *ip);
}

void UITableView::touchesCancelled(const UITouchList&, const UIEventRef&) {
  touched_.reset();
}

}  // namespace phone
