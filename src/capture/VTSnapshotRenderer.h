#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Geometry.h"
#include "platform/runtime/RuntimeClass.h"
#include "src/core/VTSnapshot.h"

namespace vistrel {

class VTScreenWireframe;

// Maps the main window's content into an upright canvas of the size of `rect`.
struct VTSnapshotTransformation {
  phone::AffineTransform transform;
  phone::Rect rect;
};

// Base of every renderer: turns a screen wireframe (or the live window) into a VTSnapshot. Each renderer
// owns one serial snapshot queue for its pixel work. Renderers are made once per rendering method and
// live for the life of the process.
class VTSnapshotRenderer : public phone::Object {
  VT_RUNTIME_CLASS(VTSnapshotRenderer, phone::Object)
 public:
  using Completion = std::function<void(VTSnapshotRef)>;
  using Factory = std::function<std::shared_ptr<VTSnapshotRenderer>()>;

  // Makes the queue "com.Vistel.Vistrel.SnapshotQueue".
  VTSnapshotRenderer();
  ~VTSnapshotRenderer() override;

  // Called on the main thread. A renderer sets the controller's isRenderingSnapshot when it starts and
  // clears it when it gives up; the completion runs on the main thread with a snapshot or null.
  // The base renderer does nothing (and never calls the completion).
  virtual void takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>& screenWireframe,
                                               Completion completion);

  const std::shared_ptr<phone::DispatchQueue>& snapshotQueue() const { return snapshotQueue_; }

  // The cached renderer of a method, made on first use: 1 native, 2/3/4 wireframe (one per method),
  // 5 metal, 6 no rendering, anything else a plain VTSnapshotRenderer. Thread-safe.
  static std::shared_ptr<VTSnapshotRenderer> rendererForRenderingMethod(std::uint64_t method);
  // The native renderer lives in its own files and registers its maker here at load time. Until one is
  // registered, method 1 gets a plain renderer.
  static void setNativeRendererFactory(Factory factory);
  // Tests: replaces the renderer of a method (null forgets it, so the next use makes a fresh one).
  static void setRendererForRenderingMethod(std::uint64_t method,
                                            std::shared_ptr<VTSnapshotRenderer> renderer);

  // From the main window's bounds and the status-bar orientation. Main thread.
  static VTSnapshotTransformation transformationForCurrentInterfaceOrientation();
  // The same for a given bounds size and orientation (1 portrait, 2 upside down, 3/4 landscape).
  static VTSnapshotTransformation transformationForSize(phone::Size size, std::int64_t orientation);

 private:
  std::shared_ptr<phone::DispatchQueue> snapshotQueue_;
};

using VTSnapshotRendererRef = std::shared_ptr<VTSnapshotRenderer>;

}  // namespace vistrel
