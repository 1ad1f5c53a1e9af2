/*
 * Maintains the view tree and keeps each view's layer in step with it. Geometry and appearance
 * live in the layer; the view adds resizing of subviews, layout requests and, inside an animation
 * block, an animation from the old value to the new. Tree changes tell the views what is about to
 * happen, relink views and layers together under the layer tree lock, then report what happened
 * with the lock released. Superview and owner links are raw pointers, so destruction clears the
 * links held by subviews. Layout is deferred: a flag is set, a pass is scheduled, and
 * layoutIfNeeded() later walks the tree.
 */
#include "platform/uikit/UIView.h"

#include <algorithm>

#include "platform/foundation/DispatchQueue.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewDrawing.h"
#include "platform/uikit/UIWindow.h"

namespace phone {

namespace {

// The public methods send these messages instead of calling the Impl methods, so an implementation
// installed on the class at run time is reached too. The names must match those used in
// registerMethods().
const Message<UIView::SetNeedsLayoutSig> kSetNeedsLayout("setNeedsLayout");
const Message<UIView::SetNeedsDisplaySig> kSetNeedsDisplay("setNeedsDisplay");
const Message<UIView::LayoutSubviewsSig> kLayoutSubviews("layoutSubviews");
const Message<UIView::DidAddSubviewSig> kDidAddSubview("didAddSubview:");
const Message<UIView::WillRemoveSubviewSig> kWillRemoveSubview("willRemoveSubview:");

// Set while an animation block runs on this thread: changed properties get animations.
thread_local double tl_animationDuration = 0;

// Callers set the layer's new value first, so this adds only the visible transition. Outside an
// animation block, or in one of zero duration, the change is immediate.
void animate(CALayer& layer, const char* keyPath, CAAnimatedValue from, CAAnimatedValue to) {
  if (tl_animationDuration <= 0) return;
  auto a = CABasicAnimation::animationWithKeyPath(keyPath);
  a->fromValue = from;
  a->toValue = to;
  a->duration = tl_animationDuration;
  layer.addAnimation(a, keyPath);
}

}  // namespace

void UIView::registerMethods(Class& cls) {
  cls.addMethod<&UIView::setNeedsLayoutImpl>("setNeedsLayout");
  cls.addMethod<&UIView::setNeedsDisplayImpl>("setNeedsDisplay");
  cls.addMethod<&UIView::layoutSubviewsImpl>("layoutSubviews");
  cls.addMethod<&UIView::didAddSubviewImpl>("didAddSubview:");
  cls.addMethod<&UIView::willRemoveSubviewImpl>("willRemoveSubview:");
  // Views answer these themselves, so replacing them for views leaves controllers alone.
  cls.addMethod<&UIView::becomeFirstResponderImpl>("becomeFirstResponder");
  cls.addMethod<&UIView::resignFirstResponderImpl>("resignFirstResponder");
}

UIView::UIView(const Rect& frame) : UIView(frame, std::make_shared<CALayer>()) {}

UIView::UIView(const Rect& frame, CALayerRef layer) : layer_(std::move(layer)) {
  layer_->setDelegate(this);
  // Set on the layer directly: there are no subviews to resize yet, and no message goes to a view
  // still under construction.
  layer_->setFrame(frame);
}

UIView::~UIView() {
  LayerTreeLock lock;
  layer_->setDelegate(nullptr);
  // Subviews and recognizers may outlive this view through other references, and their pointers
  // back to it would dangle.
  for (auto& s : subviews_) s->superview_ = nullptr;
  for (auto& g : gestureRecognizers_) g->setView(nullptr);
}

Rect UIView::frame() const {
  return layer_->frame();
}

void UIView::geometryChanged(const Size& oldSize) {
  Size newSize = bounds().size;
  // A pure move leaves the subviews' layout valid. Callers must read the old size before they
  // change the layer.
  if (oldSize == newSize) return;
  resizeSubviews(oldSize, newSize);
  setNeedsLayout();
}

void UIView::setFrame(const Rect& frame) {
  if (frame.isNull()) return;
  Size old = bounds().size;
  Rect was = layer_->frame();
  layer_->setFrame(frame);
  if (tl_animationDuration > 0) {
    // Standardizing makes the size positive, so the animation ends at a real extent: a width of
    // -50 becomes 50.
    Rect f = frame.standardized();
    animate(*layer_, "position", Point{was.midX(), was.midY()}, layer_->position());
    if (!(was.size == f.size)) animate(*layer_, "bounds.size", was.size, f.size);
  }
  geometryChanged(old);
}

Rect UIView::bounds() const {
  return layer_->bounds();
}

void UIView::setBounds(const Rect& bounds) {
  Size old = layer_->bounds().size;
  layer_->setBounds(bounds);
  geometryChanged(old);
}

Point UIView::center() const {
  return layer_->position();
}

void UIView::setCenter(const Point& center) {
  Point was = layer_->position();
  layer_->setPosition(center);
  animate(*layer_, "position", was, center);
}

AffineTransform UIView::transform() const {
  return layer_->affineTransform();
}

void UIView::setTransform(const AffineTransform& transform) {
  CATransform3D was = layer_->transform();
  layer_->setAffineTransform(transform);
  // The new value is read back because the layer animates a 3D transform, not the affine one
  // passed in.
  animate(*layer_, "transform", was, layer_->transform());
}

double UIView::alpha() const {
  return layer_->opacity();
}

void UIView::setAlpha(double alpha) {
  double was = layer_->opacity();
  layer_->setOpacity(alpha);
  animate(*layer_, "opacity", was, layer_->opacity());
}

bool UIView::isHidden() const {
  return layer_->isHidden();
}

void UIView::setHidden(bool hidden) {
  layer_->setHidden(hidden);
}

UIColorRef UIView::backgroundColor() const {
  LayerTreeLock lock;
  return backgroundColor_;
}

void UIView::setBackgroundColor(UIColorRef color) {
  // Read before the change, as the animation needs the old colour to start from.
  std::optional<CGColor> was = layer_->backgroundColor();
  {
    LayerTreeLock lock;
    backgroundColor_ = color;
  }
  layer_->setBackgroundColor(color ? std::optional<CGColor>(color->CGColor()) : std::nullopt);
  // Only a change between two colours is animated; going to or from no colour happens at once.
  if (was && color) animate(*layer_, "backgroundColor", *was, color->CGColor());
}

bool UIView::clipsToBounds() const {
  return layer_->masksToBounds();
}

void UIView::setClipsToBounds(bool clips) {
  layer_->setMasksToBounds(clips);
}

// These setters only store the value: no redraw or layout follows from them.
#define VT_VIEW_FIELD(Type, Getter, Setter, field) \
  Type UIView::Getter() const {                    \
    LayerTreeLock lock;                            \
    return field;                                  \
  }                                                \
  void UIView::Setter(Type value) {                \
    LayerTreeLock lock;                            \
    field = std::move(value);                      \
  }
VT_VIEW_FIELD(bool, isOpaque, setOpaque, opaque_)
VT_VIEW_FIELD(UIViewContentMode, contentMode, setContentMode, contentMode_)
VT_VIEW_FIELD(std::int64_t, tag, setTag, tag_)
VT_VIEW_FIELD(std::string, accessibilityIdentifier, setAccessibilityIdentifier, accessibilityIdentifier_)
VT_VIEW_FIELD(std::string, accessibilityLabel, setAccessibilityLabel, accessibilityLabel_)
VT_VIEW_FIELD(bool, isUserInteractionEnabled, setUserInteractionEnabled, userInteractionEnabled_)
VT_VIEW_FIELD(bool, isMultipleTouchEnabled, setMultipleTouchEnabled, multipleTouchEnabled_)
VT_VIEW_FIELD(std::uint64_t, autoresizingMask, setAutoresizingMask, autoresizingMask_)
#undef VT_VIEW_FIELD

UIColorRef UIView::tintColor() const {
  LayerTreeLock lock;
  // The nearest view with its own tint wins, starting with this one, so a tint set on a container
  // reaches descendants that have none.
  for (const UIView* v = this; v; v = v->superview_)
    if (v->tintColor_) return v->tintColor_;
  return UIColor::systemBlueColor();
}

void UIView::setTintColor(UIColorRef color) {
  LayerTreeLock lock;
  tintColor_ = std::move(color);
}

std::vector<UIViewRef> UIView::subviews() const {
  LayerTreeLock lock;
  // A copy, so callers can loop over it while callbacks add or remove subviews.
  return subviews_;
}

UIViewRef UIView::superview() const {
  LayerTreeLock lock;
  // Yields null when the superview is not owned by a shared pointer or is already being destroyed.
  return superview_ ? std::static_pointer_cast<UIView>(superview_->weak_from_this().lock()) : nullptr;
}

UIWindow* UIView::windowUnretained() const {
  LayerTreeLock lock;
  const UIView* v = this;
  while (v->superview_) v = v->superview_;
  // The root of the tree is the window only if it is a UIWindow; a detached tree gives null. A
  // window returns itself.
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(v));
}

UIWindowRef UIView::window() const {
  LayerTreeLock lock;
  UIWindow* w = windowUnretained();
  return w ? std::static_pointer_cast<UIWindow>(w->weak_from_this().lock()) : nullptr;
}

UIViewControllerRef UIView::viewController() const {
  LayerTreeLock lock;
  return owner_ ? std::static_pointer_cast<UIViewController>(owner_->weak_from_this().lock()) : nullptr;
}

void UIView::setOwningViewController(UIViewController* controller) {
  LayerTreeLock lock;
  owner_ = controller;
}

bool UIView::isDescendantOfView(const UIView* view) const {
  LayerTreeLock lock;
  // The walk starts at this view, so a view counts as its own descendant.
  for (const UIView* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

void UIView::addSubview(const UIViewRef& view) {
  // The largest index is cut down to the subview count on insertion, which puts the view in front.
  insertSubviewAtIndex(view, static_cast<std::size_t>(-1));
}

void UIView::insertSubviewAtIndex(const UIViewRef& view, std::size_t index) {
  // Inserting an ancestor, or the view itself, would make a cycle that the superview walks never
  // leave.
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  UIWindow* oldWindow = view->windowUnretained();
  UIView* oldSuperview;
  {
    LayerTreeLock lock;
    oldSuperview = view->superview_;
  }
  // Within the same superview this is only a reordering, so the superview callbacks are skipped.
  if (oldSuperview != this) {
    view->willMoveToSuperview(this);
    if (oldSuperview) oldSuperview->willRemoveSubview(view);
  }
  UIWindow* newWindow = windowUnretained();
  if (oldWindow != newWindow) view->notifyMovedToWindow(oldWindow, newWindow);
  {
    LayerTreeLock lock;
    view->detachFromSuperview();
    // The index counts positions after the view has been taken out, so it is limited only now.
    // Moving A to index 2 in [A, B, C] first leaves [B, C], then gives [B, C, A].
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = this;
    // Layers must keep the order of the subviews, since that order decides what covers what: the
    // new layer goes just below its next sibling's, or on top if there is none.
    if (index + 1 < subviews_.size())
      layer_->insertSublayerBelow(view->layer_, subviews_[index + 1]->layer_.get());
    else
      layer_->addSublayer(view->layer_);
  }
  if (oldSuperview != this) view->didMoveToSuperview();
  if (oldWindow != newWindow) {
    // Visits the whole moved subtree, each view before its own subviews, now that window() gives
    // the new answer.
    std::vector<UIView*> stack{view.get()};
    while (!stack.empty()) {
      UIView* v = stack.back();
      stack.pop_back();
      v->didMoveToWindow();
      for (auto& s : v->subviews()) stack.push_back(s.get());
    }
    // Appearance depends on visibility, not on the window alone: a move between two visible
    // windows sends no appearance change.
    bool wasVisible = oldWindow && !oldWindow->isHidden();
    bool nowVisible = newWindow && !newWindow->isHidden();
    if (!wasVisible && nowVisible)
      UIViewController::propagateAppearance(view.get(), true, UIViewController::inAnimatedTransition(),
                                            false);
    else if (wasVisible && !nowVisible)
      UIViewController::propagateAppearance(view.get(), false, UIViewController::inAnimatedTransition(),
                                            true);
  }
  if (oldSuperview != this) {
    didAddSubview(view);
    setNeedsLayout();
  }
}

void UIView::notifyMovedToWindow(UIWindow*, UIWindow* newWindow) {
  // Runs before the tree is relinked, so window() still gives the old window inside the callback.
  willMoveToWindow(newWindow);
  for (auto& s : subviews()) s->notifyMovedToWindow(nullptr, newWindow);
}

void UIView::insertSubviewBelow(const UIViewRef& view, const UIView* sibling) {
  std::size_t index = 0;
  {
    LayerTreeLock lock;
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    // An unknown sibling puts the view at the back.
    index = it == subviews_.end() ? 0 : static_cast<std::size_t>(it - subviews_.begin());
    if (view && view->superview_ == this) {
      auto cur = std::find(subviews_.begin(), subviews_.end(), view);
      // Taking the view out shifts a later sibling down by one. Putting A below C in [A, B, C]
      // finds C at 2 and uses 1; after A leaves, [B, C] becomes [B, A, C].
      if (cur != subviews_.end() && cur < it) --index;
    }
  }
  insertSubviewAtIndex(view, index);
}

void UIView::insertSubviewAbove(const UIViewRef& view, const UIView* sibling) {
  std::size_t index = 0;
  {
    LayerTreeLock lock;
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    // An unknown sibling puts the view in front.
    index = it == subviews_.end() ? subviews_.size() : static_cast<std::size_t>(it - subviews_.begin()) + 1;
    if (view && view->superview_ == this) {
      auto cur = std::find(subviews_.begin(), subviews_.end(), view);
      // The same shift as for inserting below: A above B in [A, B, C] starts as index 2 and
      // becomes 1, giving [B, A, C].
      if (cur != subviews_.end() && cur < it) --index;
    }
  }
  insertSubviewAtIndex(view, index);
}

void UIView::detachFromSuperview() {
  // The caller must hold the layer tree lock; none is taken here.
  if (!superview_) return;
  auto& siblings = superview_->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(), [&](auto& s) { return s.get() == this; });
  superview_ = nullptr;
  layer_->removeFromSuperlayer();
  // Comes last because the list may hold the final reference to this view; no member is touched
  // afterwards.
  if (it != siblings.end()) siblings.erase(it);
}

void UIView::removeFromSuperview() {
  // Keeps the view alive until the end, as leaving the superview's list may drop its last other
  // owner.
  UIViewRef self = std::static_pointer_cast<UIView>(weak_from_this().lock());
  UIView* sup;
  {
    LayerTreeLock lock;
    sup = superview_;
    if (sup && !self) {
      for (auto& s : sup->subviews_)
        if (s.get() == this) self = s;
    }
  }
  if (!sup || !self) return;
  sup->willRemoveSubview(self);
  willMoveToSuperview(nullptr);
  UIWindow* oldWindow = windowUnretained();
  if (oldWindow) notifyMovedToWindow(oldWindow, nullptr);
  if (oldWindow && !oldWindow->isHidden())
    UIViewController::propagateAppearance(this, false, UIViewController::inAnimatedTransition(), true);
  // The focus does not stay in a view that left the window.
  if (auto responder = UIResponder::currentFirstResponder()) {
    if (auto v = std::dynamic_pointer_cast<UIView>(responder); v && v->isDescendantOfView(this))
      v->resignFirstResponder();
  }
  {
    LayerTreeLock lock;
    detachFromSuperview();
  }
  didMoveToSuperview();
  // A view that was in no window has not changed windows, so its subtree is told nothing.
  if (oldWindow) {
    std::vector<UIView*> stack{this};
    while (!stack.empty()) {
      UIView* v = stack.back();
      stack.pop_back();
      v->didMoveToWindow();
      for (auto& s : v->subviews()) stack.push_back(s.get());
    }
  }
}

void UIView::bringSubviewToFront(const UIView* view) {
  auto subs = subviews();
  // A view already in front is left alone. Otherwise it is reinserted under the same superview,
  // which only reorders; a view that is not a direct subview is ignored.
  if (subs.empty() || subs.back().get() == view) return;
  for (auto& s : subs)
    if (s.get() == view) return insertSubviewAtIndex(s, static_cast<std::size_t>(-1));
}

void UIView::sendSubviewToBack(const UIView* view) {
  auto subs = subviews();
  if (subs.empty() || subs.front().get() == view) return;
  for (auto& s : subs)
    if (s.get() == view) return insertSubviewAtIndex(s, 0);
}

UIViewRef UIView::viewWithTag(std::int64_t tag) {
  // Searches depth first from this view, so with duplicate tags the first one met is returned.
  if (this->tag() == tag) return std::static_pointer_cast<UIView>(shared_from_this());
  for (auto& s : subviews())
    if (auto v = s->viewWithTag(tag)) return v;
  return nullptr;
}

Point UIView::convertPointToView(const Point& p, const UIView* view) const {
  return layer_->convertPointToLayer(p, view ? view->layer_.get() : nullptr);
}

Point UIView::convertPointFromView(const Point& p, const UIView* view) const {
  return layer_->convertPointFromLayer(p, view ? view->layer_.get() : nullptr);
}

Rect UIView::convertRectToView(const Rect& r, const UIView* view) const {
  return layer_->convertRectToLayer(r, view ? view->layer_.get() : nullptr);
}

Rect UIView::convertRectFromView(const Rect& r, const UIView* view) const {
  return layer_->convertRectFromLayer(r, view ? view->layer_.get() : nullptr);
}

UIView::ResponderContext UIView::responderContext(const UIView* window) const {
  // Held throughout, so the controller and the frame describe the same state of the tree.
  LayerTreeLock lock;
  ResponderContext context;
  // As the responder chain goes: a window hands on to the application, a view to its live owner, else
  // to its superview.
  for (const UIView* v = this; v && !v->isWindow_;) {
    // An owner that is no longer alive is passed over and the search goes on upwards.
    if (v->owner_) {
      context.viewController = std::static_pointer_cast<UIViewController>(v->owner_->weak_from_this().lock());
      if (context.viewController) break;
    }
    const UIView* up = v->superview_;
    v = up && !up->weak_from_this().expired() ? up : nullptr;
  }
  context.frameInWindow = layer_->frame();
  // A frame is expressed in the superview's coordinates, so the conversion starts from the
  // superview's layer. Without a live superview or a window the frame stays as it is.
  if (superview_ && window && !superview_->weak_from_this().expired())
    context.frameInWindow =
        superview_->layer_->convertRectToLayer(context.frameInWindow, window->layer_.get());
  return context;
}

UIViewRef UIView::hitTest(const Point& point, const UIEventRef& event) {
  // A nearly transparent view takes no touches, nor do its subviews: an alpha of 0.005 is skipped,
  // 0.5 is not.
  if (isHidden() || !isUserInteractionEnabled() || alpha() < 0.01) return nullptr;
  // Tested before the subviews, so the part of a subview that sticks out of this view's area
  // cannot be hit.
  if (!pointInside(point, event)) return nullptr;
  auto subs = subviews();
  // The last subview is drawn in front, so it is asked first. Each gets the point in its own
  // coordinates, and this view answers only when none of them does.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    Point q = (*it)->convertPointFromView(point, this);
    if (auto hit = (*it)->hitTest(q, event)) return hit;
  }
  return std::static_pointer_cast<UIView>(shared_from_this());
}

bool UIView::pointInside(const Point& point, const UIEventRef&) const {
  return bounds().contains(point);
}

void UIView::setNeedsLayout() {
  kSetNeedsLayout(this);
}

void UIView::layoutSubviews() {
  kLayoutSubviews(this);
}

void UIView::setNeedsDisplay() {
  kSetNeedsDisplay(this);
}

void UIView::didAddSubview(const UIViewRef& subview) {
  kDidAddSubview(this, subview);
}

void UIView::willRemoveSubview(const UIViewRef& subview) {
  kWillRemoveSubview(this, subview);
}

void UIView::setNeedsLayoutImpl() {
  {
    LayerTreeLock lock;
    // Set before the pass is scheduled, so the pass finds it. Repeated requests before that share
    // the one flag and lead to one layout.
    needsLayout_ = true;
  }
  UIApplication::scheduleLayoutPass();
}

void UIView::setNeedsDisplayImpl() {
  layer_->setNeedsDisplay();
}

void UIView::layoutSubviewsImpl() {}
void UIView::didAddSubviewImpl(const UIViewRef&) {}
void UIView::willRemoveSubviewImpl(const UIViewRef&) {}
void UIView::drawRect(const Rect&) {
  view_drawing::noteBaseDrawRect();
}

bool UIView::needsLayout() const {
  LayerTreeLock lock;
  return needsLayout_;
}

void UIView::layoutIfNeeded() {
  bool needed;
  {
    LayerTreeLock lock;
    needed = needsLayout_;
    // Cleared before layoutSubviews() runs, so a request made during layout sets it again and is
    // not lost.
    needsLayout_ = false;
  }
  if (needed) layoutSubviews();
  // Visited even when this view needed nothing, as a descendant may have its own request. Going
  // after this view's layout also picks up subviews it has just resized.
  for (auto& s : subviews()) s->layoutIfNeeded();
}

void UIView::resizeSubviews(const Size& oldSize, const Size& newSize) {
  double dw = newSize.width - oldSize.width, dh = newSize.height - oldSize.height;
  for (auto& s : subviews()) {
    std::uint64_t m = s->autoresizingMask();
    if (m == 0) continue;
    Rect f = s->frame();
    // The change is split evenly among the flexible parts. The bool parameters turn each mask bit
    // into 0 or 1, so the sum counts them. A width growing by 60 with both margins and the width
    // flexible gives 20 to each: x moves by 20 and the width grows by 20. With only the width
    // flexible it takes all 60.
    auto share = [](double delta, bool before, bool flexible, bool after) {
      int parts = before + flexible + after;
      return parts ? delta / parts : 0.0;
    };
    double wx = share(dw, m & UIViewAutoresizingFlexibleLeftMargin, m & UIViewAutoresizingFlexibleWidth,
                      m & UIViewAutoresizingFlexibleRightMargin);
    double hy = share(dh, m & UIViewAutoresizingFlexibleTopMargin, m & UIViewAutoresizingFlexibleHeight,
                      m & UIViewAutoresizingFlexibleBottomMargin);
    if (m & UIViewAutoresizingFlexibleLeftMargin) f.origin.x += wx;
    if (m & UIViewAutoresizingFlexibleWidth) f.size.width += wx;
    if (m & UIViewAutoresizingFlexibleTopMargin) f.origin.y += hy;
    if (m & UIViewAutoresizingFlexibleHeight) f.size.height += hy;
    // Goes through setFrame(), so a changed size passes on to the subview's own subviews and joins
    // any running animation block.
    s->setFrame(f);
  }
}

Size UIView::sizeThatFits(const Size&) const {
  // By default the current size is the fit, so sizeToFit() changes the size only where a subclass
  // overrides this.
  return bounds().size;
}

void UIView::sizeToFit() {
  Rect b = bounds();
  Size s = sizeThatFits(b.size);
  Rect f = frame();
  setFrame(Rect(f.origin, s));
}

std::vector<UIGestureRecognizerRef> UIView::gestureRecognizers() const {
  LayerTreeLock lock;
  return gestureRecognizers_;
}

void UIView::addGestureRecognizer(const UIGestureRecognizerRef& recognizer) {
  if (!recognizer) return;
  // A recognizer belongs to one view at a time, so it leaves its old view first.
  if (UIView* old = recognizer->viewUnretained(); old && old != this)
    old->removeGestureRecognizer(recognizer.get());
  {
    LayerTreeLock lock;
    if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) !=
        gestureRecognizers_.end())
      return;
    gestureRecognizers_.push_back(recognizer);
  }
  recognizer->setView(this);
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* recognizer) {
  UIGestureRecognizerRef removed;
  {
    LayerTreeLock lock;
    auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                           [&](auto& g) { return g.get() == recognizer; });
    if (it == gestureRecognizers_.end()) return;
    // Keeps the recognizer alive past the erase, so its view pointer can be cleared once the lock
    // is released.
    removed = *it;
    gestureRecognizers_.erase(it);
  }
  removed->setView(nullptr);
}

UIResponderRef UIView::nextResponder() const {
  // A controller comes between its view and that view's superview in the responder chain.
  if (auto vc = viewController()) return vc;
  return superview();
}

bool UIView::isReadyToBecomeFirstResponder() const {
  return windowUnretained() != nullptr;
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  // Saved so that blocks can nest: after an inner block of 0.1 seconds, later changes in an outer
  // block of 0.3 are animated over 0.3 again.
  double outer = tl_animationDuration;
  tl_animationDuration = duration;
  if (animations) animations();
  tl_animationDuration = outer;
  // Timed by the duration, not by the animations themselves, and given true in every case. A zero
  // or negative duration still goes through the main queue, with no delay.
  if (completion)
    DispatchQueue::main().after(duration > 0 ? duration : 0, [completion] { completion(true); });
}

}  // namespace phone
