#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "platform/runtime/Runtime.h"

namespace vistrel {

// The implementation a direct hook replaced, and its selector; filled once, before the hook is visible.
struct VTHookSlot {
  std::atomic<phone::IMP> imp{nullptr};
  std::atomic<phone::SEL> sel{nullptr};
};

// Replaces `cls`'s method (a class method when `classMethod`), keeping the previous one in `slot`.
// Does nothing when the method is missing or the slot is already filled.
template <class Sig, class F>
bool vt_replace(phone::Class* cls, const char* selector, VTHookSlot& slot, F wrapper,
                bool classMethod = false) {
  phone::SEL sel = phone::sel_registerName(selector);
  phone::Method* method =
      classMethod ? phone::class_getClassMethod(cls, sel) : phone::class_getInstanceMethod(cls, sel);
  if (!method || slot.imp.load()) return false;
  slot.sel.store(sel);
  slot.imp.store(phone::method_getImplementation(method));
  slot.imp.store(phone::method_setImplementation(method, phone::imp_implementationWithBlock<Sig>(wrapper)));
  return true;
}

template <class Sig, class... A>
decltype(auto) vt_call_previous(const VTHookSlot& slot, phone::Object* self, A&&... args) {
  return phone::imp_call<Sig>(slot.imp.load(), self, slot.sel.load(), std::forward<A>(args)...);
}

// The first class from `cls` up whose own methods contain `sel`; null when none does.
phone::Class* vt_base_class_with_selector_implementation(phone::Class* cls, phone::SEL sel);
// "Class->selector", the registry entry of a replaced pair.
std::string vt_swizzled_selector_flag(const phone::Class* cls, phone::SEL sel);
bool vt_is_selector_swizzled_in_class(phone::Class* cls, phone::SEL sel, bool useBaseClass);
void vt_flag_class_swizzled(const phone::Class* cls, phone::SEL sel);

bool vt_is_inside_swizzle(const phone::Object* object);
void vt_set_inside_swizzle(const phone::Object* object);
void vt_reset_inside_swizzle(const phone::Object* object);

// Guarded replacement of `selector` on the class that defines it for `cls`: once per (class, selector);
// the wrapper runs the previous implementation and then `report(receiver, args...)`, except for a call
// nested inside another call on the same receiver, which only runs the previous implementation.
template <class Sig, class Report>
struct VTGuardedWrapper;
template <class R, class... A, class Report>
struct VTGuardedWrapper<R(A...), Report> {
  phone::IMP previous;
  phone::SEL sel;
  Report report;
  R operator()(phone::Object* self, A... args) const {
    if (vt_is_inside_swizzle(self)) return phone::imp_call<R(A...)>(previous, self, sel, args...);
    vt_set_inside_swizzle(self);
    struct Reset {
      phone::Object* o;
      ~Reset() { vt_reset_inside_swizzle(o); }
    } reset{self};
    if constexpr (std::is_void_v<R>) {
      phone::imp_call<R(A...)>(previous, self, sel, args...);
      report(self, args...);
    } else {
      R result = phone::imp_call<R(A...)>(previous, self, sel, args...);
      report(self, args...);
      return result;
    }
  }
};

template <class Sig, class Report>
bool vt_swizzle_guarded(phone::Class* cls, phone::SEL sel, Report report) {
  phone::Class* base = vt_base_class_with_selector_implementation(cls, sel);
  if (!base || vt_is_selector_swizzled_in_class(base, sel, false)) return false;
  phone::Method* method = phone::class_getInstanceMethod(base, sel);
  if (!method) return false;
  phone::IMP previous = phone::method_getImplementation(method);
  // A method added with another signature cannot be wrapped with this one.
  if (!phone::runtime::sameSignature(previous->signature, typeid(Sig))) return false;
  vt_flag_class_swizzled(base, sel);
  phone::method_setImplementation(
      method, phone::imp_implementationWithBlock<Sig>(VTGuardedWrapper<Sig, Report>{previous, sel, report}));
  return true;
}

// The generic guarded replacement for a method without arguments; the report is left to the caller.
bool vt_swizzle_selector(phone::Class* cls, phone::SEL sel);

}  // namespace vistrel
