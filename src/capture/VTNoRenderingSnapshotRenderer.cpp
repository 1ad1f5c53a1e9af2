#include "src/capture/VTNoRenderingSnapshotRenderer.h"

#include "src/app/VistrelController.h"

namespace vistrel {

void VTNoRenderingSnapshotRenderer::takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>&,
                                                                    Completion completion) {
  VistrelController::sharedInstance()->setIsRenderingSnapshot(true);
  if (completion) completion(VTNoRenderingSnapshot::shared());
}

}  // namespace vistrel
