#pragma once

#include <memory>

#include "platform/runtime/RuntimeClass.h"

namespace phone {

// A value object that refers to an object without keeping it alive. Two of them are equal when they
// refer to the same object, so they serve as dictionary keys for objects that must not be retained.
class NonretainedValue : public Object {
  VT_RUNTIME_CLASS_NAMED(NonretainedValue, Object, "NSValue")
 public:
  static std::shared_ptr<NonretainedValue> valueWithNonretainedObject(const ObjectRef& object);

  // The object while it lives; null afterwards.
  ObjectRef nonretainedObjectValue() const { return weak_.lock(); }
  const Object* identity() const { return identity_; }

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override { return reinterpret_cast<std::size_t>(identity_); }

 private:
  std::weak_ptr<Object> weak_;
  const Object* identity_ = nullptr;
};

}  // namespace phone
