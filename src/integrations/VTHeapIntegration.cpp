/*
 * Hands the visitor link to the Heap class as a dictionary with one entry. The selector is a class
 * method, so the integrated object has to be the class itself. Link changes and disabling share
 * addProperty, which tests this again before it calls.
 */
#include "src/integrations/VTHeapIntegration.h"

#include "src/core/VTHelper.h"
#include "src/integrations/VTRuntimeLookup.h"

namespace vistrel {

namespace {
constexpr const char* kClass = "VTHeapIntegration";
using AddUserProperties = void(const phone::Dictionary&);
}  // namespace

VTHeapIntegration::VTHeapIntegration(phone::ObjectRef integratedObject)
    : VTIntegration(std::move(integratedObject), VTIntegrationHeapName) {}

bool VTHeapIntegration::checkIntegratedObjectValidity() const {
  phone::Class* cls = phone::NSClassFromString("Heap");
  // Since cls is known to be non-null at this point, the comparison also turns down a null
  // integrated object.
  return cls && integratedObject().get() == cls &&
         vt_runtime::classAnswers<AddUserProperties>(cls, "addUserProperties:");
}

void VTHeapIntegration::addProperty(const std::string& value) {
  VTHelper::guardedVoid(kClass, "addProperty", [&] {
    if (!isValid()) return;
    vt_runtime::call<AddUserProperties>(integratedObject().get(), "addUserProperties:",
                                        phone::Dictionary{{VTIntegrationVisitorURLEventKey, value}});
  });
}

void VTHeapIntegration::onVisitorURLChange() {
  if (!isValid()) return;
  if (auto url = currentVisitorURLString()) addProperty(*url);
}

void VTHeapIntegration::onDisable() {
  addProperty("");
}

}  // namespace vistrel
