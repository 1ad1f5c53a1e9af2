#pragma once

#include "src/integrations/VTIntegration.h"

namespace vistrel {

// Writes the visitor link as a user property. Expects the Heap class itself answering the class method
//   addUserProperties:  void(const phone::Dictionary& properties)
class VTHeapIntegration : public VTIntegration {
 public:
  explicit VTHeapIntegration(phone::ObjectRef integratedObject);
  static std::shared_ptr<VTHeapIntegration> initIntegrationWith(phone::ObjectRef integratedObject) {
    return std::make_shared<VTHeapIntegration>(std::move(integratedObject));
  }
  std::string className() const override { return "VTHeapIntegration"; }

  bool isValid() const override { return checkIntegratedObjectValidity(); }
  bool checkIntegratedObjectValidity() const;
  void onVisitorURLChange() override;
  void onDisable() override;

 private:
  void addProperty(const std::string& value);
};

}  // namespace vistrel
