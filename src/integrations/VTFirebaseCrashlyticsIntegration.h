#pragma once

#include "src/integrations/VTIntegration.h"

namespace vistrel {

// Writes the session link (with the current time) into the crash reporter's custom values.
// Expects an FIRCrashlytics instance answering
//   setCustomValue:forKey:  void(const phone::Value& value, const std::string& key)
class VTFirebaseCrashlyticsIntegration : public VTIntegration {
 public:
  explicit VTFirebaseCrashlyticsIntegration(phone::ObjectRef integratedObject);
  static std::shared_ptr<VTFirebaseCrashlyticsIntegration> initIntegrationWith(
      phone::ObjectRef integratedObject) {
    return std::make_shared<VTFirebaseCrashlyticsIntegration>(std::move(integratedObject));
  }
  std::string className() const override { return "VTFirebaseCrashlyticsIntegration"; }

  bool isValid() const override { return checkIntegratedObjectValidity(); }
  bool checkIntegratedObjectValidity() const;
  void onSnapshot() override;
  void onSessionURLChange() override;
  void onDisable() override;

 private:
  void setValue(const std::string& value);
};

}  // namespace vistrel
