/*
 * Captures both a weak pointer and the raw address, so equality still works by address after the
 * object is destroyed.
 */
#include "platform/runtime/NonretainedValue.h"

namespace phone {

std::shared_ptr<NonretainedValue> NonretainedValue::valueWithNonretainedObject(const ObjectRef& object) {
  auto v = std::make_shared<NonretainedValue>();
  v->weak_ = object;
  v->identity_ = object.get();
  return v;
}

bool NonretainedValue::isEqual(const Object& other) const {
  auto* o = dynamic_cast<const NonretainedValue*>(&other);
  return o && o->identity_ == identity_;
}

}  // namespace phone
