#pragma once

#include <mutex>
#include <string>

#include "platform/runtime/RuntimeClass.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

// The device: a phone running the platform's system. Orientation changes post
// UIDeviceOrientationDidChangeNotification.
class UIDevice : public Object {
  VT_RUNTIME_CLASS(UIDevice, Object)
 public:
  static UIDevice& currentDevice();

  std::string model() const { return "iPhone"; }
  std::string localizedModel() const { return "iPhone"; }
  std::string name() const { return "iPhone"; }
  std::string systemName() const { return "iOS"; }
  std::string systemVersion() const;
  UIUserInterfaceIdiom userInterfaceIdiom() const { return UIUserInterfaceIdiom::Phone; }
  UIDeviceOrientation orientation() const;

  void setOrientation(UIDeviceOrientation orientation);
  // For hosts and tests that act as another system version.
  void setSystemVersion(std::string version);

  UIDevice() = default;

 private:
  mutable std::mutex m_;
  UIDeviceOrientation orientation_ = UIDeviceOrientation::Portrait;
  std::string systemVersion_ = "17.2";
};

}  // namespace phone
