/*
 * Answers a snapshot request at once on the calling thread: sets the shared rendering flag, then
 * passes the shared snapshot to the completion, if any.
 */
#include "src/capture/VTNoRenderingSnapshotRenderer.h"

#include "src/core/VTRecordingState.h"

namespace vistrel {

void VTNoRenderingSnapshotRenderer::takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>&,
                                                                    Completion completion) {
  VTRecordingState::shared()->setIsRenderingSnapshot(true);
  if (completion) completion(VTNoRenderingSnapshot::shared());
}

}  // namespace vistrel
