// Linked into every test binary of the SDK: the shared test main calls this before each test, so no
// test sees a seam, a store or controller state another test left behind.

#include "platform/quartz/CADisplayLink.h"
#include "src/app/VTEnvironment.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTChangesDetector.h"
#include "src/capture/VTSnapshotRenderer.h"
#include "src/capture/VTSnapshotTicker.h"
#include "src/core/VTEventTrackingMask.h"
#include "src/core/VTGlobalProperties.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEventSink.h"
#include "src/events/VTURLSessionTasksObserver.h"
#include "src/events/gestures/VTGestureGeometry.h"
#include "src/events/trackers/VTTouchTracker.h"
#include "src/events/trackers/VTTrackingSession.h"
#include "src/integrations/VTIntegrationsHandler.h"
#include "src/net/VTApiEnvironment.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTRecordingSegment.h"
#include "src/session/VTSessionEnvironment.h"
#include "src/wireframe/VTScreenWireframe.h"
#include "tests/support/TestWorld.h"
#include "vistrel/VTRenderingMode.h"
#include "vistrel/VTSetupConfiguration.h"

namespace vistrel::testing {

void resetSdkWorld() {
  // What the SDK registered at load time, kept from before the first test could replace it.
  static const auto defaultWriterFactory = VTRecordingSegment::videoWriterFactory();

  VistrelController::resetForTesting();
  // A ticker started by an earlier setup would go on taking snapshots; the next start makes a new link.
  if (const auto& link = VTSnapshotTicker::shared().displayLink()) link->invalidate();
  VTSnapshotTicker::shared().setForceRegularFramerate(false);
  VTIntegrationsHandler::sharedInstance().disableAllIntegrations();
  VTHelper::sharedInstance().setSdkFramework(std::nullopt);
  VTHelper::sharedInstance().setSdkFrameworkVersion(std::nullopt);
  VTHelper::sharedInstance().setSdkFrameworkPluginVersion(std::nullopt);
  VTApiManager::setSharedInstance(nullptr);
  VTApiEnvironment::setShared(nullptr);
  VTCacheManager::setSharedInstance(nullptr);
  VTCacheManager::clearInitialSessionSettings();
  VTEnvironment::setCurrent(nullptr);
  VTSessionEnvironment::setShared(nullptr);
  VTModelEventSink::setShared(nullptr);
  VTTrackingSession::setProvider(nullptr);
  VTTouchTracker::resetForTesting();
  VTGestureGeometry::setSessionProvider(nullptr);
  VTRecordingSegment::setVideoWriterFactory(defaultWriterFactory);
  VTScreenWireframe::setScreenWireframeFactory(nullptr);
  for (std::uint64_t method = VTSnapshotRenderingMethodNone; method <= VTSnapshotRenderingMethodNoRendering;
       ++method)
    VTSnapshotRenderer::setRendererForRenderingMethod(method, nullptr);
  VTURLSessionTasksObserver::resetFiltersForTesting();
  VTURLSessionTasksObserver::setRecordNetworkCheck(nullptr);
  VTEventTrackingMask::setMask(VTEventTrackingMask::kAll);
  VTGlobalProperties::unloadAllStores();
  VTSetupConfiguration::setInternalProps(phone::Value());
  VTChangesDetector::resetHasChanged();
  VTChangesDetector::resetAnimationChanged();
  VTChangesDetector::resetDidTransition();
}

}  // namespace vistrel::testing
