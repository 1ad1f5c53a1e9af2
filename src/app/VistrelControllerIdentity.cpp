// The controller's user identity: identifier, user properties and their debounced identify request.
#include <cstdio>

#include "core/VTHelper.h"
#include "platform/foundation/Timer.h"
#include "src/app/VistrelController.h"
#include "src/app/VistrelControllerSupport.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTSession.h"

namespace vistrel {

using namespace controller;

namespace {
// Seconds of quiet before the properties are sent. Each restart begins the wait again: changes at
// 0, 1 and 1.5 s lead to one send at 3.5 s.
constexpr double kUserPropertiesDelay = 2.0;
constexpr const char* kUserIdentifierName = "user-identifier";

// The only log lines of the SDK besides the API client's missing-key line.
void logLine(const char* line) {
  std::fprintf(stderr, "%s\n", line);
}
}  // namespace

// --- identity ---

void VistrelController::setUserIdentifier(const phone::Value& identifier) {
  // Null and the empty string both clear the identifier. A value of another type is logged and
  // leaves the stored identifier as it was.
  VTHelper::guardedVoid(kClass, "setUserIdentifier:", [&] {
    if (!identifier.isNull() && !identifier.isString()) {
      logLine("Vistrel error: supplied user identifier is not of class NSString");
      return;
    }
    auto store = VTGlobalProperties::propertiesOfKind(VTUserIdentifier);
    std::optional<std::string> id;
    if (identifier.isString() && !identifier.string().empty()) {
      id = identifier.string();
      // The store must be written before sendUserProperties() below, which reads the identifier
      // back through userIdentifier().
      store->setPropertyValue(identifier, kUserIdentifierName, 0);
    } else {
      store->removePropertyForName(kUserIdentifierName);
    }
    // After a clear the session receives an empty optional, not an empty string.
    if (auto session = activeSession()) session->setUserIdentifier(id);
    sendUserProperties();
  });
}

// Not a plain getter: when no identifier is stored it picks one, stores it and so also triggers a
// send. The order is the stored string, then the active session's vid, then a random identifier.
std::string VistrelController::userIdentifier() {
  return VTHelper::guarded(
      kClass, "userIdentifier",
      [&]() -> std::string {
        phone::Value stored = VTGlobalProperties::propertiesOfKind(VTUserIdentifier)
                                  ->getPropertyValueForName(kUserIdentifierName);
        if (stored.isString() && !stored.string().empty()) return stored.string();
        std::string id;
        if (auto session = activeSession()) {
          if (auto settings = session->sessionSettings()) id = settings->vid().value_or("");
        }
        if (id.empty()) id = VTHelper::randomUserIdentifier();
        // Keeps the choice, so later calls return the same identifier. The nested path through
        // sendUserProperties() comes back to this method, finds the value already stored and
        // returns it, which ends the recursion.
        setUserIdentifier(phone::Value(id));
        return id;
      },
      std::string());
}

void VistrelController::setUserPropertiesDictionary(const phone::Value& properties) {
  VTHelper::guardedVoid(kClass, "setUserPropertiesDictionary:", [&] {
    if (!properties.isNull() && !properties.isDictionary()) {
      logLine("Vistrel error: supplied user properties dictionary is not of class NSDictionary");
      return;
    }
    phone::Value strings = VTHelper::dictionaryWithStringsOnlyWithDictionary(properties);
    auto store = VTGlobalProperties::propertiesOfKind(VTSessionProperties);
    // Entries are merged into the store one by one and none is removed: setting "a" and later only
    // "b" leaves both. When the filtered value is not a dictionary nothing is written, yet the
    // timer still restarts.
    if (const phone::Dictionary* d = strings.dictionaryIf()) {
      for (const auto& [name, value] : *d) store->setPropertyValue(value, name.string(), 0);
    }
    restartUserPropertiesUpdateTimer();
  });
}

phone::Dictionary VistrelController::userPropertiesDictionary() const {
  return VTGlobalProperties::propertiesOfKind(VTSessionProperties)->propertiesDictionary();
}

void VistrelController::restartUserPropertiesUpdateTimer() {
  VTHelper::guardedVoid(kClass, "restartUserPropertiesUpdateTimer", [&] {
    std::shared_ptr<phone::Timer> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Moved out under the lock so that invalidate() runs with mutex_ released; std::mutex is not
      // recursive, and the fields it guards are used all over the controller.
      old = std::move(userPropertiesUpdateTimer_);
    }
    if (old) old->invalidate();
    // The timer holds only a weak reference, so a pending send does not keep the controller alive
    // and does nothing once it is gone.
    std::weak_ptr<VistrelController> weak = std::static_pointer_cast<VistrelController>(shared_from_this());
    auto timer = phone::Timer::scheduled(kUserPropertiesDelay, false, [weak](phone::Timer&) {
      if (auto self = weak.lock()) self->sendUserProperties();
    });
    std::lock_guard<std::mutex> lock(mutex_);
    userPropertiesUpdateTimer_ = timer;
  });
}

void VistrelController::sendUserProperties() {
  VTHelper::guardedVoid(kClass, "sendUserProperties", [&] {
    auto session = activeSession();
    auto settings = session ? session->sessionSettings() : nullptr;
    // The request needs the vid from the session's settings. Until a session has them, each
    // attempt only schedules the next one 2 seconds later, so properties set before recording
    // starts are sent afterwards.
    if (!settings) {
      restartUserPropertiesUpdateTimer();
      return;
    }
    VTApiManager::sharedInstance()->identifyUserWithVid(
        settings->vid(), userIdentifier(), phone::Value(userPropertiesDictionary()), [](bool) {});
  });
}

}  // namespace vistrel
