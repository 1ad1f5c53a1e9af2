#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "src/core/VTModelEvent.h"
#include "src/net/VTApiEnvironment.h"

namespace vistrel {

// Everything sessions, segments and the cache read from outside their subsystem: connectivity, the
// recording controller's state, the device and the main window, and the subsystems that register
// themselves (snapshot ticker, orientation and keyboard events). One seam, so tests can put the session
// offline, on a cellular link or on a small disk. The default reads the real components.
class VTSessionEnvironment : public VTApiEnvironment {
 public:
  ~VTSessionEnvironment() override = default;

  static std::shared_ptr<VTSessionEnvironment> shared();
  // Null restores the default environment. The API client reads the same one.
  static void setShared(std::shared_ptr<VTSessionEnvironment> environment);

  // Connectivity.
  virtual bool isInternetConnectionAvailable();
  virtual bool availableInternetConnectionIsCellular();

  // The recording controller.
  virtual bool isAnalyticsOnlyMode();
  virtual std::uint64_t effectiveSnapshotRenderingMethod();
  virtual bool isKeyboardShown();
  virtual phone::Rect currentKeyboardFrame();

  // Device, application and main window.
  virtual std::int64_t statusBarOrientation();
  // Orientation number as the upload documents carry it.
  virtual std::int64_t interfaceOrientationNumberFromInterfaceOrientation(std::int64_t orientation);
  virtual std::optional<phone::Size> mainWindowOrientedSize();
  // The view's frame in main-window coordinates; absent without a main window.
  virtual std::optional<phone::Rect> frameInMainWindow(const phone::ObjectRef& view);
  virtual phone::Size deviceSizeNormalized();
  virtual std::string devicePlatform();
  virtual std::string deviceOsName();
  virtual std::string deviceOsVersion();
  virtual std::string deviceType();
  virtual phone::Value internalPropertiesDictionary();
  virtual double freeDiskspace();
  virtual std::string timeStringISO8601FromDate(phone::Date date);

  // Forgets the user: clears the user identifier and the session properties "name" and "email".
  virtual void resetUserIdentity();

  // Subsystems that come later register here; without them the step does nothing.
  virtual void resetSnapshotTicker();
  virtual VTModelEventRef makeOrientationEvent(std::int64_t timestamp, std::int64_t orientation,
                                               phone::Date creationDate);
  virtual VTModelEventRef makeKeyboardEvent(std::int64_t timestamp, phone::Date creationDate,
                                            const std::string& type, phone::Rect frame);

  using TickerReset = std::function<void()>;
  using OrientationEventFactory = std::function<VTModelEventRef(
      std::int64_t timestamp, std::int64_t orientation, phone::Date creationDate)>;
  using KeyboardEventFactory = std::function<VTModelEventRef(std::int64_t timestamp, phone::Date creationDate,
                                                             const std::string& type, phone::Rect frame)>;
  static void registerSnapshotTickerReset(TickerReset reset);
  static void registerOrientationEventFactory(OrientationEventFactory factory);
  static void registerKeyboardEventFactory(KeyboardEventFactory factory);
};

}  // namespace vistrel
