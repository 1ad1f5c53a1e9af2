/*
 * Scrolls by moving its own bounds' origin, so drags and offsets set by code both go through
 * setContentOffset. The pan handler clamps the finger's travel to limits derived from content size
 * and insets, and the pinch handler multiplies the zoom scale saved when the pinch began. Changes
 * are reported to a weakly held delegate, looked up by selector at run time. Layout then moves the
 * two indicators, which are subviews and would otherwise scroll away with the content. Content
 * size, insets, zoom limits and the delegate are read and written under LayerTreeLock.
 */
#include "platform/uikit/UIScrollView.h"

#include <algorithm>

#include "platform/quartz/LayerTreeLock.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/NSValue.h"

namespace phone {

namespace {
const Message<UIScrollView::SetDelegateSig> kSetDelegate("setDelegate:");
}  // namespace

void UIScrollView::registerMethods(Class& cls) {
  cls.addMethod<&UIScrollView::setDelegateImpl>("setDelegate:");
  cls.addProperty("contentOffset", [](const Object& o) {
    return valueWithPoint(static_cast<const UIScrollView&>(o).contentOffset());
  });
}

UIScrollView::UIScrollView(const Rect& frame)
    : UIView(frame),
      pan_(std::make_shared<UIScrollViewPanGestureRecognizer>()),
      horizontalIndicator_(std::make_shared<UIScrollViewScrollIndicator>()),
      verticalIndicator_(std::make_shared<UIScrollViewScrollIndicator>()) {
  setClipsToBounds(true);
  pan_->setCancelsTouchesInView(true);
  pan_->addAction([this](UIGestureRecognizer&) { handlePan(); });
  addGestureRecognizer(pan_);
  for (auto& i : {horizontalIndicator_, verticalIndicator_}) {
    i->setBackgroundColor(UIColor::colorWithWhite(0, 0.35));
    i->layer()->setCornerRadius(1.5);
    i->setAlpha(0);
    i->setUserInteractionEnabled(false);
    addSubview(i);
  }
}

Point UIScrollView::contentOffset() const {
  return bounds().origin;
}

void UIScrollView::setContentOffset(const Point& offset, bool) {
  Rect b = bounds();
  // An unchanged offset returns before any notification, so observers and the delegate hear only
  // of real moves.
  if (b.origin == offset) return;
  willChangeValueForKey(*this, "contentOffset");
  // The will/did pair has to surround this change, so that observation sees the offset both before
  // and after it.
  setBounds(Rect(offset, b.size));
  didChangeValueForKey(*this, "contentOffset");
  setNeedsLayout();
  tellDelegate("scrollViewDidScroll:");
}

Size UIScrollView::contentSize() const {
  LayerTreeLock lock;
  return contentSize_;
}

void UIScrollView::setContentSize(const Size& size) {
  {
    LayerTreeLock lock;
    contentSize_ = size;
  }
  setNeedsLayout();
}

EdgeInsets UIScrollView::contentInset() const {
  LayerTreeLock lock;
  return contentInset_;
}

void UIScrollView::setContentInset(const EdgeInsets& insets) {
  LayerTreeLock lock;
  contentInset_ = insets;
}

bool UIScrollView::isScrollEnabled() const {
  LayerTreeLock lock;
  return scrollEnabled_;
}

void UIScrollView::setScrollEnabled(bool enabled) {
  {
    LayerTreeLock lock;
    scrollEnabled_ = enabled;
  }
  pan_->setEnabled(enabled);
}

double UIScrollView::zoomScale() const {
  LayerTreeLock lock;
  return zoomScale_;
}

void UIScrollView::setZoomScale(double scale, bool) {
  double s;
  {
    LayerTreeLock lock;
    // The inner max keeps the range valid, since std::clamp is undefined when low exceeds high: a
    // minimum of 2 with a maximum of 1 becomes the range 2 to 2.
    s = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
    if (s == zoomScale_) return;
    zoomScale_ = s;
  }
  // This method's hold on the lock has ended here, before the delegate's code is called.
  UIViewRef zoomed;
  if (auto d = delegate(); d && respondsToSelector(d.get(), sel_registerName("viewForZoomingInScrollView:")))
    zoomed = send<ViewForZoomingSig>(d.get(), sel_registerName("viewForZoomingInScrollView:"),
                                     std::static_pointer_cast<UIScrollView>(shared_from_this()));
  // If the delegate names no view, the new scale is still stored and reported but nothing is
  // transformed.
  if (zoomed) zoomed->setTransform(AffineTransform::makeScale(s, s));
  tellDelegate("scrollViewDidZoom:");
}

double UIScrollView::minimumZoomScale() const {
  LayerTreeLock lock;
  return minimumZoomScale_;
}

void UIScrollView::setMinimumZoomScale(double scale) {
  {
    LayerTreeLock lock;
    // Zero or a negative scale leaves the old limit in place.
    minimumZoomScale_ = scale > 0 ? scale : minimumZoomScale_;
  }
  updatePinch();
}

double UIScrollView::maximumZoomScale() const {
  LayerTreeLock lock;
  return maximumZoomScale_;
}

void UIScrollView::setMaximumZoomScale(double scale) {
  {
    LayerTreeLock lock;
    maximumZoomScale_ = scale > 0 ? scale : maximumZoomScale_;
  }
  updatePinch();
}

// Both limit setters end here, because either can open or close the zoom range. With the default
// limits of 1 and 1 there is no pinch recognizer; raising the maximum to 3 adds one, and lowering
// it to 1 removes it again.
void UIScrollView::updatePinch() {
  bool zoomable = maximumZoomScale() > minimumZoomScale();
  if (zoomable && !pinch_) {
    pinch_ = std::make_shared<UIScrollViewPinchGestureRecognizer>();
    pinch_->addAction([this](UIGestureRecognizer&) { handlePinch(); });
    addGestureRecognizer(pinch_);
  } else if (!zoomable && pinch_) {
    removeGestureRecognizer(pinch_.get());
    pinch_.reset();
  }
}

ObjectRef UIScrollView::delegate() const {
  LayerTreeLock lock;
  // Gives null once the delegate has been destroyed, as the view does not keep it alive.
  return delegate_.lock();
}

void UIScrollView::setDelegate(const ObjectRef& delegate) {
  // Sent as a message instead of calling setDelegateImpl directly, so that a replacement of the
  // registered method takes effect for this call too.
  kSetDelegate(this, delegate);
}

void UIScrollView::setDelegateImpl(const ObjectRef& delegate) {
  LayerTreeLock lock;
  delegate_ = delegate;
}

void UIScrollView::tellDelegate(const char* selector) {
  // The strong reference keeps the delegate alive until the message has returned.
  auto d = delegate();
  SEL sel = sel_registerName(selector);
  if (d && respondsToSelector(d.get(), sel))
    send<ScrollViewDelegateSig>(d.get(), sel, std::static_pointer_cast<UIScrollView>(shared_from_this()));
}

Point UIScrollView::minimumOffset() const {
  EdgeInsets in = contentInset();
  return Point{-in.left, -in.top};
}

Point UIScrollView::maximumOffset() const {
  EdgeInsets in = contentInset();
  Size c = contentSize();
  Rect b = bounds();
  // The max handles content smaller than the view: 300 points of content in a 600-point view
  // without insets gives max(0, -300) = 0. The result is thus not below minimumOffset, which the
  // clamps in handlePan rely on.
  return Point{std::max(-in.left, c.width + in.right - b.width()),
               std::max(-in.top, c.height + in.bottom - b.height())};
}

void UIScrollView::handlePan() {
  auto state = pan_->state();
  if (state == UIGestureRecognizerState::Began) {
    dragging_ = true;
    // The translation is taken as the whole travel of the gesture, so each step is computed from
    // this saved offset and not from the previous step.
    panStartOffset_ = contentOffset();
    for (auto& i : {horizontalIndicator_, verticalIndicator_}) i->setAlpha(1);
  }
  if (state == UIGestureRecognizerState::Began || state == UIGestureRecognizerState::Changed) {
    Point t = pan_->translationInView(this);
    Point lo = minimumOffset(), hi = maximumOffset();
    Point want{panStartOffset_.x, panStartOffset_.y};
    // Sideways movement needs content wider than the view, otherwise x stays where the drag began.
    // Content follows the finger, hence the subtraction: from offset 100, a travel of 30 gives 70,
    // and a travel of 150 stops at 0 when there are no insets.
    if (contentSize().width > bounds().width()) want.x = std::clamp(panStartOffset_.x - t.x, lo.x, hi.x);
    want.y = std::clamp(panStartOffset_.y - t.y, lo.y, hi.y);
    setContentOffset(want);
  }
  if (state == UIGestureRecognizerState::Ended || state == UIGestureRecognizerState::Cancelled) {
    dragging_ = false;
    for (auto& i : {horizontalIndicator_, verticalIndicator_}) i->setAlpha(0);
  }
}

void UIScrollView::handlePinch() {
  if (!pinch_) return;
  // The recognizer's scale is relative to the start of the pinch, so a start at 2 and a pinch of
  // 1.5 ask for 3, which setZoomScale then clamps.
  if (pinch_->state() == UIGestureRecognizerState::Began) pinchStartScale_ = zoomScale();
  if (pinch_->state() == UIGestureRecognizerState::Began ||
      pinch_->state() == UIGestureRecognizerState::Changed)
    setZoomScale(pinchStartScale_ * pinch_->scale());
}

void UIScrollView::layoutSubviewsImpl() {
  Rect b = bounds();
  Size c = contentSize();
  // Indicators ride along the visible edge, sized by the visible share of the content.
  if (c.height > 0) {
    // A 600-point view on 2400 points of content gets a 150-point bar; the floor of 10 keeps the
    // bar visible on very long content.
    double h = std::max(10.0, b.height() * std::min(1.0, b.height() / c.height));
    // The floor of 1 avoids dividing by zero when the content just fits. In the example above,
    // offset 900 is half of the 1800 range, so y is 900 + 450 * 0.5 = 1125.
    double range = std::max(1.0, c.height - b.height());
    double y = b.minY() + (b.height() - h) * std::clamp((b.minY()) / range, 0.0, 1.0);
    verticalIndicator_->setFrame(Rect(b.maxX() - 6, y, 3, h));
  }
  if (c.width > 0) {
    double w = std::max(10.0, b.width() * std::min(1.0, b.width() / c.width));
    double range = std::max(1.0, c.width - b.width());
    double x = b.minX() + (b.width() - w) * std::clamp((b.minX()) / range, 0.0, 1.0);
    horizontalIndicator_->setFrame(Rect(x, b.maxY() - 6, w, 3));
  }
  // Subviews added after construction would otherwise cover the indicators.
  bringSubviewToFront(horizontalIndicator_.get());
  bringSubviewToFront(verticalIndicator_.get());
}

}  // namespace phone
