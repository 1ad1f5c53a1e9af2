/*
 * Lays out items from a data source in wrapped lines and keeps cells just for those that meet the
 * visible bounds. computeLayout asks for the counts and stores one frame per item, and the lookups
 * by index path or point read those stored frames rather than the data source. The layout pass
 * then creates, places or drops cells by comparing the frames with the bounds. A tap runs from
 * touchesBegan to touchesEnded, which selects the item and tells the delegate.
 */
#include "platform/uikit/UICollectionView.h"

#include <algorithm>

#include "platform/runtime/Message.h"
#include "platform/uikit/UITouch.h"

namespace phone {

namespace {
const Message<UICollectionView::NumberOfSectionsSig> kSections("numberOfSectionsInCollectionView:");
const Message<UICollectionView::NumberOfItemsSig> kItems("collectionView:numberOfItemsInSection:");
const Message<UICollectionView::CellForItemSig> kCell("collectionView:cellForItemAtIndexPath:");
const Message<UICollectionView::DidSelectItemSig> kDidSelect("collectionView:didSelectItemAtIndexPath:");
}  // namespace

UICollectionViewCell::UICollectionViewCell(const Rect& frame)
    : UIView(frame), contentView_(std::make_shared<UIView>(Rect(Point{}, frame.size))) {
  // The content view starts at the cell's size and must stretch with it, because layout sets the
  // cell's frame again later.
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

void UICollectionView::registerMethods(Class& cls) {
  cls.addMethod<&UICollectionView::setDelegateImpl>("setDelegate:");
}

UICollectionView::UICollectionView(const Rect& frame, std::shared_ptr<UICollectionViewFlowLayout> layout)
    : UIScrollView(frame),
      layout_(layout ? std::move(layout) : std::make_shared<UICollectionViewFlowLayout>()) {}

void UICollectionView::setDelegateImpl(const ObjectRef& delegate) {
  UIScrollView::setDelegateImpl(delegate);
}

void UICollectionView::setDataSource(const ObjectRef& dataSource) {
  dataSource_ = dataSource;
  // Before the first load the source is just stored, and the first layout pass does the loading.
  if (loaded_) reloadData();
}

std::int64_t UICollectionView::numberOfItemsInSection(std::int64_t section) const {
  // Counts come from the frames of the last layout, so the range check also protects the index
  // below.
  if (section < 0 || section >= numberOfSections()) return 0;
  return static_cast<std::int64_t>(frames_[static_cast<std::size_t>(section)].size());
}

void UICollectionView::computeLayout() {
  frames_.clear();
  auto ds = dataSource();
  if (!ds) return;
  auto me = self();
  // A source that does not answer the section count has one section; one that does not answer the
  // item count has empty sections.
  std::int64_t sections = respondsToSelector(ds.get(), kSections.selector()) ? kSections(ds.get(), me) : 1;
  auto& l = *layout_;
  double width = bounds().width();
  double y = 0;
  for (std::int64_t s = 0; s < sections; ++s) {
    std::int64_t items = respondsToSelector(ds.get(), kItems.selector()) ? kItems(ds.get(), me, s) : 0;
    std::vector<Rect> frames;
    y += l.sectionInset.top;
    double x = l.sectionInset.left;
    double right = width - l.sectionInset.right;
    for (std::int64_t i = 0; i < items; ++i) {
      // The first test keeps an item wider than the line from wrapping when it already starts the
      // line. With width 320, no insets, items of 50 and spacing of 10, items start at 0, 60, 120,
      // 180 and 240; the next would end at 350, so it goes to x 0 and y 60.
      if (x > l.sectionInset.left && x + l.itemSize.width > right) {
        x = l.sectionInset.left;
        y += l.itemSize.height + l.minimumLineSpacing;
      }
      frames.push_back(Rect(x, y, l.itemSize.width, l.itemSize.height));
      x += l.itemSize.width + l.minimumInteritemSpacing;
    }
    // Here y is still the top of the last line, so that line's height is added. An empty section
    // takes up just its insets.
    if (items > 0) y += l.itemSize.height;
    y += l.sectionInset.bottom;
    frames_.push_back(std::move(frames));
  }
  setContentSize(Size{width, y});
}

void UICollectionView::reloadData() {
  loaded_ = true;
  // Old cells leave the view before the map is cleared, since the map is how they are found. The
  // layout forced at the end then asks the data source for new ones.
  for (auto& [ip, cell] : cells_) cell->removeFromSuperview();
  cells_.clear();
  computeLayout();
  setNeedsLayout();
  layoutIfNeeded();
}

UICollectionViewLayoutAttributesRef UICollectionView::layoutAttributesForItemAtIndexPath(
    const NSIndexPath& ip) const {
  // The section is checked before the row, and both before the frames are indexed.
  if (ip.section < 0 || ip.section >= numberOfSections() || ip.row < 0 ||
      ip.row >= numberOfItemsInSection(ip.section))
    return nullptr;
  auto a = std::make_shared<UICollectionViewLayoutAttributes>();
  a->indexPath = ip;
  a->frame = frames_[static_cast<std::size_t>(ip.section)][static_cast<std::size_t>(ip.row)];
  return a;
}

std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(const Point& p) const {
  // Sections and items are searched in order, so the first frame containing the point wins; a
  // point in the spacing gives no index path.
  for (std::size_t s = 0; s < frames_.size(); ++s)
    for (std::size_t i = 0; i < frames_[s].size(); ++i)
      if (frames_[s][i].contains(p))
        return NSIndexPath{static_cast<std::int64_t>(s), static_cast<std::int64_t>(i)};
  return std::nullopt;
}

UICollectionViewCellRef UICollectionView::cellForItemAtIndexPath(const NSIndexPath& ip) const {
  auto it = cells_.find(ip);
  return it == cells_.end() ? nullptr : it->second;
}

std::vector<UICollectionViewCellRef> UICollectionView::visibleCells() const {
  std::vector<UICollectionViewCellRef> out;
  for (auto& [ip, c] : cells_) out.push_back(c);
  return out;
}

void UICollectionView::layoutSubviewsImpl() {
  // Loads on the first layout pass that has a data source, so a collection works without an
  // explicit reloadData.
  if (!loaded_ && dataSource()) {
    loaded_ = true;
    computeLayout();
  }
  Rect visible = bounds();
  auto ds = dataSource();
  std::map<NSIndexPath, UICollectionViewCellRef> keep;
  for (std::size_t s = 0; s < frames_.size(); ++s)
    for (std::size_t i = 0; i < frames_[s].size(); ++i) {
      NSIndexPath ip{static_cast<std::int64_t>(s), static_cast<std::int64_t>(i)};
      // Skipping items outside the bounds here is what keeps the data source from being asked for
      // their cells.
      if (!frames_[s][i].intersects(visible)) continue;
      auto it = cells_.find(ip);
      UICollectionViewCellRef cell = it != cells_.end() ? it->second : nullptr;
      if (!cell && ds && respondsToSelector(ds.get(), kCell.selector())) cell = kCell(ds.get(), self(), ip);
      if (!cell) continue;
      cell->setFrame(frames_[s][i]);
      // A cell already in place keeps its position among the subviews; a new one goes in at the
      // back, behind the existing subviews.
      if (cell->superview().get() != this) insertSubviewAtIndex(cell, 0);
      keep[ip] = cell;
    }
  // What is left in the old map but not in keep has scrolled out or lost its item. It is removed
  // from the view before the swap drops the map's reference.
  for (auto& [ip, cell] : cells_)
    if (!keep.count(ip)) cell->removeFromSuperview();
  cells_ = std::move(keep);
  UIScrollView::layoutSubviewsImpl();
}

void UICollectionView::selectItemAtIndexPath(const std::optional<NSIndexPath>& ip, bool) {
  // The old selection is cleared first, so choosing the same item again leaves it selected. A null
  // path just deselects, and an item without a cell is remembered in selected_ alone. The delegate
  // is not told from here.
  if (selected_)
    if (auto c = cellForItemAtIndexPath(*selected_)) c->setSelected(false);
  selected_ = ip;
  if (ip)
    if (auto c = cellForItemAtIndexPath(*ip)) c->setSelected(true);
}

void UICollectionView::touchesBegan(const UITouchList& touches, const UIEventRef&) {
  touched_.reset();
  if (touches.size() == 1) touched_ = indexPathForItemAtPoint(touches.front()->locationInView(this));
}

void UICollectionView::touchesEnded(const UITouchList& touches, const UIEventRef&) {
  if (!touched_ || touches.size() != 1) return;
  auto ip = indexPathForItemAtPoint(touches.front()->locationInView(this));
  // The stored path is cleared before the delegate is called, so the touch is finished whatever
  // the delegate does.
  auto chosen = touched_;
  touched_.reset();
  // The touch must end on the item where it began; ending in a gap or on another item selects
  // nothing.
  if (!ip || !(*ip == *chosen)) return;
  selectItemAtIndexPath(ip, false);
  if (auto d = delegate(); d && respondsToSelector(d.get(), kDidSelect.selector()))
    kDidSelect(d.get(), self(), *ip);
}

void UICollectionView::touchesCancelled(const UITouchList&, const UIEventRef&) {
  touched_.reset();
}

}  // namespace phone
