/*
 * Takes one frame of the active session through a chain of two callbacks: the wireframe is
 * captured, the renderer of the same method draws it, and the snapshot goes to the session with
 * the time fixed at the start. A frame that is not handed over has to clear the rendering flag, or
 * the check at the top would refuse later frames.
 */
#include "src/capture/VTSnapshotPipeline.h"

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "src/capture/VTSnapshotRenderer.h"
#include "src/core/VTHelper.h"
#include "src/core/VTRecordingState.h"
#include "src/session/VTSession.h"
#include "src/wireframe/VTScreenWireframe.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "Vistrel";
}

void VTSnapshotPipeline::takeScreenSnapshot() {
  takeScreenSnapshotWithVCClass(nullptr);
}

void VTSnapshotPipeline::takeScreenSnapshotWithVCClass(const phone::ObjectRef&) {
  VTHelper::guardedVoid(kClass, "takeScreenSnapshotWithVCClass:", [] {
    auto controller = VTRecordingState::shared();
    auto session = controller->activeSession();
    // While one frame is being rendered, a new request is dropped rather than queued.
    if (!controller->isRecording() || !session || controller->hasBeenRecentMemoryWarning() ||
        controller->isRenderingSnapshot())
      return;
    std::uint64_t method = controller->effectiveSnapshotRenderingMethod();
    VTSnapshotRendererRef renderer = VTSnapshotRenderer::rendererForRenderingMethod(method);
    // Fixed before rendering, so rendering delays do not shift frames in the video.
    phone::MediaTime time = session->currentSessionTime();
    VTScreenWireframe::getCurrentWireframeForSnapshotRenderingMethod(
        method, [renderer, time](VTScreenWireframeRef screenWireframe) {
          renderer->takeSnapshotWithScreenWireframe(screenWireframe, [time](VTSnapshotRef snapshot) {
            // The outer guard does not cover a callback that runs later. The state is read afresh
            // because the session may have ended, or memory run short, during rendering.
            VTHelper::guardedVoid(kClass, "takeScreenSnapshotWithVCClass:", [&] {
              auto c = VTRecordingState::shared();
              if (!c->hasBeenRecentMemoryWarning() && snapshot) {
                if (auto active = c->activeSession()) {
                  if (!c->hasBeenRecentMemoryWarning()) {
                    active->addSnapshot(snapshot, time);
                    return;
                  }
                }
              }
              // A dropped frame never reaches the writer, which would otherwise release the flag.
              c->setIsRenderingSnapshot(false);
            });
          });
        });
  });
}

}  // namespace vistrel
