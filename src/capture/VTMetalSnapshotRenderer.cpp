/*
 * Keeps the completion of a snapshot request under a lock without calling it, and from then on
 * reports a pending snapshot.
 */
#include "src/capture/VTMetalSnapshotRenderer.h"

#include "src/core/VTRecordingState.h"

namespace vistrel {

void VTMetalSnapshotRenderer::takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>&,
                                                              Completion completion) {
  auto controller = VTRecordingState::shared();
  controller->setIsRenderingSnapshot(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later request overwrites the completion held here, so only the newest one is kept.
    pendingCompletion_ = std::move(completion);
    pending_ = true;
  }
  controller->setIsRenderingSnapshot(false);
}

bool VTMetalSnapshotRenderer::hasPendingSnapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

}  // namespace vistrel
