#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGImage.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/quartz/CATransform3D.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class CGContext;
class CALayer;
using CALayerRef = std::shared_ptr<CALayer>;

// A node of the layer tree: geometry, appearance, contents and animations. A view's layer has the view
// as its delegate, and the layer tree mirrors the view tree. All properties are guarded by the tree lock
// (LayerTreeLock.h), so snapshot queues may read while the main thread changes them.
//
// Geometry as on the phone platform: `position` is where the `anchorPoint` (unit coordinates of the
// bounds) sits in the superlayer; `frame` is derived from position, anchor point, bounds size and
// transform, and setting it moves position and resizes bounds.
//
// Run-time methods (replaceable): "addAnimation:forKey:", "removeAnimationForKey:",
// "removeAllAnimations"; calling the member functions below dispatches through them.
class CALayer : public Object {
  VT_RUNTIME_CLASS(CALayer, Object)
 public:
  using AddAnimationForKeySig = void(const CAAnimationRef&, const std::string&);
  using RemoveAnimationForKeySig = void(const std::string&);
  using RemoveAllAnimationsSig = void();

  static void registerMethods(Class& cls);
  static CALayerRef layer() { return std::make_shared<CALayer>(); }

  CALayer() = default;
  ~CALayer() override;

  // The values a snapshot reads of every layer, in one hold of the tree lock.
  struct Geometry {
    Rect bounds;
    Point position;
    Point anchorPoint;
    CATransform3D transform;
    double opacity = 1;
    bool hidden = false;
    bool masksToBounds = false;
    std::optional<CGColor> backgroundColor;
  };
  Geometry geometry() const;

  // Geometry.
  Rect bounds() const;
  void setBounds(const Rect& bounds);
  Point position() const;
  void setPosition(const Point& position);
  Point anchorPoint() const;
  void setAnchorPoint(const Point& anchorPoint);
  double zPosition() const;
  void setZPosition(double z);
  CATransform3D transform() const;
  void setTransform(const CATransform3D& transform);
  AffineTransform affineTransform() const;
  void setAffineTransform(const AffineTransform& t);
  Rect frame() const;
  void setFrame(const Rect& frame);

  // Appearance.
  double opacity() const;
  void setOpacity(double opacity);
  bool isHidden() const;
  void setHidden(bool hidden);
  std::optional<CGColor> backgroundColor() const;
  void setBackgroundColor(std::optional<CGColor> color);
  CGColor borderColor() const;  // opaque black unless set
  void setBorderColor(const CGColor& color);
  double borderWidth() const;
  void setBorderWidth(double width);
  double cornerRadius() const;
  void setCornerRadius(double radius);
  bool masksToBounds() const;
  void setMasksToBounds(bool masks);
  std::string name() const;
  void setName(std::string name);

  // Contents: a bitmap drawn stretched over the bounds. Key-value observable as "contents".
  CGImageRef contents() const;
  void setContents(CGImageRef contents);
  double contentsScale() const;
  void setContentsScale(double scale);

  // Tree.
  std::vector<CALayerRef> sublayers() const;
  CALayerRef superlayer() const;
  void addSublayer(const CALayerRef& layer);
  void insertSublayerAtIndex(const CALayerRef& layer, std::size_t index);
  void insertSublayerBelow(const CALayerRef& layer, const CALayer* sibling);
  void insertSublayerAbove(const CALayerRef& layer, const CALayer* sibling);
  void removeFromSuperlayer();
  // The owning view for a view's layer. Not retained; cleared when the delegate goes away.
  ObjectRef delegate() const;
  Object* delegateUnretained() const;
  void setDelegate(Object* delegate);

  // Coordinate conversion between layers of one tree (affine part of the transforms). A null layer
  // means the root of this layer's tree.
  Point convertPointToLayer(const Point& p, const CALayer* layer) const;
  Point convertPointFromLayer(const Point& p, const CALayer* layer) const;
  Rect convertRectToLayer(const Rect& r, const CALayer* layer) const;
  Rect convertRectFromLayer(const Rect& r, const CALayer* layer) const;
  // Maps a point of this layer into its superlayer, and back.
  Point pointToSuperlayer(const Point& p) const;
  Point pointFromSuperlayer(const Point& p) const;

  // Animations, by key. Finished animations that are removed on completion are dropped when next
  // looked at. Adding copies the animation and sets its begin time to now when it is 0.
  void addAnimation(const CAAnimationRef& animation, const std::string& key);
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();
  std::vector<std::string> animationKeys() const;
  // Whether any animation is still attached (what animationKeys would list), without copying keys.
  bool hasAnimations() const;
  CAAnimationRef animationForKey(const std::string& key) const;
  // While animations run: a detached copy of this layer with the animated values of now. Without
  // animations: this layer itself.
  CALayerRef presentationLayer() const;
  // For a presentation copy, the layer it was made from; otherwise null.
  CALayerRef modelLayer() const;

  // Display.
  void setNeedsDisplay();
  bool needsDisplay() const;
  void displayIfNeeded();
  // Custom drawing of the layer's own content (after background, before sublayers). Nothing here.
  virtual void drawInContext(CGContext& ctx);

  // Draws the layer and its sublayers into the context. Implemented in CALayerRendering.cpp.
  void renderInContext(CGContext& ctx);

 protected:
  // Copies this layer's own properties into `copy` (presentation layers); subclasses add theirs.
  virtual void copyPropertiesInto(CALayer& copy) const;
  virtual CALayerRef makeEmptyCopy() const { return std::make_shared<CALayer>(); }
  // Applies an animation's value at `now` for `keyPath` to this (presentation) layer.
  virtual void applyAnimatedValue(const std::string& keyPath, const CABasicAnimation& animation, double now);

 private:
  friend class CALayerDisplayListBuilder;
  void addAnimationImpl(const CAAnimationRef& animation, const std::string& key);
  void removeAnimationForKeyImpl(const std::string& key);
  void removeAllAnimationsImpl();
  void pruneFinishedAnimations() const;
  void detachFromSuperlayerLocked();
  AffineTransform toSuperlayerTransformLocked() const;
  AffineTransform toRootTransformLocked(bool throughRoot, const CALayer** root) const;
  AffineTransform transformToLayerLocked(const CALayer* layer) const;

  Rect bounds_;
  Point position_;
  Point anchorPoint_{0.5, 0.5};
  double zPosition_ = 0;
  CATransform3D transform_;
  double opacity_ = 1;
  bool hidden_ = false;
  std::optional<CGColor> backgroundColor_;
  CGColor borderColor_;
  double borderWidth_ = 0;
  double cornerRadius_ = 0;
  bool masksToBounds_ = false;
  std::string name_;
  CGImageRef contents_;
  double contentsScale_ = 1;
  bool needsDisplay_ = false;
  std::vector<CALayerRef> sublayers_;
  CALayer* superlayer_ = nullptr;
  Object* delegate_ = nullptr;
  mutable std::vector<std::pair<std::string, CAAnimationRef>> animations_;
  std::weak_ptr<const CALayer> model_;
};

}  // namespace phone
