#pragma once

#include <memory>
#include <typeinfo>
#include <utility>

#include "platform/foundation/Object.h"
#include "platform/runtime/Selector.h"

namespace phone {

// A method implementation: a plain function pointer with a fixed calling convention,
//   R fn(IMP self_imp, Object* receiver, SEL cmd, Args... args)
// plus the signature R(Args...) it was made for. Calls check the signature (one pointer compare),
// then make one indirect call. Closures (`imp_implementationWithBlock`) keep their state in `state`.
// Implementations live for the whole process: a replaced method may still be running on another thread.
struct Implementation {
  const void* fn = nullptr;
  const std::type_info* signature = nullptr;
  void* state = nullptr;
};
using IMP = const Implementation*;

namespace runtime {

// Registers an implementation for the life of the process and returns it.
IMP internImplementation(const void* fn, const std::type_info& signature, void* state,
                         void (*destroyState)(void*));

[[noreturn]] void throwSignatureMismatch(SEL sel, const std::type_info& expected, const std::type_info& got);

inline bool sameSignature(const std::type_info* a, const std::type_info& b) {
  return a == &b || *a == b;
}

template <class Sig>
struct SignatureTraits;
template <class R, class... A>
struct SignatureTraits<R(A...)> {
  using Result = R;
  using Function = R (*)(IMP, Object*, SEL, A...);
};

template <auto M>
struct MemberFunctionTraits;
template <class C, class R, class... A, R (C::*M)(A...)>
struct MemberFunctionTraits<M> {
  using Owner = C;
  using Signature = R(A...);
  static R call(IMP, Object* self, SEL, A... a) { return (static_cast<C*>(self)->*M)(std::forward<A>(a)...); }
};
template <class C, class R, class... A, R (C::*M)(A...) const>
struct MemberFunctionTraits<M> {
  using Owner = C;
  using Signature = R(A...);
  static R call(IMP, Object* self, SEL, A... a) {
    return (static_cast<const C*>(self)->*M)(std::forward<A>(a)...);
  }
};

template <auto F>
struct StaticFunctionTraits;
template <class R, class... A, R (*F)(A...)>
struct StaticFunctionTraits<F> {
  using Signature = R(A...);
  static R call(IMP, Object*, SEL, A... a) { return F(std::forward<A>(a)...); }
};

template <class F, class Sig>
struct BlockTrampoline;
template <class F, class R, class... A>
struct BlockTrampoline<F, R(A...)> {
  static R call(IMP imp, Object* self, SEL, A... a) {
    return (*static_cast<F*>(imp->state))(self, std::forward<A>(a)...);
  }
};

}  // namespace runtime

// The implementation of a member function of a run-time class, for `Class::addMethod`.
template <auto M>
IMP imp_implementationWithMember() {
  using T = runtime::MemberFunctionTraits<M>;
  static const IMP imp = runtime::internImplementation(reinterpret_cast<const void*>(&T::call),
                                                       typeid(typename T::Signature), nullptr, nullptr);
  return imp;
}

// The implementation of a static function, for class methods (the receiver, a class, is not passed).
template <auto F>
IMP imp_implementationWithFunction() {
  using T = runtime::StaticFunctionTraits<F>;
  static const IMP imp = runtime::internImplementation(reinterpret_cast<const void*>(&T::call),
                                                       typeid(typename T::Signature), nullptr, nullptr);
  return imp;
}

// An implementation from a closure that receives the receiver followed by the method's arguments:
// for Sig = void(UIEvent*), the closure is callable as f(Object* self, UIEvent* event).
template <class Sig, class F>
IMP imp_implementationWithBlock(F f) {
  using Block = std::decay_t<F>;
  auto* state = new Block(std::move(f));
  return runtime::internImplementation(
      reinterpret_cast<const void*>(&runtime::BlockTrampoline<Block, Sig>::call), typeid(Sig), state,
      [](void* p) { delete static_cast<Block*>(p); });
}

// Calls an implementation directly. This is how a hook calls the implementation it replaced.
template <class Sig, class... X>
typename runtime::SignatureTraits<Sig>::Result imp_call(IMP imp, Object* self, SEL sel, X&&... args) {
  if (!runtime::sameSignature(imp->signature, typeid(Sig)))
    runtime::throwSignatureMismatch(sel, typeid(Sig), *imp->signature);
  auto fn = reinterpret_cast<typename runtime::SignatureTraits<Sig>::Function>(const_cast<void*>(imp->fn));
  return fn(imp, self, sel, std::forward<X>(args)...);
}

// A previous implementation together with the selector it is called with; what `hookMethod` hands
// to a wrapper.
template <class Sig>
class TypedImp {
 public:
  TypedImp(IMP imp, SEL sel) : imp_(imp), sel_(sel) {}
  // No signature check here: a method's implementations all have the method's signature.
  template <class... X>
  typename runtime::SignatureTraits<Sig>::Result operator()(Object* self, X&&... args) const {
    auto fn = reinterpret_cast<typename runtime::SignatureTraits<Sig>::Function>(const_cast<void*>(imp_->fn));
    return fn(imp_, self, sel_, std::forward<X>(args)...);
  }
  IMP imp() const { return imp_; }
  SEL selector() const { return sel_; }

 private:
  IMP imp_;
  SEL sel_;
};

}  // namespace phone
