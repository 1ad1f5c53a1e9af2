/*
 * Drops an object's associated objects first, then its observations, without letting an exception
 * escape.
 */
#include "platform/runtime/RuntimeClass.h"

#include "platform/runtime/AssociatedObjects.h"

namespace phone::runtime {

void forgetObservations(const Object* object) noexcept;

void objectDestroyed(const Object* obj) noexcept {
  objc_removeAssociatedObjects(obj);
  forgetObservations(obj);
}

}  // namespace phone::runtime
