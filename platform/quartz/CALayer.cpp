/*
 * Holds a tree of layers with their geometry, appearance and running animations, and computes what
 * a layer looks like at the current time. Parents own their sublayers through shared pointers,
 * while a child points back without owning. Setters change the model values only;
 * presentationLayer copies those and lays the animated values over the copy. Access to the state
 * goes through LayerTreeLock, which must allow nesting because locked methods call each other.
 * Methods ending in Locked, and a few helpers noted below, expect the caller to hold it.
 */
#include "platform/quartz/CALayer.h"

#include <algorithm>
#include <cmath>

#include "platform/quartz/CAMediaTiming.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Message.h"

namespace phone {

namespace {

// The public animation methods send these selectors, and registerMethods binds the same selectors
// to the Impl methods. The strings in both places must match, or the call does not reach its
// implementation.
const Message<CALayer::AddAnimationForKeySig> kAddAnimation("addAnimation:forKey:");
const Message<CALayer::RemoveAnimationForKeySig> kRemoveAnimation("removeAnimationForKey:");
const Message<CALayer::RemoveAllAnimationsSig> kRemoveAllAnimations("removeAllAnimations");

template <class T>
const T* as(const CAAnimatedValue& v) {
  return std::get_if<T>(&v);
}

}  // namespace

void CALayer::registerMethods(Class& cls) {
  cls.addMethod<&CALayer::addAnimationImpl>("addAnimation:forKey:");
  cls.addMethod<&CALayer::removeAnimationForKeyImpl>("removeAnimationForKey:");
  cls.addMethod<&CALayer::removeAllAnimationsImpl>("removeAllAnimations");
  // Exposes only whether there is an image: true when set, an empty Value when not.
  cls.addProperty("contents", [](const Object& o) -> Value {
    auto c = static_cast<const CALayer&>(o).contents();
    return c ? Value(true) : Value();
  });
  cls.addProperty("opacity", [](const Object& o) { return Value(static_cast<const CALayer&>(o).opacity()); });
}

// Sublayers may outlive this layer through other owners, so their back pointers are cleared before
// they can dangle.
CALayer::~CALayer() {
  LayerTreeLock lock;
  for (auto& s : sublayers_) s->superlayer_ = nullptr;
}

// The getters return a copy made while the lock is held, so a caller never keeps a reference into
// state that another thread may change. Setters that must limit or normalize their input, or do
// more than assign, are written out by hand below.
#define VT_LAYER_GETTER(Type, Name, field) \
  Type CALayer::Name() const {             \
    LayerTreeLock lock;                    \
    return field;                          \
  }
#define VT_LAYER_SETTER(Type, Name, field) \
  void CALayer::Name(Type value) {         \
    LayerTreeLock lock;                    \
    field = value;                         \
  }

VT_LAYER_GETTER(Rect, bounds, bounds_)
VT_LAYER_GETTER(Point, position, position_)
VT_LAYER_SETTER(const Point&, setPosition, position_)
VT_LAYER_GETTER(Point, anchorPoint, anchorPoint_)
VT_LAYER_SETTER(const Point&, setAnchorPoint, anchorPoint_)
VT_LAYER_GETTER(double, zPosition, zPosition_)
VT_LAYER_SETTER(double, setZPosition, zPosition_)
VT_LAYER_GETTER(CATransform3D, transform, transform_)
VT_LAYER_SETTER(const CATransform3D&, setTransform, transform_)
VT_LAYER_GETTER(double, opacity, opacity_)
VT_LAYER_GETTER(bool, isHidden, hidden_)
VT_LAYER_SETTER(bool, setHidden, hidden_)
VT_LAYER_GETTER(std::optional<CGColor>, backgroundColor, backgroundColor_)
VT_LAYER_SETTER(std::optional<CGColor>, setBackgroundColor, backgroundColor_)
VT_LAYER_GETTER(CGColor, borderColor, borderColor_)
VT_LAYER_SETTER(const CGColor&, setBorderColor, borderColor_)
VT_LAYER_GETTER(double, borderWidth, borderWidth_)
VT_LAYER_GETTER(double, cornerRadius, cornerRadius_)
VT_LAYER_GETTER(bool, masksToBounds, masksToBounds_)
VT_LAYER_SETTER(bool, setMasksToBounds, masksToBounds_)
VT_LAYER_GETTER(std::string, name, name_)
VT_LAYER_GETTER(CGImageRef, contents, contents_)
VT_LAYER_GETTER(double, contentsScale, contentsScale_)
VT_LAYER_GETTER(bool, needsDisplay, needsDisplay_)
#undef VT_LAYER_GETTER
#undef VT_LAYER_SETTER

void CALayer::setBounds(const Rect& bounds) {
  LayerTreeLock lock;
  // A null rectangle becomes the default one, and standardizing removes negative sizes, so the
  // geometry code below can take width and height as they are.
  bounds_ = bounds.isNull() ? Rect() : bounds.standardized();
}

void CALayer::setOpacity(double opacity) {
  LayerTreeLock lock;
  opacity_ = std::clamp(opacity, 0.0, 1.0);
}

void CALayer::setBorderWidth(double width) {
  LayerTreeLock lock;
  borderWidth_ = std::max(0.0, width);
}

void CALayer::setCornerRadius(double radius) {
  LayerTreeLock lock;
  cornerRadius_ = std::max(0.0, radius);
}

void CALayer::setName(std::string name) {
  LayerTreeLock lock;
  name_ = std::move(name);
}

void CALayer::setContentsScale(double scale) {
  LayerTreeLock lock;
  contentsScale_ = scale > 0 ? scale : 1;
}

// The change notifications are sent outside this method's own lock scope, so observers do not run
// under a lock taken here.
void CALayer::setContents(CGImageRef contents) {
  willChangeValueForKey(*this, "contents");
  {
    LayerTreeLock lock;
    contents_ = std::move(contents);
  }
  didChangeValueForKey(*this, "contents");
}

AffineTransform CALayer::affineTransform() const {
  return CATransform3DGetAffineTransform(transform());
}

void CALayer::setAffineTransform(const AffineTransform& t) {
  setTransform(CATransform3DMakeAffineTransform(t));
}

// Derived on each call from bounds, anchor point, transform and position; no frame is stored. The
// rectangle is first placed with the anchor at the origin, so the transform acts about the anchor.
// Bounds 100 by 50, anchor (0.5, 0.5), position (200, 100) and no transform give (-50, -25, 100,
// 50) and then the frame (150, 75, 100, 50).
Rect CALayer::frame() const {
  LayerTreeLock lock;
  double w = bounds_.size.width, h = bounds_.size.height;
  Rect local(-anchorPoint_.x * w, -anchorPoint_.y * h, w, h);
  Rect r =
      CATransform3DIsIdentity(transform_) ? local : CATransform3DGetAffineTransform(transform_).apply(local);
  return r.offsetBy(position_.x, position_.y);
}

// A null frame is ignored. Otherwise the size goes to the bounds and the position is put where the
// anchor falls: (150, 75, 100, 50) with anchor (0.5, 0.5) gives position (200, 100). The bounds
// origin is left alone, so a scrolled layer keeps its offset.
void CALayer::setFrame(const Rect& frame) {
  if (frame.isNull()) return;
  Rect f = frame.standardized();
  LayerTreeLock lock;
  bounds_.size = f.size;
  position_ = Point{f.origin.x + anchorPoint_.x * f.size.width, f.origin.y + anchorPoint_.y * f.size.height};
}

std::vector<CALayerRef> CALayer::sublayers() const {
  LayerTreeLock lock;
  return sublayers_;
}

CALayerRef CALayer::superlayer() const {
  LayerTreeLock lock;
  // Goes through the weak reference because the parent may already have lost its last owner while
  // its destructor still waits to clear this pointer; the answer is then null.
  return superlayer_ ? std::static_pointer_cast<CALayer>(superlayer_->weak_from_this().lock()) : nullptr;
}

// Needs the tree lock held, and a caller that goes on using the layer must own a reference to it.
// The back pointer is cleared before the erase because the erase may destroy this layer.
void CALayer::detachFromSuperlayerLocked() {
  if (!superlayer_) return;
  auto& siblings = superlayer_->sublayers_;
  auto it =
      std::find_if(siblings.begin(), siblings.end(), [&](const CALayerRef& l) { return l.get() == this; });
  superlayer_ = nullptr;
  if (it != siblings.end()) siblings.erase(it);  // may release this layer's last owner: nothing after
}

void CALayer::addSublayer(const CALayerRef& layer) {
  LayerTreeLock lock;
  insertSublayerAtIndex(layer, sublayers_.size());
}

void CALayer::insertSublayerAtIndex(const CALayerRef& layer, std::size_t index) {
  // A null layer, or the layer itself, is ignored.
  if (!layer || layer.get() == this) return;
  LayerTreeLock lock;
  // `layer` may be an element of the list changed below: hold the layer itself.
  CALayerRef keep = layer;  // NOLINT(performance-unnecessary-copy-initialization)
  if (keep->superlayer_ == this) {
    auto it = std::find(sublayers_.begin(), sublayers_.end(), keep);
    auto old = static_cast<std::size_t>(it - sublayers_.begin());
    sublayers_.erase(it);
    // The index counts places in the list before the layer was taken out, so it drops by one when
    // the layer stood in front of it. Moving A to index 2 in A, B, C leaves B, C, and index 1 then
    // gives B, A, C.
    if (index > old) --index;
  } else {
    keep->detachFromSuperlayerLocked();
  }
  // An index past the end appends. The clamp comes after the removal, since the list may have just
  // become shorter.
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superlayer_ = this;
}

void CALayer::insertSublayerBelow(const CALayerRef& layer, const CALayer* sibling) {
  LayerTreeLock lock;
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [&](const CALayerRef& l) { return l.get() == sibling; });
  // With an unknown sibling the layer goes behind all others, at index 0. The lock taken above
  // stays held into the insertion, so the index found cannot go stale.
  if (it == sublayers_.end()) return insertSublayerAtIndex(layer, 0);
  insertSublayerAtIndex(layer, static_cast<std::size_t>(it - sublayers_.begin()));
}

void CALayer::insertSublayerAbove(const CALayerRef& layer, const CALayer* sibling) {
  LayerTreeLock lock;
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [&](const CALayerRef& l) { return l.get() == sibling; });
  // With an unknown sibling the layer goes to the front of the list. Naming the layer as its own
  // sibling keeps its place: index old + 1 is brought back to old once it has been taken out.
  if (it == sublayers_.end()) return insertSublayerAtIndex(layer, sublayers_.size());
  insertSublayerAtIndex(layer, static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void CALayer::removeFromSuperlayer() {
  // Declared before the lock so that it is destroyed after it: if the parent was the last owner,
  // the layer survives the detach and is destroyed with this lock released.
  CALayerRef keep = std::static_pointer_cast<CALayer>(weak_from_this().lock());
  LayerTreeLock lock;
  detachFromSuperlayerLocked();
}

ObjectRef CALayer::delegate() const {
  LayerTreeLock lock;
  return delegate_ ? delegate_->weak_from_this().lock() : nullptr;
}

Object* CALayer::delegateUnretained() const {
  LayerTreeLock lock;
  return delegate_;
}

// The delegate is not retained, so it has to be cleared here before the delegate object goes away.
void CALayer::setDelegate(Object* delegate) {
  LayerTreeLock lock;
  delegate_ = delegate;
}

// Maps this layer's coordinates to its parent's: move the anchor to the origin, apply the
// transform, then move to the position. The bounds origin is part of the first step, which is how
// scrolling shifts content. With bounds (0, 20, 100, 50), anchor (0.5, 0.5) and position (200,
// 100), the point (0, 20) becomes (-50, -25) and then (150, 75). The tree lock must be held.
AffineTransform CALayer::toSuperlayerTransformLocked() const {
  double ox = bounds_.origin.x + anchorPoint_.x * bounds_.size.width;
  double oy = bounds_.origin.y + anchorPoint_.y * bounds_.size.height;
  AffineTransform m = AffineTransform::makeTranslation(-ox, -oy);
  if (!CATransform3DIsIdentity(transform_)) m = m.concat(CATransform3DGetAffineTransform(transform_));
  return m.concat(AffineTransform::makeTranslation(position_.x, position_.y));
}

Point CALayer::pointToSuperlayer(const Point& p) const {
  LayerTreeLock lock;
  return toSuperlayerTransformLocked().apply(p);
}

Point CALayer::pointFromSuperlayer(const Point& p) const {
  LayerTreeLock lock;
  return toSuperlayerTransformLocked().inverted().apply(p);
}

// Chains the steps from this layer up to the topmost one, innermost first. The result is in the
// root's own coordinates; throughRoot adds the root's placement as a last step. The root reached
// is reported through the optional out pointer.
AffineTransform CALayer::toRootTransformLocked(bool throughRoot, const CALayer** root) const {
  AffineTransform m;
  const CALayer* l = this;
  while (l->superlayer_) {
    m = m.concat(l->toSuperlayerTransformLocked());
    l = l->superlayer_;
  }
  if (throughRoot) m = m.concat(l->toSuperlayerTransformLocked());
  if (root) *root = l;
  return m;
}

// Goes up to the shared root and back down through the inverse of the other layer's path. A null
// layer means the root's coordinates. If plain offsets place this layer at (30, 0) and the other
// at (10, 0) in the root, the point (5, 5) maps to (35, 5) and then to (25, 5).
AffineTransform CALayer::transformToLayerLocked(const CALayer* layer) const {
  if (!layer) return toRootTransformLocked(false, nullptr);
  const CALayer* myRoot = nullptr;
  const CALayer* theirRoot = nullptr;
  AffineTransform mine = toRootTransformLocked(false, &myRoot);
  AffineTransform theirs = layer->toRootTransformLocked(false, &theirRoot);
  if (myRoot != theirRoot) {
    // Separate trees meet in the space their roots are placed in.
    mine = mine.concat(myRoot->toSuperlayerTransformLocked());
    theirs = theirs.concat(theirRoot->toSuperlayerTransformLocked());
  }
  return mine.concat(theirs.inverted());
}

Point CALayer::convertPointToLayer(const Point& p, const CALayer* layer) const {
  LayerTreeLock lock;
  return transformToLayerLocked(layer).apply(p);
}

Point CALayer::convertPointFromLayer(const Point& p, const CALayer* layer) const {
  LayerTreeLock lock;
  // Inverts the same transform the opposite conversion uses, so the two directions agree.
  return transformToLayerLocked(layer).inverted().apply(p);
}

Rect CALayer::convertRectToLayer(const Rect& r, const CALayer* layer) const {
  // A null rectangle stands for no area and passes through unchanged instead of being transformed
  // into ordinary coordinates.
  if (r.isNull()) return r;
  LayerTreeLock lock;
  return transformToLayerLocked(layer).apply(r);
}

Rect CALayer::convertRectFromLayer(const Rect& r, const CALayer* layer) const {
  if (r.isNull()) return r;
  LayerTreeLock lock;
  return transformToLayerLocked(layer).inverted().apply(r);
}

// Animations.

void CALayer::addAnimation(const CAAnimationRef& animation, const std::string& key) {
  kAddAnimation(this, animation, key);
}

void CALayer::removeAnimationForKey(const std::string& key) {
  kRemoveAnimation(this, key);
}

void CALayer::removeAllAnimations() {
  kRemoveAllAnimations(this);
}

// Stores a copy, so the start time stamped on it does not touch the caller's object, which can be
// added again later with a fresh "now". A key holds one animation: adding under a key in use
// replaces the old one at its place in the list, and that place matters when animations are
// applied in order. Animations with an empty key are appended and may be many.
void CALayer::addAnimationImpl(const CAAnimationRef& animation, const std::string& key) {
  if (!animation) return;
  CAAnimationRef copy = animation->copy();
  if (copy->beginTime == 0) copy->beginTime = CACurrentMediaTime();
  LayerTreeLock lock;
  if (!key.empty()) {
    auto it =
        std::find_if(animations_.begin(), animations_.end(), [&](const auto& a) { return a.first == key; });
    if (it != animations_.end()) {
      it->second = copy;
      return;
    }
  }
  animations_.emplace_back(key, copy);
}

void CALayer::removeAnimationForKeyImpl(const std::string& key) {
  LayerTreeLock lock;
  // An empty key matches, and so removes, all animations that were added without one.
  std::erase_if(animations_, [&](const auto& a) { return a.first == key; });
}

void CALayer::removeAllAnimationsImpl() {
  LayerTreeLock lock;
  animations_.clear();
}

// Finished animations are dropped when someone next looks, not by a timer. One with
// removedOnCompletion off stays and, as its progress is held at 1, keeps showing its final value.
// Changes the list despite being const, so the caller must hold the tree lock.
void CALayer::pruneFinishedAnimations() const {
  double now = CACurrentMediaTime();
  std::erase_if(animations_,
                [&](const auto& a) { return a.second->removedOnCompletion && a.second->isFinishedAt(now); });
}

bool CALayer::hasAnimations() const {
  LayerTreeLock lock;
  if (animations_.empty()) return false;
  pruneFinishedAnimations();
  return !animations_.empty();
}

// Reads the fields under one lock so that they belong together, which separate getter calls would
// not ensure. These are model values, without animation.
CALayer::Geometry CALayer::geometry() const {
  LayerTreeLock lock;
  return Geometry{bounds_,  position_, anchorPoint_,   transform_,
                  opacity_, hidden_,   masksToBounds_, backgroundColor_};
}

std::vector<std::string> CALayer::animationKeys() const {
  LayerTreeLock lock;
  pruneFinishedAnimations();
  std::vector<std::string> keys;
  // Animations added without a key appear as empty strings.
  for (auto& a : animations_) keys.push_back(a.first);
  return keys;
}

CAAnimationRef CALayer::animationForKey(const std::string& key) const {
  LayerTreeLock lock;
  pruneFinishedAnimations();
  for (auto& a : animations_)
    if (a.first == key) return a.second;
  return nullptr;
}

// Copies fields directly, so the caller must hold the lock. Sublayers, superlayer, animations and
// the display flag are left out: the copy is not linked into the tree. A new visible property has
// to be added here, or it is lost while an animation runs.
void CALayer::copyPropertiesInto(CALayer& c) const {
  c.bounds_ = bounds_;
  c.position_ = position_;
  c.anchorPoint_ = anchorPoint_;
  c.zPosition_ = zPosition_;
  c.transform_ = transform_;
  c.opacity_ = opacity_;
  c.hidden_ = hidden_;
  c.backgroundColor_ = backgroundColor_;
  c.borderColor_ = borderColor_;
  c.borderWidth_ = borderWidth_;
  c.cornerRadius_ = cornerRadius_;
  c.masksToBounds_ = masksToBounds_;
  c.name_ = name_;
  c.contents_ = contents_;
  c.contentsScale_ = contentsScale_;
  c.delegate_ = delegate_;
}

CALayerRef CALayer::presentationLayer() const {
  LayerTreeLock lock;
  pruneFinishedAnimations();
  // With nothing running, the answer is this layer itself and not a copy, so changing the result
  // would change the model.
  if (animations_.empty())
    return std::const_pointer_cast<CALayer>(std::static_pointer_cast<const CALayer>(shared_from_this()));
  CALayerRef copy = makeEmptyCopy();
  copyPropertiesInto(*copy);
  copy->model_ = std::static_pointer_cast<const CALayer>(shared_from_this());
  double now = CACurrentMediaTime();
  // Applied in list order, each on top of what the earlier ones left in the copy; for the same key
  // path, a later animation with both ends set wins. One that has not begun yet is skipped, so the
  // model value shows until its start.
  for (auto& [key, animation] : animations_) {
    auto* basic = dynamic_cast<const CABasicAnimation*>(animation.get());
    if (basic && now >= basic->beginTime) copy->applyAnimatedValue(basic->keyPath, *basic, now);
  }
  return copy;
}

CALayerRef CALayer::modelLayer() const {
  // The reference is weak: null once the original layer is gone, and also for a layer on which it
  // was never set.
  return std::const_pointer_cast<CALayer>(model_.lock());
}

// Runs on the presentation copy, whose current fields serve as the model values for missing ends.
// A key path not handled here, or a value of the wrong type, leaves the field as it is.
void CALayer::applyAnimatedValue(const std::string& keyPath, const CABasicAnimation& a, double now) {
  auto number = [&](double model) {
    auto v = a.valueAt(now, model);
    const double* d = as<double>(v);
    return d ? *d : model;
  };
  if (keyPath == "opacity") {
    // Animation ends are not checked when set, so the limits of the setter are applied again here;
    // the corner radius and border width below do the same.
    opacity_ = std::clamp(number(opacity_), 0.0, 1.0);
  } else if (keyPath == "position") {
    auto v = a.valueAt(now, position_);
    if (auto* p = as<Point>(v)) position_ = *p;
  } else if (keyPath == "position.x") {
    position_.x = number(position_.x);
  } else if (keyPath == "position.y") {
    position_.y = number(position_.y);
  } else if (keyPath == "bounds") {
    auto v = a.valueAt(now, bounds_);
    if (auto* r = as<Rect>(v)) bounds_ = *r;
  } else if (keyPath == "bounds.size") {
    auto v = a.valueAt(now, bounds_.size);
    if (auto* s = as<Size>(v)) bounds_.size = *s;
  } else if (keyPath == "bounds.origin") {
    auto v = a.valueAt(now, bounds_.origin);
    if (auto* p = as<Point>(v)) bounds_.origin = *p;
  } else if (keyPath == "transform") {
    auto v = a.valueAt(now, transform_);
    if (auto* t = as<CATransform3D>(v)) transform_ = *t;
  } else if (keyPath == "transform.scale") {
    // The missing end is 1, not the present scale, because the result multiplies the existing
    // transform. From nothing to 2 gives 1.5 halfway, so a layer already scaled by 2 shows at 3.
    // Rotation and translation below add to the transform in the same way, with 0 as their neutral
    // value.
    double s = number(1.0);
    transform_ = CATransform3DScale(transform_, s, s, 1);
  } else if (keyPath == "transform.rotation" || keyPath == "transform.rotation.z") {
    transform_ = CATransform3DRotate(transform_, number(0.0), 0, 0, 1);
  } else if (keyPath == "transform.translation.x") {
    transform_ = CATransform3DTranslate(transform_, number(0.0), 0, 0);
  } else if (keyPath == "transform.translation.y") {
    transform_ = CATransform3DTranslate(transform_, 0, number(0.0), 0);
  } else if (keyPath == "backgroundColor") {
    // Without a background colour the model value is empty. If the start is missing too, there is
    // nothing to blend from, so no colour shows until the animation ends and the target colour
    // appears at once.
    auto v = a.valueAt(now, backgroundColor_ ? CAAnimatedValue(*backgroundColor_) : CAAnimatedValue());
    if (auto* c = as<CGColor>(v)) backgroundColor_ = *c;
  } else if (keyPath == "borderColor") {
    auto v = a.valueAt(now, borderColor_);
    if (auto* c = as<CGColor>(v)) borderColor_ = *c;
  } else if (keyPath == "cornerRadius") {
    cornerRadius_ = std::max(0.0, number(cornerRadius_));
  } else if (keyPath == "borderWidth") {
    borderWidth_ = std::max(0.0, number(borderWidth_));
  } else if (keyPath == "zPosition") {
    zPosition_ = number(zPosition_);
  }
}

void CALayer::setNeedsDisplay() {
  LayerTreeLock lock;
  needsDisplay_ = true;
}

void CALayer::displayIfNeeded() {
  LayerTreeLock lock;
  needsDisplay_ = false;
}

void CALayer::drawInContext(CGContext&) {}

}  // namespace phone
