#pragma once

#include <string>
#include <type_traits>

#include "platform/foundation/Object.h"
#include "platform/runtime/Class.h"

// Gives a C++ class its run-time class. Place it first in the class body (it leaves access public):
//
//   class UIWindow : public UIView {
//     VT_RUNTIME_CLASS(UIWindow, UIView)
//    public:
//     static void registerMethods(phone::Class& cls) {     // optional: the class's own methods
//       cls.addMethod<&UIWindow::sendEventImpl>("sendEvent:");
//     }
//   };
//
// The class is registered by name when the library loads (so NSClassFromString finds it before any
// instance exists) — from every translation unit that includes the class, so a class defined only in
// a header needs one .cpp of its library to include it. Every instance carries its class in `isa`, so
// object_getClass costs one load.
// Use phone::Object as Super for a root class. Runtime names that are not C++ identifiers
// ("__AVPlayerLayerView" is reserved in C++) go through VT_RUNTIME_CLASS_NAMED.
#define VT_RUNTIME_CLASS_NAMED(Name, Super, RuntimeName)                                            \
 public:                                                                                            \
  static ::phone::Class* runtimeClass() {                                                           \
    static ::phone::Class* const vtClass = ::phone::runtime::defineClass<Name, Super>(RuntimeName); \
    return vtClass;                                                                                 \
  }                                                                                                 \
  std::string className() const override {                                                          \
    return RuntimeName;                                                                             \
  }                                                                                                 \
                                                                                                    \
 private:                                                                                           \
  [[no_unique_address]] ::phone::runtime::ClassBinding<Name, Super> vtClassBinding_{this};          \
  static inline const bool vtClassRegistered_ = (runtimeClass(), true);                             \
                                                                                                    \
 public:

#define VT_RUNTIME_CLASS(Name, Super) VT_RUNTIME_CLASS_NAMED(Name, Super, #Name)

namespace phone::runtime {

// Drops everything the run time keeps on the side for an object (associated objects, observations of
// it). Called when a root run-time class's object is destroyed.
void objectDestroyed(const Object* obj) noexcept;

template <class T>
Class* classOf() {
  if constexpr (std::is_same_v<T, Object>)
    return rootClass();
  else
    return T::runtimeClass();
}

using MethodRegistrar = void (*)(Class&);

template <class T>
MethodRegistrar registrarOf() {
  if constexpr (requires { static_cast<MethodRegistrar>(&T::registerMethods); })
    return static_cast<MethodRegistrar>(&T::registerMethods);
  else
    return nullptr;
}

template <class Name, class Super>
Class* defineClass(const char* runtimeName) {
  Class* cls = Class::define(runtimeName, classOf<Super>());
  // Only the class's own registerMethods: an inherited one belongs to the superclass's table.
  MethodRegistrar mine = registrarOf<Name>();
  if (mine && mine != registrarOf<Super>()) mine(*cls);
  return cls;
}

// Sets isa while the object is built; the member of the most derived class runs last and wins.
template <class Name, class Super, bool Root = std::is_same_v<Super, Object>>
struct ClassBinding {
  explicit ClassBinding(Object* self) { self->isa = Name::runtimeClass(); }
};

template <class Name, class Super>
struct ClassBinding<Name, Super, true> {
  explicit ClassBinding(Object* self) : self_(self) { self->isa = Name::runtimeClass(); }
  ClassBinding(const ClassBinding&) = delete;
  ClassBinding& operator=(const ClassBinding&) = delete;
  // Runs after every subclass's destructor: the object's side tables go with it.
  ~ClassBinding() { objectDestroyed(self_); }

 private:
  Object* self_;
};

}  // namespace phone::runtime
