/*
 * Stores the visitor link on the profile object that a Mixpanel instance returns from its people
 * selector, so a write first fetches the profile and then messages it. Both entry points repeat
 * the whole validity check, and people() then confirms that the fetched object belongs to the
 * class whose setters were checked.
 */
#include "src/integrations/VTMixpanelIntegration.h"

#include "src/core/VTHelper.h"
#include "src/integrations/VTRuntimeLookup.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "VTMixpanelIntegration";
using People = phone::ObjectRef();
using SetTo = void(const std::string&, const phone::Value&);
using Unset = void(const phone::Array&);
}  // namespace

VTMixpanelIntegration::VTMixpanelIntegration(phone::ObjectRef integratedObject)
    : VTIntegration(std::move(integratedObject), VTIntegrationMixpanelName) {}

bool VTMixpanelIntegration::checkIntegratedObjectValidity() const {
  phone::Class* mixpanel = phone::NSClassFromString("Mixpanel");
  phone::Class* people = phone::NSClassFromString("MixpanelPeople");
  const phone::Object* obj = integratedObject().get();
  // The instance is asked only about people. The setters are looked up on the MixpanelPeople class
  // instead, because no profile has been fetched yet.
  return mixpanel && people && obj && !phone::object_isClass(obj) && phone::isKindOfClass(obj, mixpanel) &&
         vt_runtime::answers<People>(obj, "people") &&
         vt_runtime::instancesAnswer<SetTo>(people, "set:to:") &&
         vt_runtime::instancesAnswer<Unset>(people, "unset:");
}

// The profile object, only when it really is a MixpanelPeople.
phone::ObjectRef VTMixpanelIntegration::people() const {
  phone::ObjectRef p = vt_runtime::call<People>(integratedObject().get(), "people");
  phone::Class* cls = phone::NSClassFromString("MixpanelPeople");
  // Null, a class object and an object of another type all become null, on which the callers do
  // nothing. Without this test a setter could be sent to an object whose methods were not checked.
  if (!p || phone::object_isClass(p.get()) || !phone::isKindOfClass(p.get(), cls)) return nullptr;
  return p;
}

void VTMixpanelIntegration::onVisitorURLChange() {
  VTHelper::guardedVoid(kClass, "onVisitorURLChange", [&] {
    if (!isValid()) return;
    auto url = currentVisitorURLString();
    // A missing link leaves the profile as it was.
    if (!url) return;
    if (auto p = people())
      vt_runtime::call<SetTo>(p.get(), "set:to:", std::string(VTIntegrationVisitorURLEventKey),
                              phone::Value(*url));
  });
}

void VTMixpanelIntegration::onDisable() {
  VTHelper::guardedVoid(kClass, "onDisable", [&] {
    if (!isValid()) return;
    // This unset: takes a list of property names, so the single key is wrapped in an array; the
    // Amplitude selector of the same name takes a plain string.
    if (auto p = people())
      vt_runtime::call<Unset>(p.get(), "unset:", phone::Array{std::string(VTIntegrationVisitorURLEventKey)});
  });
}

}  // namespace vistrel
