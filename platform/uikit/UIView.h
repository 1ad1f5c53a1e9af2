#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/UIColor.h"
#include "platform/quartz/CALayer.h"
#include "platform/uikit/UIResponder.h"

namespace phone {

// A rectangle of the interface. Geometry lives in the view's layer (frame, bounds, center, transform);
// the layer's delegate is the view. All properties are guarded by the tree lock (LayerTreeLock.h).
//
// Run-time methods (replaceable), with the signatures below: "setNeedsLayout", "setNeedsDisplay",
// "layoutSubviews", "didAddSubview:", "willRemoveSubview:" (and UIResponder's). Subclasses override the
// ...Impl functions; callers use the dispatching members. Layout runs on the main run loop once per
// display frame for views that need it.
class UIView : public UIResponder {
  VT_RUNTIME_CLASS(UIView, UIResponder)
 public:
  using SetNeedsLayoutSig = void();
  using SetNeedsDisplaySig = void();
  using LayoutSubviewsSig = void();
  using DidAddSubviewSig = void(const UIViewRef&);
  using WillRemoveSubviewSig = void(const UIViewRef&);
  static void registerMethods(Class& cls);

  explicit UIView(const Rect& frame = Rect());
  ~UIView() override;

  const CALayerRef& layer() const { return layer_; }

  // Geometry.
  Rect frame() const;
  void setFrame(const Rect& frame);
  Rect bounds() const;
  void setBounds(const Rect& bounds);
  Point center() const;
  void setCenter(const Point& center);
  AffineTransform transform() const;
  void setTransform(const AffineTransform& transform);

  // Appearance.
  double alpha() const;
  void setAlpha(double alpha);
  bool isHidden() const;
  virtual void setHidden(bool hidden);
  UIColorRef backgroundColor() const;
  void setBackgroundColor(UIColorRef color);
  bool clipsToBounds() const;
  void setClipsToBounds(bool clips);
  bool isOpaque() const;
  void setOpaque(bool opaque);
  UIColorRef tintColor() const;  // the nearest set tint up the tree, system blue otherwise
  void setTintColor(UIColorRef color);
  UIViewContentMode contentMode() const;
  void setContentMode(UIViewContentMode mode);
  std::int64_t tag() const;
  void setTag(std::int64_t tag);
  std::string accessibilityIdentifier() const;
  void setAccessibilityIdentifier(std::string identifier);
  std::string accessibilityLabel() const;
  void setAccessibilityLabel(std::string label);
  bool isUserInteractionEnabled() const;
  void setUserInteractionEnabled(bool enabled);
  bool isMultipleTouchEnabled() const;
  void setMultipleTouchEnabled(bool enabled);
  // How the view follows its superview's size changes: UIViewAutoresizing bits.
  std::uint64_t autoresizingMask() const;
  void setAutoresizingMask(std::uint64_t mask);

  // Tree.
  std::vector<UIViewRef> subviews() const;
  UIViewRef superview() const;
  UIWindowRef window() const;
  void addSubview(const UIViewRef& view);
  void insertSubviewAtIndex(const UIViewRef& view, std::size_t index);
  void insertSubviewBelow(const UIViewRef& view, const UIView* sibling);
  void insertSubviewAbove(const UIViewRef& view, const UIView* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const UIView* view);
  void sendSubviewToBack(const UIView* view);
  bool isDescendantOfView(const UIView* view) const;
  UIViewRef viewWithTag(std::int64_t tag);
  // The controller whose view this is, if any (not retained).
  UIViewControllerRef viewController() const;

  // Conversion; a null view means this view's window (or the root of its tree without one).
  Point convertPointToView(const Point& p, const UIView* view) const;
  Point convertPointFromView(const Point& p, const UIView* view) const;
  Rect convertRectToView(const Rect& r, const UIView* view) const;
  Rect convertRectFromView(const Rect& r, const UIView* view) const;

  // The first view controller on this view's responder chain (the owner of this view or of its
  // nearest ancestor below the window) and this view's frame in `window`'s coordinates (its own frame
  // without a superview or a window), read under one hold of the tree lock: asked on every tap.
  struct ResponderContext {
    UIViewControllerRef viewController;
    Rect frameInWindow;
  };
  ResponderContext responderContext(const UIView* window) const;

  // Hit testing, as the phone platform does it: hidden, non-interactive and nearly transparent views
  // are skipped; subviews are asked front to back.
  virtual UIViewRef hitTest(const Point& point, const UIEventRef& event);
  virtual bool pointInside(const Point& point, const UIEventRef& event) const;

  // Layout and display.
  void setNeedsLayout();
  void layoutIfNeeded();
  void layoutSubviews();
  bool needsLayout() const;
  void setNeedsDisplay();
  // Custom content, drawn by the renderer after the background (nothing by default).
  virtual void drawRect(const Rect& rect);
  virtual Size sizeThatFits(const Size& size) const;
  void sizeToFit();
  virtual Size intrinsicContentSize() const { return Size{-1, -1}; }

  // Tree change notifications.
  void didAddSubview(const UIViewRef& subview);
  void willRemoveSubview(const UIViewRef& subview);
  virtual void willMoveToSuperview(UIView*) {}
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(UIWindow*) {}
  virtual void didMoveToWindow() {}

  // Gesture recognizers attached to this view.
  std::vector<UIGestureRecognizerRef> gestureRecognizers() const;
  void addGestureRecognizer(const UIGestureRecognizerRef& recognizer);
  void removeGestureRecognizer(const UIGestureRecognizer* recognizer);

  UIResponderRef nextResponder() const override;

  // Draws the view and its subviews into the current image context. Implemented in UIViewDrawing.cpp.
  bool drawViewHierarchyInRect(const Rect& rect, bool afterScreenUpdates);

  // Animation block: property changes inside `animations` take effect at once; the completion runs on
  // the main queue after `duration`.
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool)> completion = nullptr);

  // Internal: set by the view controller that owns this view.
  void setOwningViewController(UIViewController* controller);

 protected:
  // For views that need a layer of their own class.
  UIView(const Rect& frame, CALayerRef layer);

  virtual void setNeedsLayoutImpl();
  virtual void setNeedsDisplayImpl();
  virtual void layoutSubviewsImpl();
  virtual void didAddSubviewImpl(const UIViewRef& subview);
  virtual void willRemoveSubviewImpl(const UIViewRef& subview);
  bool isReadyToBecomeFirstResponder() const override;

 public:
  // The window at the root of this view's tree, without retaining it: for identity checks only.
  UIWindow* windowUnretained() const;

  // Internal, for display lists: the bitmap of the view's last custom drawing (drawRect), made and read
  // on the main thread, like a backing store.
  struct CustomDrawing {
    CGImageRef image;
    Size size;
    double scale = 0;
  };
  CustomDrawing& customDrawing() { return customDrawing_; }

 private:
  void detachFromSuperview();
  void resizeSubviews(const Size& oldSize, const Size& newSize);
  void geometryChanged(const Size& oldSize);
  void notifyMovedToWindow(UIWindow* oldWindow, UIWindow* newWindow);
  friend class UIWindow;

  CALayerRef layer_;
  std::vector<UIViewRef> subviews_;
  UIView* superview_ = nullptr;
  UIViewController* owner_ = nullptr;
  // Set by UIWindow's constructors: the responder walk asks it at every step, without a cast.
  bool isWindow_ = false;
  UIColorRef backgroundColor_;
  UIColorRef tintColor_;
  UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
  std::int64_t tag_ = 0;
  std::string accessibilityIdentifier_;
  std::string accessibilityLabel_;
  bool opaque_ = true;
  bool userInteractionEnabled_ = true;
  bool multipleTouchEnabled_ = false;
  bool needsLayout_ = true;
  std::uint64_t autoresizingMask_ = 0;
  std::vector<UIGestureRecognizerRef> gestureRecognizers_;
  CustomDrawing customDrawing_;
};

enum UIViewAutoresizing : std::uint64_t {
  UIViewAutoresizingNone = 0,
  UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
  UIViewAutoresizingFlexibleWidth = 1 << 1,
  UIViewAutoresizingFlexibleRightMargin = 1 << 2,
  UIViewAutoresizingFlexibleTopMargin = 1 << 3,
  UIViewAutoresizingFlexibleHeight = 1 << 4,
  UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

}  // namespace phone
