#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"

namespace vistrel {

// Keys under which the dashboard links are written into the outside tools.
extern const char* const VTIntegrationSessionURLEventKey;  // "Vistrel session dashboard URL"
extern const char* const VTIntegrationVisitorURLEventKey;  // "Vistrel visitor dashboard URL"
// Names of the integrations.
extern const char* const VTIntegrationFirebaseCrashlyticsName;  // "firebase_crashlytics"
extern const char* const VTIntegrationFirebaseAnalyticsName;    // "firebase_analytics"
extern const char* const VTIntegrationMixpanelName;             // "mixpanel"
extern const char* const VTIntegrationAplitudeName;             // "amplitude"
extern const char* const VTIntegrationHeapName;                 // "heap"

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

  // The visitor link (the session link when there is none), and the session link with the current
  // recording time.
  static std::optional<std::string> currentVisitorURLString();
  static std::optional<std::string> currentSessionURLString();

 private:
  phone::ObjectRef integratedObject_;
  std::string name_;
};

using VTIntegrationRef = std::shared_ptr<VTIntegration>;

}  // namespace vistrel
