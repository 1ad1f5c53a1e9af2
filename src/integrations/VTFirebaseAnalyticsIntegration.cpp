/*
 * Writes the visitor link through a class method of FIRAnalytics, so the integrated object is the
 * class and not an instance. Link changes and disabling both end in setValue, which makes the call
 * inside guardedVoid after testing validity.
 */
#include "src/integrations/VTFirebaseAnalyticsIntegration.h"

#include "src/core/VTHelper.h"
#include "src/integrations/VTRuntimeLookup.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "VTFirebaseAnalyticsIntegration";
using SetUserProperty = void(const std::string&, const std::string&);
}  // namespace

VTFirebaseAnalyticsIntegration::VTFirebaseAnalyticsIntegration(phone::ObjectRef integratedObject)
    : VTIntegration(std::move(integratedObject), VTIntegrationFirebaseAnalyticsName) {}

bool VTFirebaseAnalyticsIntegration::checkIntegratedObjectValidity() const {
  phone::Class* cls = phone::NSClassFromString("FIRAnalytics");
  // Pointer identity is required: an instance or a subclass of FIRAnalytics does not pass.
  return cls && integratedObject().get() == cls &&
         vt_runtime::classAnswers<SetUserProperty>(cls, "setUserPropertyString:forName:");
}

void VTFirebaseAnalyticsIntegration::setValue(const std::string& value) {
  VTHelper::guardedVoid(kClass, "setValue", [&] {
    if (!isValid()) return;
    vt_runtime::call<SetUserProperty>(integratedObject().get(), "setUserPropertyString:forName:", value,
                                      std::string(VTIntegrationVisitorURLEventKey));
  });
}

void VTFirebaseAnalyticsIntegration::onVisitorURLChange() {
  // Tested before the link is fetched; setValue tests again because onDisable calls it directly.
  if (!isValid()) return;
  if (auto url = currentVisitorURLString()) setValue(*url);
}

void VTFirebaseAnalyticsIntegration::onDisable() {
  setValue("");
}

}  // namespace vistrel
