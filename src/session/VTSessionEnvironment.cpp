#include "src/session/VTSessionEnvironment.h"

#include <mutex>

#include "platform/foundation/Value.h"

namespace vistrel {

namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<VTSessionEnvironment> shared;
  VTSessionEnvironment::TickerReset tickerReset;
  VTSessionEnvironment::OrientationEventFactory orientationFactory;
  VTSessionEnvironment::KeyboardEventFactory keyboardFactory;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: read by work running at exit
  return *r;
}

}  // namespace

std::shared_ptr<VTSessionEnvironment> VTSessionEnvironment::shared() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.shared) r.shared = std::make_shared<VTSessionEnvironment>();
  return r.shared;
}

void VTSessionEnvironment::setShared(std::shared_ptr<VTSessionEnvironment> environment) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.shared = std::move(environment);
}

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
  return true;
}

bool VTSessionEnvironment::availableInternetConnectionIsCellular() {
  return false;
}

std::optional<std::string> VTSessionEnvironment::apiKey() {
  return std::nullopt;
}

bool VTSessionEnvironment::isAnalyticsOnlyMode() {
  return false;
}

std::uint64_t VTSessionEnvironment::effectiveSnapshotRenderingMethod() {
  return 0;
}

bool VTSessionEnvironment::isKeyboardShown() {
  return false;
}

phone::Rect VTSessionEnvironment::currentKeyboardFrame() {
  return phone::Rect::zero();
}

std::int64_t VTSessionEnvironment::statusBarOrientation() {
  return 1;
}

std::int64_t VTSessionEnvironment::interfaceOrientationNumberFromInterfaceOrientation(
    std::int64_t orientation) {
  return orientation;
}

std::optional<phone::Size> VTSessionEnvironment::mainWindowOrientedSize() {
  return std::nullopt;
}

std::optional<phone::Rect> VTSessionEnvironment::frameInMainWindow(const phone::ObjectRef&) {
  return std::nullopt;
}

phone::Size VTSessionEnvironment::deviceSizeNormalized() {
  return phone::Size{};
}

std::optional<std::string> VTSessionEnvironment::customUserAgent() {
  return std::nullopt;
}

std::string VTSessionEnvironment::devicePlatform() {
  return {};
}

std::string VTSessionEnvironment::deviceOsName() {
  return {};
}

std::string VTSessionEnvironment::deviceOsVersion() {
  return {};
}

std::string VTSessionEnvironment::deviceType() {
  return {};
}

phone::Value VTSessionEnvironment::internalPropertiesDictionary() {
  return phone::Value();
}

double VTSessionEnvironment::freeDiskspace() {
  return 0;
}

std::string VTSessionEnvironment::timeStringISO8601FromDate(phone::Date date) {
  return phone::Value(date).description();
}

void VTSessionEnvironment::resetUserIdentity() {}

void VTSessionEnvironment::setDashboardSessionURL(const std::string&) {}

void VTSessionEnvironment::setDashboardVisitorURL(const std::optional<std::string>&) {}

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
