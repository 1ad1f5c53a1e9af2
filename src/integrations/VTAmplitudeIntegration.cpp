/*
 * Sets the visitor link on an Amplitude instance in two steps: a fresh AMPIdentify receives one
 * property operation, then the instance receives that object through identify:. Changing the link
 * and disabling differ only in the operation, set:value: or unset:. Both recheck validity on
 * entry, and that check covers each selector sent to the instance and to AMPIdentify, using the
 * same signature aliases as the calls.
 */
#include "src/integrations/VTAmplitudeIntegration.h"

#include "src/core/VTHelper.h"
#include "src/integrations/VTRuntimeLookup.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "VTAmplitudeIntegration";
using Identify = void(const phone::ObjectRef&);
using MakeIdentify = phone::ObjectRef();
using SetValue = void(const std::string&, const phone::Value&);
using Unset = void(const std::string&);
}  // namespace

VTAmplitudeIntegration::VTAmplitudeIntegration(phone::ObjectRef integratedObject)
    : VTIntegration(std::move(integratedObject), VTIntegrationAplitudeName) {}

// A class is an object too, so object_isClass turns down the Amplitude class passed where an
// instance is needed. The selector identify: is looked up on the instance, while identify, without
// the colon, is a class method of AMPIdentify.
bool VTAmplitudeIntegration::checkIntegratedObjectValidity() const {
  phone::Class* amplitude = phone::NSClassFromString("Amplitude");
  phone::Class* identify = phone::NSClassFromString("AMPIdentify");
  const phone::Object* obj = integratedObject().get();
  return amplitude && identify && obj && !phone::object_isClass(obj) &&
         phone::isKindOfClass(obj, amplitude) && vt_runtime::answers<Identify>(obj, "identify:") &&
         vt_runtime::classAnswers<MakeIdentify>(identify, "identify") &&
         vt_runtime::instancesAnswer<SetValue>(identify, "set:value:") &&
         vt_runtime::instancesAnswer<Unset>(identify, "unset:");
}

// A fresh identify object, only when it really is an AMPIdentify.
phone::ObjectRef VTAmplitudeIntegration::makeIdentify() const {
  // Not tested for null here: both callers run isValid first, which requires this class to exist.
  phone::Class* cls = phone::NSClassFromString("AMPIdentify");
  phone::ObjectRef identify = vt_runtime::call<MakeIdentify>(cls, "identify");
  // The signature promises only some object, so its class is confirmed before the callers send it
  // selectors that were checked for AMPIdentify instances.
  if (!identify || phone::object_isClass(identify.get()) || !phone::isKindOfClass(identify.get(), cls))
    return nullptr;
  return identify;
}

void VTAmplitudeIntegration::onVisitorURLChange() {
  VTHelper::guardedVoid(kClass, "onVisitorURLChange", [&] {
    if (!isValid()) return;
    auto url = currentVisitorURLString();
    // Without a link nothing is sent, and a value written earlier stays in place.
    if (!url) return;
    auto identify = makeIdentify();
    if (!identify) return;
    vt_runtime::call<SetValue>(identify.get(), "set:value:", std::string(VTIntegrationVisitorURLEventKey),
                               phone::Value(*url));
    vt_runtime::call<Identify>(integratedObject().get(), "identify:", identify);
  });
}

void VTAmplitudeIntegration::onDisable() {
  VTHelper::guardedVoid(kClass, "onDisable", [&] {
    if (!isValid()) return;
    auto identify = makeIdentify();
    if (!identify) return;
    vt_runtime::call<Unset>(identify.get(), "unset:", std::string(VTIntegrationVisitorURLEventKey));
    vt_runtime::call<Identify>(integratedObject().get(), "identify:", identify);
  });
}

}  // namespace vistrel
