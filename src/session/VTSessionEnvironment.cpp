/*
 * The default answers to what a session asks of the outside, and the single place where those
 * answers can be swapped. The plain queries forward to the helper, the recording state, the device
 * info or the application and hold no state of their own. What is shared sits in one process-wide
 * registry behind a mutex: the current environment and three callbacks that other subsystems
 * register. A registration has to come before the step that uses it, as a step without its
 * callback does nothing or yields a null event.
 */
#include "src/session/VTSessionEnvironment.h"

#include <mutex>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"
#include "src/core/VTGlobalProperties.h"
#include "src/core/VTHelper.h"
#include "src/core/VTRecordingState.h"
#include "src/core/VTWindowGeometry.h"
#include "src/net/VTDeviceInfo.h"
#include "src/net/VTInternalProperties.h"

namespace vistrel {

namespace {

// One mutex guards the environment and the three callbacks alike. It is not recursive, so code
// holding it must not call back into a function that takes it.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<VTSessionEnvironment> shared;
  VTSessionEnvironment::TickerReset tickerReset;
  VTSessionEnvironment::OrientationEventFactory orientationFactory;
  VTSessionEnvironment::KeyboardEventFactory keyboardFactory;
};

// Built on the first call, so a registration made during static initialisation of another source
// file already finds a constructed mutex.
Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: read by work running at exit
  return *r;
}

}  // namespace

// Creation happens under the lock, so two threads asking first get the same instance. The caller
// receives its own shared pointer, and the environment it works with stays alive even if setShared
// replaces it meanwhile.
std::shared_ptr<VTSessionEnvironment> VTSessionEnvironment::shared() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.shared) r.shared = std::make_shared<VTSessionEnvironment>();
  return r.shared;
}

// After a null, the registry is empty and the next shared() builds a default environment.
void VTSessionEnvironment::setShared(std::shared_ptr<VTSessionEnvironment> environment) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Both places are updated under one lock, so two concurrent calls cannot leave them holding
  // different environments. The copy must be handed over before the move below, which leaves the
  // parameter null.
  VTApiEnvironment::setShared(environment);
  r.shared = std::move(environment);
}

// A later registration replaces the earlier one, and an empty function takes it away again. The
// same holds for the two event factories.
void VTSessionEnvironment::registerSnapshotTickerReset(TickerReset reset) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.tickerReset = std::move(reset);
}

void VTSessionEnvironment::registerOrientationEventFactory(OrientationEventFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.orientationFactory = std::move(factory);
}

void VTSessionEnvironment::registerKeyboardEventFactory(KeyboardEventFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.keyboardFactory = std::move(factory);
}

bool VTSessionEnvironment::isInternetConnectionAvailable() {
  return VTHelper::sharedInstance().isInternetConnectionAvailable();
}

bool VTSessionEnvironment::availableInternetConnectionIsCellular() {
  return VTHelper::sharedInstance().availableInternetConnectionIsCellular();
}

bool VTSessionEnvironment::isAnalyticsOnlyMode() {
  return VTRecordingState::shared()->isAnalyticsOnlyMode();
}

std::uint64_t VTSessionEnvironment::effectiveSnapshotRenderingMethod() {
  return static_cast<std::uint64_t>(VTRecordingState::shared()->effectiveSnapshotRenderingMethod());
}

bool VTSessionEnvironment::isKeyboardShown() {
  return VTRecordingState::shared()->isKeyboardShown();
}

phone::Rect VTSessionEnvironment::currentKeyboardFrame() {
  return VTRecordingState::shared()->currentKeyboardFrame();
}

std::int64_t VTSessionEnvironment::statusBarOrientation() {
  return static_cast<std::int64_t>(phone::UIApplication::sharedApplication().statusBarOrientation());
}

std::int64_t VTSessionEnvironment::interfaceOrientationNumberFromInterfaceOrientation(
    std::int64_t orientation) {
  return VTHelper::interfaceOrientationNumberFromInterfaceOrientation(orientation);
}

// Recordings are sized upright, like the canvas the renderers draw landscape content into.
std::optional<phone::Size> VTSessionEnvironment::mainWindowOrientedSize() {
  // No main window, or one that is not a UIWindow, gives an absent size rather than a zero one, so
  // callers can tell the two apart.
  auto window = std::dynamic_pointer_cast<phone::UIWindow>(VTHelper::mainWindow());
  if (!window) return std::nullopt;
  return orientedSize(*window);
}

std::optional<phone::Rect> VTSessionEnvironment::frameInMainWindow(const phone::ObjectRef& view) {
  auto uiView = std::dynamic_pointer_cast<phone::UIView>(view);
  auto window = std::dynamic_pointer_cast<phone::UIView>(VTHelper::mainWindow());
  if (!uiView || !window) return std::nullopt;
  // A frame is expressed in the superview's coordinates, so the conversion has to start there and
  // not at the view. With a superview placed at (10, 20) in the window and no scrolling or
  // transform, a frame at (5, 5) comes out at (15, 25). Without a superview there is nothing to
  // convert from, and the frame is returned as it is.
  auto superview = uiView->superview();
  if (!superview) return uiView->frame();
  return superview->convertRectToView(uiView->frame(), window.get());
}

phone::Size VTSessionEnvironment::deviceSizeNormalized() {
  return VTHelper::deviceSizeNormalized();
}

std::string VTSessionEnvironment::devicePlatform() {
  return VTDeviceInfo::devicePlatform();
}

std::string VTSessionEnvironment::deviceOsName() {
  return VTDeviceInfo::deviceOsName();
}

std::string VTSessionEnvironment::deviceOsVersion() {
  return VTDeviceInfo::deviceOsVersion();
}

std::string VTSessionEnvironment::deviceType() {
  return VTDeviceInfo::deviceType();
}

phone::Value VTSessionEnvironment::internalPropertiesDictionary() {
  return VTInternalProperties::internalPropertiesDictionary();
}

double VTSessionEnvironment::freeDiskspace() {
  return static_cast<double>(VTHelper::freeDiskspace());
}

std::string VTSessionEnvironment::timeStringISO8601FromDate(phone::Date date) {
  return VTHelper::timeStringISO8601FromDate(date);
}

void VTSessionEnvironment::resetUserIdentity() {
  VTRecordingState::shared()->setUserIdentifier(phone::Value());
  // Without a session property store the identifier is still cleared and the rest is skipped.
  if (auto store = VTGlobalProperties::propertiesOfKind(VTSessionProperties)) {
    store->removePropertyForName("name");
    store->removePropertyForName("email");
  }
}

// The callback is copied under the lock and called after it is released. Calling it inside would
// deadlock as soon as it used shared() or a register function.
void VTSessionEnvironment::resetSnapshotTicker() {
  TickerReset reset;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    reset = r.tickerReset;
  }
  if (reset) reset();
}

VTModelEventRef VTSessionEnvironment::makeOrientationEvent(std::int64_t timestamp, std::int64_t orientation,
                                                           phone::Date creationDate) {
  OrientationEventFactory factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    factory = r.orientationFactory;
  }
  // Runs outside the lock for the same reason as the ticker reset. Callers must expect null when
  // no factory is registered.
  return factory ? factory(timestamp, orientation, creationDate) : nullptr;
}

VTModelEventRef VTSessionEnvironment::makeKeyboardEvent(std::int64_t timestamp, phone::Date creationDate,
                                                        const std::string& type, phone::Rect frame) {
  KeyboardEventFactory factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    factory = r.keyboardFactory;
  }
  return factory ? factory(timestamp, creationDate, type, frame) : nullptr;
}

}  // namespace vistrel
