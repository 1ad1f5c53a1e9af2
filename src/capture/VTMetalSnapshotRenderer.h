#pragma once

#include <mutex>

#include "src/capture/VTSnapshotRenderer.h"

namespace vistrel {

// Registered for the metal method, which no mode selects. There is no pixel source for it, so it keeps
// the request pending and releases the rendering flag at once: the ticker never stalls on it.
class VTMetalSnapshotRenderer : public VTSnapshotRenderer {
  VT_RUNTIME_CLASS(VTMetalSnapshotRenderer, VTSnapshotRenderer)
 public:
  void takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>& screenWireframe,
                                       Completion completion) override;
  bool hasPendingSnapshot() const;

 private:
  mutable std::mutex mutex_;
  Completion pendingCompletion_;
  bool pending_ = false;
};

}  // namespace vistrel
