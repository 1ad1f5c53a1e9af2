#pragma once

#include "src/integrations/VTIntegration.h"

namespace vistrel {

// Writes the visitor link as a user property through an identify object. Expects an Amplitude
// instance answering
//   identify:  void(const phone::ObjectRef& identify)
// and the class AMPIdentify answering the class method
//   identify   phone::ObjectRef()   (a new AMPIdentify)
// whose instances answer
//   set:value: void(const std::string& property, const phone::Value& value)
//   unset:     void(const std::string& property)
class VTAmplitudeIntegration : public VTIntegration {
 public:
  explicit VTAmplitudeIntegration(phone::ObjectRef integratedObject);
  static std::shared_ptr<VTAmplitudeIntegration> initIntegrationWith(phone::ObjectRef integratedObject) {
    return std::make_shared<VTAmplitudeIntegration>(std::move(integratedObject));
  }
  std::string className() const override { return "VTAmplitudeIntegration"; }

  bool isValid() const override { return checkIntegratedObjectValidity(); }
  bool checkIntegratedObjectValidity() const;
  void onVisitorURLChange() override;
  void onDisable() override;

 private:
  phone::ObjectRef makeIdentify() const;
};

}  // namespace vistrel
