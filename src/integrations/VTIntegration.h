#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"

namespace vistrel {

// An outside analytics tool of the host that receives the dashboard links.
class VTIntegration : public phone::Object {
 public:
  VTIntegration(phone::ObjectRef integratedObject, std::string name)
      : integratedObject_(std::move(integratedObject)), name_(std::move(name)) {}
  std::string className() const override { return "VTIntegration"; }

  const phone::ObjectRef& integratedObject() const { return integratedObject_; }
  const std::string& name() const { return name_; }

  virtual bool isValid() const { return false; }
  virtual void onSnapshot() {}
  virtual void onSessionURLChange() {}
  virtual void onVisitorURLChange() {}
  // A newly enabled integration receives the current links at once.
  virtual void onEnable() {
    onSessionURLChange();
    onVisitorURLChange();
  }
  virtual void onDisable() {}

 private:
  phone::ObjectRef integratedObject_;
  std::string name_;
};

using VTIntegrationRef = std::shared_ptr<VTIntegration>;

}  // namespace vistrel
