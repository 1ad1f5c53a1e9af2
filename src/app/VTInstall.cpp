#include "src/app/VTInstall.h"

#include <mutex>

#include "platform/uikit/UIView.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTChangesDetector.h"
#include "src/capture/VTNativeRenderer.h"
#include "src/capture/VTSensitiveViews.h"
#include "src/capture/VTSnapshotRenderer.h"
#include "src/capture/VTSnapshotTicker.h"
#include "src/core/VTGlobalProperties.h"
#include "src/core/VTRecordingState.h"
#include "src/events/VTEventCatalogue.h"
#include "src/events/gestures/VTGestureHandler.h"
#include "src/events/trackers/VTGestureClassifier.h"
#include "src/integrations/VTIntegrationsHandler.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTRecordingSegment.h"
#include "src/session/VTRecordingSegmentVideo.h"
#include "src/session/VTSessionEnvironment.h"
#include "src/wireframe/VTWireframeHost.h"

namespace vistrel {

void VTInstall() {
  static std::once_flag once;
  std::call_once(once, [] {
    VTRecordingState::setProvider(
        []() -> std::shared_ptr<VTRecordingState> { return VistrelController::sharedInstance(); });
    // The controller, once made, lives for the process.
    VTRecordingState::setUnretainedProvider([]() -> VTRecordingState* {
      static VistrelController* const controller = VistrelController::sharedInstance().get();
      return controller;
    });
    VTGlobalProperties::setStorageURLProvider(&VTCacheManager::propertiesStorageURL);
    // No session of one server environment may be continued on another.
    VTApiManager::setEndpointTypeChangeHandler(&VTCacheManager::clearInitialSessionSettings);

    VTEventCatalogue::registerArchivedClasses();
    VTSessionEnvironment::registerOrientationEventFactory(&VTEventCatalogue::makeOrientationEvent);
    VTSessionEnvironment::registerKeyboardEventFactory(&VTEventCatalogue::makeKeyboardEvent);
    VTGestureClassifier::setHandler(&VTGestureHandler::handleTouches);

    // Every live segment gets its writer; tests may put another factory in.
    VTRecordingSegment::setVideoWriterFactory(
        [](VTRecordingSegment& segment) -> std::shared_ptr<VTSegmentVideoWriter> {
          return VTRecordingSegmentVideo::create(segment);
        });
    // Every new recording segment makes the next tick due at once.
    VTSessionEnvironment::registerSnapshotTickerReset([] { VTSnapshotTicker::shared().reset(); });
    VTSnapshotRenderer::setNativeRendererFactory([] { return std::make_shared<VTNativeSnapshotRenderer>(); });
    VTSnapshotTicker::setSnapshotObserver([] { VTIntegrationsHandler::sharedInstance().handleSnapshot(); });
    // Wireframes: the host's own description of its screen, privacy masks, and a new snapshot once an
    // image's average colour is known.
    VTWireframeHost::setBridgeInterfaceProvider(&VistrelController::bridgeInterface);
    VTWireframeHost::setMaskProvider([](const phone::UIView& view) -> phone::UIColorRef {
      phone::ObjectRef object = std::const_pointer_cast<phone::Object>(view.shared_from_this());
      return isSensitive(object) ? vtOverlay(object) : nullptr;
    });
    VTWireframeHost::setScreenChangedHandler(&VTChangesDetector::notify);
  });
}

}  // namespace vistrel
