#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Implementation.h"
#include "platform/runtime/Selector.h"

namespace phone {

class Class;
class Protocol;

// One entry of a class's method table. The entry stays put for the life of the process; only its
// implementation changes (`method_setImplementation`), so cached lookups never go stale.
struct Method {
  SEL name = nullptr;
  const std::type_info* signature = nullptr;
  Class* owner = nullptr;
  std::atomic<IMP> imp{nullptr};
};

// A run-time class: name, superclass, own instance methods, class methods (on its metaclass), adopted
// protocols and key-value readable properties. Classes are objects themselves (their class is their
// metaclass), so they can be held in a Value, compared and used as dictionary keys.
class Class : public Object {
 public:
  using Getter = std::function<Value(const Object&)>;

  // Registers a class; returns the existing class when the name is taken. `superclass` null makes a root.
  static Class* define(std::string_view name, Class* superclass);

  const std::string& name() const { return name_; }
  Class* superclass() const { return superclass_; }
  Class* metaclass() const { return metaclass_; }
  bool isMetaClass() const { return isMeta_; }
  // For a metaclass, the class it describes; for a class, itself.
  Class* instanceClass() const { return instanceClass_; }
  bool isSubclassOf(const Class* other) const;

  // The method for a selector, own or inherited; null when none. Cached per class.
  Method* lookup(SEL sel) const;
  // Adds an own method; false (and no change) when the class already has one for the selector.
  bool addMethod(SEL sel, IMP imp);
  template <auto M>
  bool addMethod(std::string_view selector) {
    return addMethod(sel_registerName(selector), imp_implementationWithMember<M>());
  }
  // Class method implemented by a static function.
  template <auto F>
  bool addClassMethod(std::string_view selector) {
    return metaclass_->addMethod(sel_registerName(selector), imp_implementationWithFunction<F>());
  }
  // Own methods, in the order they were added.
  std::vector<Method*> ownMethods() const;
  Method* ownMethod(SEL sel) const;

  void addProtocol(Protocol* protocol);
  void addProtocol(std::string_view protocolName);
  // Protocols this class itself adopts (not its superclasses').
  std::vector<Protocol*> ownProtocols() const;

  // A property readable by key (key-value observation reads old and new values through it).
  void addProperty(std::string_view key, Getter getter);
  // Own or inherited; null when none.
  const Getter* property(std::string_view key) const;

  std::string className() const override { return name_; }
  std::string description() const override { return name_; }

  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;
  ~Class() override;

 private:
  struct Cache;
  Class() = default;
  Method* slowLookup(SEL sel) const;

  std::string name_;
  Class* superclass_ = nullptr;
  Class* metaclass_ = nullptr;
  Class* instanceClass_ = nullptr;
  bool isMeta_ = false;
  std::unordered_map<SEL, std::unique_ptr<Method>> methods_;
  std::vector<Method*> methodOrder_;
  std::vector<Protocol*> protocols_;
  std::unordered_map<std::string, Getter> properties_;
  mutable std::atomic<const Cache*> cache_{nullptr};
};

// The class named, or null.
Class* NSClassFromString(std::string_view name);
std::string NSStringFromClass(const Class* cls);
const char* class_getName(const Class* cls);
Class* class_getSuperclass(const Class* cls);
Method* class_getInstanceMethod(const Class* cls, SEL sel);
Method* class_getClassMethod(const Class* cls, SEL sel);
// Own methods only, as the platform's method list gives them.
std::vector<Method*> class_copyMethodList(const Class* cls);
bool class_addMethod(Class* cls, SEL sel, IMP imp);
bool class_respondsToSelector(const Class* cls, SEL sel);
SEL method_getName(const Method* m);
IMP method_getImplementation(const Method* m);
// Installs `imp` and returns the previous implementation. Throws NSException when `imp` was made for
// another signature than the method's.
IMP method_setImplementation(Method* m, IMP imp);

namespace runtime {
Class* resolveClass(const Object* obj);
}
// The run-time class of an object (of a class: its metaclass). Never null for a live object.
inline Class* object_getClass(const Object* obj) {
  if (!obj) return nullptr;
  Class* c = std::atomic_ref<Class*>(const_cast<Object*>(obj)->isa).load(std::memory_order_relaxed);
  return c ? c : runtime::resolveClass(obj);
}
Class* object_getClass(const ObjectRef& obj);
std::string object_getClassName(const Object* obj);
bool isKindOfClass(const Object* obj, const Class* cls);
bool isMemberOfClass(const Object* obj, const Class* cls);
bool respondsToSelector(const Object* obj, SEL sel);
// Whether the object is a class (its class is a metaclass).
bool object_isClass(const Object* obj);

// The root class "NSObject", the class of a plain phone::Object.
Class* rootClass();

// Replaces the method's implementation with a wrapper that receives the previous implementation:
//   hookMethod<void(UIEvent*)>(m, [](const TypedImp<void(UIEvent*)>& previous, Object* self, UIEvent* e) {
//     previous(self, e);  // the host's behaviour first
//     report(e);
//   });
// The previous implementation is in place before the wrapper becomes visible, so a call racing the
// installation on another thread still reaches the original. Returns the previous implementation.
template <class Sig, class F>
IMP hookMethod(Method* m, F wrapper);

namespace runtime {
[[noreturn]] void throwUnrecognizedSelector(const Object* self, SEL sel);
bool installImplementation(Method* m, IMP expected, IMP imp);
}  // namespace runtime

namespace runtime {
// A hook's closure: the wrapper and the implementation it replaced, side by side.
template <class Sig, class F>
struct HookState {
  F wrapper;
  SEL sel;
  std::atomic<IMP> previous{nullptr};
};
template <class Sig, class F, class = Sig>
struct HookTrampoline;
template <class Sig, class F, class R, class... A>
struct HookTrampoline<Sig, F, R(A...)> {
  static R call(IMP imp, Object* self, SEL, A... a) {
    auto* st = static_cast<HookState<Sig, F>*>(imp->state);
    return st->wrapper(TypedImp<Sig>(st->previous.load(std::memory_order_acquire), st->sel), self,
                       std::forward<A>(a)...);
  }
};
}  // namespace runtime

template <class Sig, class F>
IMP hookMethod(Method* m, F wrapper) {
  if (!m) return nullptr;
  using State = runtime::HookState<Sig, std::decay_t<F>>;
  auto* state = new State{std::move(wrapper), m->name};
  IMP imp = runtime::internImplementation(
      reinterpret_cast<const void*>(&runtime::HookTrampoline<Sig, std::decay_t<F>>::call), typeid(Sig), state,
      [](void* p) { delete static_cast<State*>(p); });
  for (;;) {
    IMP current = m->imp.load(std::memory_order_acquire);
    state->previous.store(current, std::memory_order_release);
    if (runtime::installImplementation(m, current, imp)) return current;
  }
}

}  // namespace phone
