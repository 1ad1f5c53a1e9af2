/*
 * Gives the wireframe styles their common steps: a test whether a view is drawn at all, which also
 * yields its frame in the window, the making of a wireframe with its basic values, and tests for
 * the kind of view. The per-view cache links these steps: setupBaseWireframeAtIndex drops the
 * cached layer when the rendering method has changed, so cachedOrNewLayerForObject has to come
 * after it to make a fresh one. The text, image and component tests also note the kind they found
 * in that cache.
 */
#include "src/wireframe/VTViewWireframeBase.h"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITabBar.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIWindow.h"
#include "src/wireframe/VTScreenWireframe.h"
#include "src/wireframe/VTWireframeLayer.h"

namespace vistrel {

namespace {

// Classes looked up by name once: a class the host does not link never matches.
struct KnownClasses {
  const phone::Class* cutoutShadow = phone::NSClassFromString("_UICutoutShadowView");
  const phone::Class* scrollIndicator = phone::NSClassFromString("_UIScrollViewScrollIndicator");
  const phone::Class* popover = phone::NSClassFromString("_UIPopoverView");
  const phone::Class* dimming = phone::NSClassFromString("UIDimmingView");
  std::vector<const phone::Class*> components;
  KnownClasses() {
    // Names that are not found are left out, so the list holds no null and classTraits can compare
    // without checking.
    for (const char* name :
         {"UISwitch", "UISlider", "UIStepper", "UIPageControl", "UIPickerView", "UIDatePicker", "MKMapView",
          "SKView", "SCNView", "MTKView", "GMSMapView", "MGLMapView", "GLKView", "WKWebView"})
      if (const phone::Class* cls = phone::NSClassFromString(name)) components.push_back(cls);
  }
};

const KnownClasses& known() {
  // Built at first use and not again, so a class registered later is not noticed.
  static const KnownClasses k;
  return k;
}

bool isKind(const phone::UIView& view, const phone::Class* cls) {
  return cls && phone::isKindOfClass(&view, cls);
}

// What a view's class says about it, asked once per class: these answers never change for a class.
enum ClassTrait : unsigned { kTextClass = 1, kComponentClass = 2, kVisualEffectClass = 4 };

unsigned classTraits(const phone::UIView& view) {
  // One map per thread needs no lock. The key is the view's exact class, so a subclass gets its
  // own entry.
  thread_local std::unordered_map<const phone::Class*, unsigned> answers;
  const phone::Class* cls = phone::object_getClass(&view);
  auto it = answers.find(cls);
  if (it != answers.end()) return it->second;
  unsigned traits = 0;
  if (dynamic_cast<const phone::UILabel*>(&view) || dynamic_cast<const phone::UITextField*>(&view) ||
      dynamic_cast<const phone::UITextView*>(&view))
    traits |= kTextClass;
  for (const phone::Class* component : known().components)
    if (phone::isKindOfClass(&view, component)) traits |= kComponentClass;
  // Matches on part of the name, which takes in UIVisualEffectView and related classes.
  if (view.className().find("UIVisualEffect") != std::string::npos) traits |= kVisualEffectClass;
  answers.emplace(cls, traits);
  return traits;
}

bool isVisualEffectClass(const phone::UIView& view) {
  return classTraits(view) & kVisualEffectClass;
}

}  // namespace

// Cuts toward zero: 3.9 gives 3 and -3.9 gives -3. NaN and infinity become 0, because converting
// them to an integer is undefined.
std::int64_t VTViewWireframeBase::trunc(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int64_t>(std::trunc(value));
}

// True means no wireframe for this view; `stop` decides separately whether its subviews are left
// out too. `stop` is not written on every path, so the caller has to start it at false, and
// `windowFrame` is filled only when the answer is false.
bool VTViewWireframeBase::shouldBeIgnored(phone::UIView& view, bool& stop, phone::Rect* windowFrame) {
  const KnownClasses& k = known();
  // `stop` stays as it is here, so content placed inside an effect view is still walked.
  if (isKind(view, k.cutoutShadow) || isVisualEffectClass(view)) return true;
  // Hiding a view hides everything below it, so the whole subtree goes.
  if (isKind(view, k.scrollIndicator) || view.isHidden()) {
    stop = true;
    return true;
  }
  phone::Rect frame = view.frame();
  // Both sides must be 0; a view 0 wide and 44 high goes on to the window test.
  if (frame.size.width == 0 && frame.size.height == 0) {
    // A view without size can still show subviews that reach beyond it, unless it clips them.
    stop = view.clipsToBounds();
    return true;
  }
  phone::UIWindow* window = view.windowUnretained();
  phone::UIViewRef superview = view.superview();
  // A frame is in the superview's coordinates, so the conversion starts there; the window has no
  // superview and its frame is taken as it is.
  phone::Rect inWindow = superview ? superview->convertRectToView(frame, window) : frame;
  // Without a window the rect is compared with itself, so this test does not reject the view.
  phone::Rect windowBounds = window ? window->bounds() : inWindow;
  // In a window 375 wide, a view starting at x 400 shares nothing with it and is left out.
  if (inWindow.intersection(windowBounds).isNull()) {
    stop = view.clipsToBounds();
    return true;
  }
  if (windowFrame) *windowFrame = inWindow;
  return false;
}

VTViewWireframeRef VTViewWireframeBase::setupBaseWireframeAtIndex(std::int64_t index, phone::UIView& view,
                                                                  const phone::Rect& frame,
                                                                  VTScreenWireframe& screen,
                                                                  VTWireframeViewCache& cache) {
  auto wireframe = std::make_shared<VTViewWireframe>();
  wireframe->index = index;
  wireframe->frame = frame;
  wireframe->clipsToBounds = view.clipsToBounds();
  wireframe->alpha = view.alpha();
  wireframe->isFirstResponder = isFirstResponderView(view);
  if (cache.vtCachedLayerRenderingMethod != screen.currentSnapshotRenderingMethod) {
    // A new method rebuilds every layer once.
    cache.vtCachedShapeLayer.reset();
    // No real width is -1, so a comparison with it cannot pass for a match.
    cache.vtCachedWidth = -1;
    cache.vtCachedLayerRenderingMethod = screen.currentSnapshotRenderingMethod;
  } else {
    // Still null if no layer has been made for this view yet.
    wireframe->shapeLayer = cache.vtCachedShapeLayer;
  }
  return wireframe;
}

// The colour counts only when a layer is made. A cached layer gets the new frame but keeps its
// colour, so showing another colour means resetting the cached layer first.
phone::CAShapeLayerRef VTViewWireframeBase::cachedOrNewLayerForObject(VTWireframeViewCache& cache,
                                                                      const phone::Rect& frame,
                                                                      const phone::UIColorRef& color) {
  phone::CAShapeLayerRef layer = cache.vtCachedShapeLayer;
  if (!layer) {
    layer = VTWireframeLayer::layerWithFrame(frame, color);
    cache.vtCachedShapeLayer = layer;
  }
  layer->setFrame(frame);
  return layer;
}

bool VTViewWireframeBase::isTextView(const phone::UIView& view, VTWireframeViewCache& cache) {
  bool text = classTraits(view) & kTextClass;
  // Written only on a match; a negative answer leaves the type from an earlier test in place.
  if (text) cache.vtWireframeType = 1;
  return text;
}

// Not one of the remembered class traits, because the answer depends on the image set at the
// moment: the same image view can fail now and pass once its picture has loaded.
bool VTViewWireframeBase::isImageView(const phone::UIView& view, VTWireframeViewCache& cache) {
  auto* imageView = dynamic_cast<const phone::UIImageView*>(&view);
  bool image = imageView && imageView->image();
  if (image) cache.vtWireframeType = 2;
  return image;
}

bool VTViewWireframeBase::isComponent(const phone::UIView& view, VTWireframeViewCache& cache) {
  bool component = classTraits(view) & kComponentClass;
  if (component) cache.vtWireframeType = 3;
  return component;
}

// This test and the two after it look at the class alone and, unlike the three before, leave the
// cached type untouched.
bool VTViewWireframeBase::isTabBar(const phone::UIView& view) {
  return dynamic_cast<const phone::UITabBar*>(&view) != nullptr;
}

bool VTViewWireframeBase::isPopover(const phone::UIView& view) {
  return isKind(view, known().popover);
}

bool VTViewWireframeBase::isDimmingView(const phone::UIView& view) {
  return isKind(view, known().dimming);
}

}  // namespace vistrel
