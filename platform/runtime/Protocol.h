#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Object.h"

namespace phone {

class Class;

// A named protocol. Marker protocols have no methods; a class adopts them to carry a property
// (for instance "this class's views are never sensitive"). Protocols are objects of class "Protocol".
class Protocol : public Object {
 public:
  // Registers a protocol; returns the existing one when the name is taken (its incorporated list is kept).
  static Protocol* define(std::string_view name, std::vector<Protocol*> incorporated = {});

  const std::string& name() const { return name_; }
  const std::vector<Protocol*>& incorporated() const { return incorporated_; }
  // This protocol is `other` or incorporates it (directly or further down).
  bool conformsTo(const Protocol* other) const;

  std::string className() const override { return "Protocol"; }
  std::string description() const override { return "<Protocol: " + name_ + ">"; }

 private:
  Protocol() = default;
  std::string name_;
  std::vector<Protocol*> incorporated_;
};

// The protocol named, or null when no code defined it.
Protocol* NSProtocolFromString(std::string_view name);
inline Protocol* objc_getProtocol(std::string_view name) {
  return NSProtocolFromString(name);
}
std::string NSStringFromProtocol(const Protocol* protocol);
const char* protocol_getName(const Protocol* protocol);

// Adds the protocol to the class's own list; false when it was there already.
bool class_addProtocol(Class* cls, Protocol* protocol);
// Whether the class itself adopts the protocol (or one incorporating it). Superclasses are not asked.
bool class_conformsToProtocol(const Class* cls, const Protocol* protocol);
// Whether the class or any of its superclasses adopts the protocol.
bool conformsToProtocol(const Class* cls, const Protocol* protocol);
bool conformsToProtocol(const Object* obj, const Protocol* protocol);

}  // namespace phone
