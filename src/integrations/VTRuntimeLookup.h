#pragma once

#include <string_view>

#include "platform/runtime/Runtime.h"

namespace vistrel {

// Outside tools are found by name at run time and messaged only through methods that exist with the
// signature we call them with; anything else counts as "does not answer".
namespace vt_runtime {

inline bool hasSignature(const phone::Method* m, const std::type_info& sig) {
  return m && m->signature && phone::runtime::sameSignature(m->signature, sig);
}

// Whether instances of `cls` answer `selector` with signature Sig.
template <class Sig>
bool instancesAnswer(const phone::Class* cls, std::string_view selector) {
  return cls &&
         hasSignature(phone::class_getInstanceMethod(cls, phone::sel_registerName(selector)), typeid(Sig));
}

// Whether the class itself answers `selector` (a class method) with signature Sig.
template <class Sig>
bool classAnswers(const phone::Class* cls, std::string_view selector) {
  return cls &&
         hasSignature(phone::class_getClassMethod(cls, phone::sel_registerName(selector)), typeid(Sig));
}

// Whether the object (instance or class) answers `selector` with signature Sig.
template <class Sig>
bool answers(const phone::Object* obj, std::string_view selector) {
  phone::Class* cls = phone::object_getClass(obj);
  return cls && hasSignature(cls->lookup(phone::sel_registerName(selector)), typeid(Sig));
}

template <class Sig, class... X>
typename phone::runtime::SignatureTraits<Sig>::Result call(const phone::Object* obj,
                                                           std::string_view selector, X&&... args) {
  return phone::send<Sig>(obj, phone::sel_registerName(selector), std::forward<X>(args)...);
}

}  // namespace vt_runtime
}  // namespace vistrel
