#pragma once

#include <memory>

#include "platform/uikit/UIPanGestureRecognizer.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIView.h"

namespace phone {

class UIScrollView;
using UIScrollViewRef = std::shared_ptr<UIScrollView>;

// The scroll view's own recognizers: their class names begin with "UIScrollView".
class UIScrollViewPanGestureRecognizer : public UIPanGestureRecognizer {
  VT_RUNTIME_CLASS(UIScrollViewPanGestureRecognizer, UIPanGestureRecognizer)
 public:
  using UIPanGestureRecognizer::UIPanGestureRecognizer;
};

class UIScrollViewPinchGestureRecognizer : public UIPinchGestureRecognizer {
  VT_RUNTIME_CLASS(UIScrollViewPinchGestureRecognizer, UIPinchGestureRecognizer)
 public:
  using UIPinchGestureRecognizer::UIPinchGestureRecognizer;
};

// A scroll indicator (one per axis), shown while the content moves.
class UIScrollViewScrollIndicator : public UIView {
  VT_RUNTIME_CLASS_NAMED(UIScrollViewScrollIndicator, UIView, "_UIScrollViewScrollIndicator")
 public:
  using UIView::UIView;
};

// Shows a part of a larger content: the content offset is the bounds' origin. Dragging moves it (its pan
// recognizer), pinching zooms when the zoom range allows. "contentOffset" is key-value observable.
// The delegate is told "scrollViewDidScroll:" and "scrollViewDidZoom:" with the signature
// void(const std::shared_ptr<UIScrollView>&), and asked "viewForZoomingInScrollView:"
// (UIViewRef(const std::shared_ptr<UIScrollView>&)).
//
// Run-time method (replaceable): "setDelegate:" with void(const ObjectRef&).
class UIScrollView : public UIView {
  VT_RUNTIME_CLASS(UIScrollView, UIView)
 public:
  using SetDelegateSig = void(const ObjectRef&);
  using ScrollViewDelegateSig = void(const UIScrollViewRef&);
  using ViewForZoomingSig = UIViewRef(const UIScrollViewRef&);
  static void registerMethods(Class& cls);

  explicit UIScrollView(const Rect& frame = Rect());

  Point contentOffset() const;
  void setContentOffset(const Point& offset, bool animated = false);
  Size contentSize() const;
  void setContentSize(const Size& size);
  EdgeInsets contentInset() const;
  void setContentInset(const EdgeInsets& insets);
  bool isScrollEnabled() const;
  void setScrollEnabled(bool enabled);
  bool isDragging() const { return dragging_; }

  double zoomScale() const;
  void setZoomScale(double scale, bool animated = false);
  double minimumZoomScale() const;
  void setMinimumZoomScale(double scale);
  double maximumZoomScale() const;
  void setMaximumZoomScale(double scale);

  ObjectRef delegate() const;
  void setDelegate(const ObjectRef& delegate);

  const std::shared_ptr<UIScrollViewPanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
  // Present while zooming is possible (maximum above minimum).
  std::shared_ptr<UIScrollViewPinchGestureRecognizer> pinchGestureRecognizer() const { return pinch_; }

 protected:
  virtual void setDelegateImpl(const ObjectRef& delegate);
  void layoutSubviewsImpl() override;
  // The largest offset the content allows.
  Point maximumOffset() const;
  Point minimumOffset() const;

 private:
  void handlePan();
  void handlePinch();
  void updatePinch();
  void tellDelegate(const char* selector);

  std::weak_ptr<Object> delegate_;
  Size contentSize_;
  EdgeInsets contentInset_;
  bool scrollEnabled_ = true;
  bool dragging_ = false;
  Point panStartOffset_;
  double zoomScale_ = 1, minimumZoomScale_ = 1, maximumZoomScale_ = 1;
  double pinchStartScale_ = 1;
  std::shared_ptr<UIScrollViewPanGestureRecognizer> pan_;
  std::shared_ptr<UIScrollViewPinchGestureRecognizer> pinch_;
  std::shared_ptr<UIScrollViewScrollIndicator> horizontalIndicator_;
  std::shared_ptr<UIScrollViewScrollIndicator> verticalIndicator_;
};

}  // namespace phone
