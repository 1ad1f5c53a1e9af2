/*
 * Keeps the session link in the custom values of a FIRCrashlytics instance. Each snapshot writes
 * the link again, because it carries the current recording time and would otherwise keep pointing
 * at the moment of the last session change.
 */
#include "src/integrations/VTFirebaseCrashlyticsIntegration.h"

#include "src/core/VTHelper.h"
#include "src/integrations/VTRuntimeLookup.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "VTFirebaseCrashlyticsIntegration";
using SetCustomValue = void(const phone::Value&, const std::string&);
}  // namespace

VTFirebaseCrashlyticsIntegration::VTFirebaseCrashlyticsIntegration(phone::ObjectRef integratedObject)
    : VTIntegration(std::move(integratedObject), VTIntegrationFirebaseCrashlyticsName) {}

bool VTFirebaseCrashlyticsIntegration::checkIntegratedObjectValidity() const {
  phone::Class* cls = phone::NSClassFromString("FIRCrashlytics");
  const phone::Object* obj = integratedObject().get();
  // The class object itself is rejected; an instance of FIRCrashlytics or of a subclass passes if
  // it answers the setter.
  return cls && obj && !phone::object_isClass(obj) && phone::isKindOfClass(obj, cls) &&
         vt_runtime::answers<SetCustomValue>(obj, "setCustomValue:forKey:");
}

void VTFirebaseCrashlyticsIntegration::setValue(const std::string& value) {
  VTHelper::guardedVoid(kClass, "setValue", [&] {
    if (!isValid()) return;
    // The value comes before the key, following the selector's order, whereas the Amplitude and
    // Mixpanel setters take the key first.
    vt_runtime::call<SetCustomValue>(integratedObject().get(), "setCustomValue:forKey:", phone::Value(value),
                                     std::string(VTIntegrationSessionURLEventKey));
  });
}

void VTFirebaseCrashlyticsIntegration::onSnapshot() {
  onSessionURLChange();
}

void VTFirebaseCrashlyticsIntegration::onSessionURLChange() {
  if (!isValid()) return;
  // When there is no link, the value from the previous write is left alone.
  if (auto url = currentSessionURLString()) setValue(*url);
}

void VTFirebaseCrashlyticsIntegration::onDisable() {
  setValue("");
}

}  // namespace vistrel
