#pragma once

#include "src/integrations/VTIntegration.h"

namespace vistrel {

// Writes the visitor link into the people profile. Expects a Mixpanel instance answering
//   people  phone::ObjectRef()   (a MixpanelPeople)
// whose MixpanelPeople answers
//   set:to:  void(const std::string& property, const phone::Value& value)
//   unset:   void(const phone::Array& properties)
class VTMixpanelIntegration : public VTIntegration {
 public:
  explicit VTMixpanelIntegration(phone::ObjectRef integratedObject);
  static std::shared_ptr<VTMixpanelIntegration> initIntegrationWith(phone::ObjectRef integratedObject) {
    return std::make_shared<VTMixpanelIntegration>(std::move(integratedObject));
  }
  std::string className() const override { return "VTMixpanelIntegration"; }

  bool isValid() const override { return checkIntegratedObjectValidity(); }
  bool checkIntegratedObjectValidity() const;
  void onVisitorURLChange() override;
  void onDisable() override;

 private:
  phone::ObjectRef people() const;
};

}  // namespace vistrel
