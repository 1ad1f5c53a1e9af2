#pragma once

#include <utility>

#include "platform/runtime/Class.h"

namespace phone {

// Sends a message: finds the receiver's implementation for the selector (cached per class) and calls it.
// The signature is part of the call, `send<void(UIEvent*)>(window, sel, event)`, and must match the
// signature the method was registered with; a mismatch or an unknown selector throws NSException.
template <class Sig, class... X>
typename runtime::SignatureTraits<Sig>::Result send(const Object* self, SEL sel, X&&... args) {
  Class* cls = object_getClass(self);
  Method* m = cls ? cls->lookup(sel) : nullptr;
  if (!m) runtime::throwUnrecognizedSelector(self, sel);
  if (!runtime::sameSignature(m->signature, typeid(Sig)))
    runtime::throwSignatureMismatch(sel, typeid(Sig), *m->signature);
  IMP imp = m->imp.load(std::memory_order_acquire);
  auto fn = reinterpret_cast<typename runtime::SignatureTraits<Sig>::Function>(const_cast<void*>(imp->fn));
  return fn(imp, const_cast<Object*>(self), sel, std::forward<X>(args)...);
}

// The `super` call: starts the lookup at `cls`'s superclass, where `cls` is the class that defines
// the calling method (not the receiver's class). This is how an override reaches the implementation it
// overrides, replaced or not.
template <class Sig, class... X>
typename runtime::SignatureTraits<Sig>::Result sendSuper(const Object* self, const Class* cls, SEL sel,
                                                         X&&... args) {
  Class* super = cls ? cls->superclass() : nullptr;
  Method* m = super ? super->lookup(sel) : nullptr;
  if (!m) runtime::throwUnrecognizedSelector(self, sel);
  return imp_call<Sig>(m->imp.load(std::memory_order_acquire), const_cast<Object*>(self), sel,
                       std::forward<X>(args)...);
}

// A call site's selector, interned once: `static const Message<void(bool)> msg("viewDidAppear:");`
// then `msg(self, animated)`.
template <class Sig>
class Message {
 public:
  explicit Message(std::string_view name) : sel_(sel_registerName(name)) {}
  SEL selector() const { return sel_; }
  template <class... X>
  typename runtime::SignatureTraits<Sig>::Result operator()(const Object* self, X&&... args) const {
    return send<Sig>(self, sel_, std::forward<X>(args)...);
  }
  // Sends only when the receiver answers the selector; false otherwise.
  template <class... X>
  bool sendIfResponds(const Object* self, X&&... args) const {
    if (!self || !respondsToSelector(self, sel_)) return false;
    send<Sig>(self, sel_, std::forward<X>(args)...);
    return true;
  }

 private:
  SEL sel_;
};

}  // namespace phone
