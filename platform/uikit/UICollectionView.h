#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/UIScrollView.h"

namespace phone {

class UICollectionView;
using UICollectionViewRef = std::shared_ptr<UICollectionView>;

// One item of a collection: a content view to fill.
class UICollectionViewCell : public UIView {
  VT_RUNTIME_CLASS(UICollectionViewCell, UIView)
 public:
  explicit UICollectionViewCell(const Rect& frame = Rect());
  const std::shared_ptr<UIView>& contentView() const { return contentView_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }

 private:
  std::shared_ptr<UIView> contentView_;
  bool selected_ = false;
};
using UICollectionViewCellRef = std::shared_ptr<UICollectionViewCell>;

// Where one item goes.
class UICollectionViewLayoutAttributes : public Object {
  VT_RUNTIME_CLASS(UICollectionViewLayoutAttributes, Object)
 public:
  NSIndexPath indexPath;
  Rect frame;
  double alpha = 1;
  bool hidden = false;
};
using UICollectionViewLayoutAttributesRef = std::shared_ptr<UICollectionViewLayoutAttributes>;

// Lines of equal items, filled left to right and wrapped, sections one below the other.
class UICollectionViewFlowLayout : public Object {
  VT_RUNTIME_CLASS(UICollectionViewFlowLayout, Object)
 public:
  Size itemSize{50, 50};
  double minimumInteritemSpacing = 10;
  double minimumLineSpacing = 10;
  EdgeInsets sectionInset;
};

// A grid of items asked of its data source through the run time:
//   "numberOfSectionsInCollectionView:"        std::int64_t(const UICollectionViewRef&)   (optional, 1)
//   "collectionView:numberOfItemsInSection:"   std::int64_t(const UICollectionViewRef&, std::int64_t)
//   "collectionView:cellForItemAtIndexPath:"   UICollectionViewCellRef(const UICollectionViewRef&, const
//   NSIndexPath&)
// and telling its delegate "collectionView:didSelectItemAtIndexPath:"
// void(const UICollectionViewRef&, const NSIndexPath&) when an item is tapped.
//
// Run-time method (replaceable): "setDelegate:", the collection's own.
class UICollectionView : public UIScrollView {
  VT_RUNTIME_CLASS(UICollectionView, UIScrollView)
 public:
  using NumberOfSectionsSig = std::int64_t(const UICollectionViewRef&);
  using NumberOfItemsSig = std::int64_t(const UICollectionViewRef&, std::int64_t);
  using CellForItemSig = UICollectionViewCellRef(const UICollectionViewRef&, const NSIndexPath&);
  using DidSelectItemSig = void(const UICollectionViewRef&, const NSIndexPath&);
  static void registerMethods(Class& cls);

  UICollectionView(const Rect& frame, std::shared_ptr<UICollectionViewFlowLayout> layout);

  const std::shared_ptr<UICollectionViewFlowLayout>& collectionViewLayout() const { return layout_; }
  ObjectRef dataSource() const { return dataSource_.lock(); }
  void setDataSource(const ObjectRef& dataSource);

  void reloadData();
  std::int64_t numberOfSections() const { return static_cast<std::int64_t>(frames_.size()); }
  std::int64_t numberOfItemsInSection(std::int64_t section) const;
  // Null for an index path outside the data.
  UICollectionViewLayoutAttributesRef layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath) const;
  std::optional<NSIndexPath> indexPathForItemAtPoint(const Point& point) const;
  UICollectionViewCellRef cellForItemAtIndexPath(const NSIndexPath& indexPath) const;
  std::vector<UICollectionViewCellRef> visibleCells() const;
  void selectItemAtIndexPath(const std::optional<NSIndexPath>& indexPath, bool animated);

  void touchesBegan(const UITouchList& touches, const UIEventRef& event) override;
  void touchesEnded(const UITouchList& touches, const UIEventRef& event) override;
  void touchesCancelled(const UITouchList& touches, const UIEventRef& event) override;

 protected:
  void setDelegateImpl(const ObjectRef& delegate) override;
  void layoutSubviewsImpl() override;

 private:
  void computeLayout();
  UICollectionViewRef self() { return std::static_pointer_cast<UICollectionView>(shared_from_this()); }

  std::shared_ptr<UICollectionViewFlowLayout> layout_;
  std::weak_ptr<Object> dataSource_;
  std::vector<std::vector<Rect>> frames_;
  std::map<NSIndexPath, UICollectionViewCellRef> cells_;
  std::optional<NSIndexPath> selected_;
  std::optional<NSIndexPath> touched_;
  bool loaded_ = false;
};

}  // namespace phone
