#pragma once

#include "src/integrations/VTIntegration.h"

namespace vistrel {

// Writes the visitor link as a user property. Expects the FIRAnalytics class itself
// (NSClassFromString("FIRAnalytics")->shared_from_this()) answering the class method
//   setUserPropertyString:forName:  void(const std::string& value, const std::string& name)
class VTFirebaseAnalyticsIntegration : public VTIntegration {
 public:
  explicit VTFirebaseAnalyticsIntegration(phone::ObjectRef integratedObject);
  static std::shared_ptr<VTFirebaseAnalyticsIntegration> initIntegrationWith(
      phone::ObjectRef integratedObject) {
    return std::make_shared<VTFirebaseAnalyticsIntegration>(std::move(integratedObject));
  }
  std::string className() const override { return "VTFirebaseAnalyticsIntegration"; }

  bool isValid() const override { return checkIntegratedObjectValidity(); }
  bool checkIntegratedObjectValidity() const;
  void onVisitorURLChange() override;
  void onDisable() override;

 private:
  void setValue(const std::string& value);
};

}  // namespace vistrel
