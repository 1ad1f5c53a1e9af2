/*
 * Holds the process-wide device state behind a mutex and announces orientation changes; setting
 * the same orientation again posts nothing.
 */
#include "platform/uikit/UIDevice.h"

#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UINotifications.h"

namespace phone {

UIDevice& UIDevice::currentDevice() {
  // Held by a shared_ptr because setOrientation() needs shared_from_this(), and never deleted, so
  // it stays usable during static destruction.
  static auto* device = new std::shared_ptr<UIDevice>(std::make_shared<UIDevice>());
  return **device;
}

std::string UIDevice::systemVersion() const {
  std::lock_guard lock(m_);
  return systemVersion_;
}

UIDeviceOrientation UIDevice::orientation() const {
  std::lock_guard lock(m_);
  return orientation_;
}

void UIDevice::setOrientation(UIDeviceOrientation orientation) {
  {
    std::lock_guard lock(m_);
    if (orientation_ == orientation) return;
    orientation_ = orientation;
  }
  // Posted after the lock is released: an observer calling orientation() from here would otherwise
  // lock the same non-recursive mutex again.
  NotificationCenter::defaultCenter().post(UIDeviceOrientationDidChangeNotification, shared_from_this());
}

void UIDevice::setSystemVersion(std::string version) {
  std::lock_guard lock(m_);
  systemVersion_ = std::move(version);
}

}  // namespace phone
