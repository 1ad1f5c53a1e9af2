#pragma once

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace phone {

// How an associated value is held. Retain and copy hold it strongly (copy stores a copy of objects
// that can copy themselves, see `Copying`); Weak holds an object without keeping it alive and reads as
// null once it is gone. Assign is held like Weak: a plain unretained pointer would dangle.
// Nonatomic and atomic forms behave the same here: every access is locked.
enum class AssociationPolicy { Assign, RetainNonatomic, CopyNonatomic, Retain, Copy, Weak };

inline constexpr AssociationPolicy OBJC_ASSOCIATION_ASSIGN = AssociationPolicy::Assign;
inline constexpr AssociationPolicy OBJC_ASSOCIATION_RETAIN_NONATOMIC = AssociationPolicy::RetainNonatomic;
inline constexpr AssociationPolicy OBJC_ASSOCIATION_COPY_NONATOMIC = AssociationPolicy::CopyNonatomic;
inline constexpr AssociationPolicy OBJC_ASSOCIATION_RETAIN = AssociationPolicy::Retain;
inline constexpr AssociationPolicy OBJC_ASSOCIATION_COPY = AssociationPolicy::Copy;

// Objects that make independent copies of themselves (the copy policy uses it).
class Copying {
 public:
  virtual ObjectRef copyObject() const = 0;

 protected:
  ~Copying() = default;
};

// Attaches `value` to `object` under `key` (compared by address, usually a static char array).
// A null value removes the attachment. Values go with the object when it is destroyed.
void objc_setAssociatedObject(const Object* object, const void* key, Value value, AssociationPolicy policy);
// The attached value, or null.
Value objc_getAssociatedObject(const Object* object, const void* key);
void objc_removeAssociatedObjects(const Object* object);

}  // namespace phone
