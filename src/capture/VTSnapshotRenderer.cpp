/*
 * Keeps one renderer per rendering method for the whole process and works out the transform that
 * turns window content upright. A lookup makes a renderer on first use and caches it; the native
 * one comes from a registered factory, with a plain renderer as the fallback. Cache and factory
 * share one mutex, which is not held while a renderer is constructed.
 */
#include "src/capture/VTSnapshotRenderer.h"

#include <map>
#include <mutex>
#include <numbers>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "src/capture/VTMetalSnapshotRenderer.h"
#include "src/capture/VTNoRenderingSnapshotRenderer.h"
#include "src/capture/VTWireframeSnapshotRenderer.h"
#include "src/core/VTHelper.h"

namespace vistrel {

namespace {

struct RendererCache {
  std::mutex mutex;
  std::map<std::uint64_t, VTSnapshotRendererRef> renderers;
  VTSnapshotRenderer::Factory nativeFactory;
};

// Built on the first call, so a factory registered by a static initializer of another source file
// finds it ready.
RendererCache& cache() {
  static RendererCache* c = new RendererCache();
  return *c;
}

}  // namespace

VTSnapshotRenderer::VTSnapshotRenderer()
    : snapshotQueue_(phone::DispatchQueue::create("com.Vistel.Vistrel.SnapshotQueue",
                                                  phone::QualityOfService::Default)) {}

VTSnapshotRenderer::~VTSnapshotRenderer() = default;

void VTSnapshotRenderer::takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>&,
                                                         Completion) {}

VTSnapshotRendererRef VTSnapshotRenderer::rendererForRenderingMethod(std::uint64_t method) {
  RendererCache& c = cache();
  Factory native;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.renderers.find(method);
    if (it != c.renderers.end()) return it->second;
    // Copied so that it can be called after unlocking, even if another thread replaces the factory
    // meanwhile.
    native = c.nativeFactory;
  }
  // Made outside the lock: a renderer's constructor may itself look renderers up.
  VTSnapshotRendererRef made;
  switch (method) {
    case 1:
      if (native) made = native();
      break;
    case 2:
    case 3:
    case 4:
      made = std::make_shared<VTWireframeSnapshotRenderer>();
      break;
    case 5:
      made = std::make_shared<VTMetalSnapshotRenderer>();
      break;
    case 6:
      made = std::make_shared<VTNoRenderingSnapshotRenderer>();
      break;
    default:
      break;
  }
  // Also reached for method 1 when there is no factory or it returned null. The plain renderer is
  // then cached like any other.
  if (!made) made = std::make_shared<VTSnapshotRenderer>();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Whoever stored first wins, so every caller shares one renderer per method.
  return c.renderers.emplace(method, made).first->second;
}

void VTSnapshotRenderer::setNativeRendererFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().nativeFactory = std::move(factory);
  // A plain stand-in made before registration is forgotten so the native renderer takes over.
  auto it = cache().renderers.find(1);
  // A renderer of another class in this slot stays, even though the factory is new.
  if (it != cache().renderers.end() && it->second->className() == "VTSnapshotRenderer")
    cache().renderers.erase(it);
}

void VTSnapshotRenderer::setRendererForRenderingMethod(std::uint64_t method, VTSnapshotRendererRef renderer) {
  std::lock_guard<std::mutex> lock(cache().mutex);
  if (renderer)
    cache().renderers[method] = std::move(renderer);
  else
    cache().renderers.erase(method);
}

VTSnapshotTransformation VTSnapshotRenderer::transformationForSize(phone::Size size,
                                                                   std::int64_t orientation) {
  const double w = size.width, h = size.height;
  const phone::AffineTransform identity = phone::AffineTransform::identity();
  // Turning about the origin swings the content off the canvas, so each rotation is paired with a
  // move that brings it back. For a 400 by 800 window in orientation 3, the quarter turn sends
  // corner (400, 800) to (-800, 400), and the move by h = 800 puts it at (0, 400), on the edge of
  // the 800 by 400 canvas.
  switch (orientation) {
    case 2:
      return {identity.translatedBy(w, h).rotatedBy(std::numbers::pi), phone::Rect(0, 0, w, h)};
    case 3:
      return {identity.translatedBy(h, 0).rotatedBy(std::numbers::pi / 2), phone::Rect(0, 0, h, w)};
    case 4:
      return {identity.translatedBy(0, w).rotatedBy(-std::numbers::pi / 2), phone::Rect(0, 0, h, w)};
    default:
      return {identity, phone::Rect(0, 0, w, h)};
  }
}

VTSnapshotTransformation VTSnapshotRenderer::transformationForCurrentInterfaceOrientation() {
  phone::Size size;
  if (auto window = std::dynamic_pointer_cast<phone::UIWindow>(VTHelper::mainWindow()))
    size = window->bounds().size;
  auto orientation =
      static_cast<std::int64_t>(phone::UIApplication::sharedApplication().statusBarOrientation());
  return transformationForSize(size, orientation);
}

}  // namespace vistrel
