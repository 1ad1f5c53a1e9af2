#pragma once

#include "src/capture/VTSnapshotRenderer.h"

namespace vistrel {

// The mode without rendering: every frame is the shared gray 1 x 1 snapshot.
class VTNoRenderingSnapshotRenderer : public VTSnapshotRenderer {
  VT_RUNTIME_CLASS(VTNoRenderingSnapshotRenderer, VTSnapshotRenderer)
 public:
  void takeSnapshotWithScreenWireframe(const std::shared_ptr<VTScreenWireframe>& screenWireframe,
                                       Completion completion) override;
};

}  // namespace vistrel
