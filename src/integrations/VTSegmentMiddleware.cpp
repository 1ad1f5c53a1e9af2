/*
 * Builds a Segment middleware that mirrors selected analytics calls into Vistrel and then passes
 * the same context on. For each context, mirror fetches the payload and handlePayload chooses what
 * to do from the option bits and the payload's class; a context with a null payload is considered
 * for a reset instead. The block can be used directly or wrapped in a SEGBlockMiddleware object,
 * which is created by name at run time.
 */
#include "src/integrations/VTSegmentMiddleware.h"

#include "src/core/VTHelper.h"
#include "src/events/VTHostEvents.h"
#include "src/integrations/VTRuntimeLookup.h"
#include "vistrel/Vistrel.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTSegmentMiddleware";
using Alloc = phone::ObjectRef();
using InitWithBlock = phone::ObjectRef(const SEGMiddlewareBlock&);
using Payload = phone::ObjectRef();
using EventType = std::int64_t();
using Getter = phone::Value();

bool isA(const phone::ObjectRef& obj, const char* className) {
  phone::Class* cls = phone::NSClassFromString(className);
  return cls && obj && !phone::object_isClass(obj.get()) && phone::isKindOfClass(obj.get(), cls);
}

// A value the payload answers, or none when it does not answer.
phone::Value get(const phone::ObjectRef& payload, const char* selector) {
  // Callers test the type of the result, so a getter that is absent and one that answers with the
  // wrong type are handled alike.
  if (!vt_runtime::answers<Getter>(payload.get(), selector)) return phone::Value();
  return vt_runtime::call<Getter>(payload.get(), selector);
}

bool answersGetter(const phone::ObjectRef& payload, const char* selector) {
  return vt_runtime::answers<Getter>(payload.get(), selector);
}

// The first row whose option bit is set and whose payload class matches; false when none did.
bool handlePayload(const phone::ObjectRef& payload, std::uint64_t options) {
  // The bits are independent. With kTrack and kScreen both set, a SEGScreenPayload fails this
  // class test and is taken by the next row; with kScreen clear it matches no row and is ignored.
  if ((options & VTSegmentMiddleware::kTrack) && isA(payload, "SEGTrackPayload") &&
      answersGetter(payload, "event") && answersGetter(payload, "properties")) {
    phone::Value event = get(payload, "event");
    // A payload whose event is not a string records nothing but still counts as handled, so no
    // later row is tried.
    if (event.isString()) VTHostEvents::trackCustomEventWithName(event, get(payload, "properties"));
    return true;
  }
  if ((options & VTSegmentMiddleware::kScreen) && isA(payload, "SEGScreenPayload")) {
    phone::Value name = get(payload, "name");
    if (name.isString()) VTHostEvents::trackNavigationEventWithControllerId(name.string(), "enter", true);
    return true;
  }
  if ((options & VTSegmentMiddleware::kIdentify) && isA(payload, "SEGIdentifyPayload")) {
    phone::Value userId = get(payload, "userId");
    if (userId.isString()) Vistrel::setUserIdentifier(userId);
    phone::Value traits = get(payload, "traits");
    // Each trait becomes its own session property, and entries whose name is not a string are
    // skipped. This happens even when userId was unusable.
    if (traits.isDictionary())
      for (const auto& [name, value] : traits.dictionary())
        if (name.isString()) Vistrel::setSessionPropertyValue(value, name.string());
    return true;
  }
  if ((options & VTSegmentMiddleware::kAlias) && isA(payload, "SEGAliasPayload")) {
    phone::Value newId = get(payload, "theNewId");
    if (newId.isString()) Vistrel::setUserIdentifier(newId);
    return true;
  }
  return false;
}

void mirror(const phone::ObjectRef& context, std::uint64_t options, std::int64_t resetEventType) {
  // A context that does not answer payload with this signature is dropped here, so it cannot be
  // taken for a reset, which is recognised by a null payload.
  if (!context || !vt_runtime::answers<Payload>(context.get(), "payload")) return;
  phone::ObjectRef payload = vt_runtime::call<Payload>(context.get(), "payload");
  // The event type is read only when the payload is null and kReset is set. With a resetEventType
  // of 5, for example, event type 5 resets the session and user, while 4 does nothing.
  if (payload) {
    handlePayload(payload, options);
  } else if ((options & VTSegmentMiddleware::kReset) &&
             vt_runtime::answers<EventType>(context.get(), "eventType")) {
    if (vt_runtime::call<EventType>(context.get(), "eventType") == resetEventType)
      Vistrel::resetSessionAndUser(true);
  }
}

}  // namespace

SEGMiddlewareBlock VTSegmentMiddleware::blockWithOptions(std::uint64_t options, std::int64_t resetEventType) {
  // Both numbers are captured by value because the block runs after this call has returned.
  return [options, resetEventType](const phone::ObjectRef& context, const SEGMiddlewareNext& next) {
    VTHelper::guardedVoid(kClass, "middlewareBlock", [&] { mirror(context, options, resetEventType); });
    // Segment's chain goes on whatever happened here.
    if (next) next(context);
  };
}

phone::ObjectRef VTSegmentMiddleware::middlewareWithOptions(std::uint64_t options,
                                                            std::int64_t resetEventType) {
  phone::Class* cls = phone::NSClassFromString("SEGBlockMiddleware");
  // Null tells the caller that the class is absent or does not offer both methods with the
  // expected signatures.
  if (!cls || !vt_runtime::classAnswers<Alloc>(cls, "alloc") ||
      !vt_runtime::instancesAnswer<InitWithBlock>(cls, "initWithBlock:"))
    return nullptr;
  phone::ObjectRef allocated = vt_runtime::call<Alloc>(cls, "alloc");
  // The test above covers instances of SEGBlockMiddleware, but alloc may return some other object,
  // so the actual one is tested before initWithBlock: is sent.
  if (!allocated || !vt_runtime::answers<InitWithBlock>(allocated.get(), "initWithBlock:")) return nullptr;
  // The initialiser's result is returned, not the allocated object, since an initialiser may
  // answer with a different object or null.
  return vt_runtime::call<InitWithBlock>(allocated.get(),
                                         "initWithBlock:", blockWithOptions(options, resetEventType));
}

}  // namespace vistrel
