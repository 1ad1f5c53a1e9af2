/*
 * Builds an object's text form from its virtual class name and its address, so overriding
 * className alone also changes description.
 */
#include "platform/foundation/Object.h"

#include <cstdio>

namespace phone {

Object::~Object() = default;

std::string Object::className() const {
  return "NSObject";
}

std::string Object::description() const {
  return "<" + className() + ": " + pointerText() + ">";
}

std::string Object::pointerText() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
  return buf;
}

}  // namespace phone
