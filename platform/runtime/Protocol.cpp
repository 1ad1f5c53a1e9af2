/*
 * Keeps one process-wide table of protocols by name and answers conformance questions for classes
 * and objects. Entries are not removed, so the raw pointers handed out stay valid. A conformance
 * check climbs the superclass chain and, for each adopted protocol, descends through the protocols
 * it incorporates.
 */
#include "platform/runtime/Protocol.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/runtime/Class.h"

namespace phone {

namespace {

struct ProtocolTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Protocol>> byName;
};

ProtocolTable& table() {
  // Allocated and left alive, so static objects can still use protocols during process exit.
  static ProtocolTable* t = new ProtocolTable;
  return *t;
}

Class* protocolClass() {
  static Class* cls = Class::define("Protocol", rootClass());
  return cls;
}

}  // namespace

Protocol* Protocol::define(std::string_view name, std::vector<Protocol*> incorporated) {
  // Resolved before the lock is taken, so Class::define does not run while the table's mutex is
  // held.
  Class* isaClass = protocolClass();
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.byName.find(std::string(name));
  if (it != t.byName.end()) return it->second.get();
  std::shared_ptr<Protocol> p(new Protocol);
  p->name_ = std::string(name);
  p->incorporated_ = std::move(incorporated);
  p->isa = isaClass;
  // Taken before p is moved into the table, which leaves p empty.
  Protocol* result = p.get();
  t.byName.emplace(result->name_, std::move(p));
  return result;
}

bool Protocol::conformsTo(const Protocol* other) const {
  if (!other) return false;
  if (this == other) return true;
  // The recursion ends because a protocol's list is fixed at creation and can name only protocols
  // that existed before it. Entries must not be null.
  for (const Protocol* p : incorporated_)
    if (p->conformsTo(other)) return true;
  return false;
}

Protocol* NSProtocolFromString(std::string_view name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.byName.find(std::string(name));
  return it == t.byName.end() ? nullptr : it->second.get();
}

std::string NSStringFromProtocol(const Protocol* protocol) {
  return protocol ? protocol->name() : std::string();
}

const char* protocol_getName(const Protocol* protocol) {
  return protocol ? protocol->name().c_str() : "nil";
}

bool class_addProtocol(Class* cls, Protocol* protocol) {
  if (!cls || !protocol) return false;
  // Only the class's own list is searched, so a protocol adopted by a superclass is still added
  // here.
  for (Protocol* p : cls->ownProtocols())
    if (p == protocol) return false;
  cls->addProtocol(protocol);
  return true;
}

bool class_conformsToProtocol(const Class* cls, const Protocol* protocol) {
  if (!cls || !protocol) return false;
  for (Protocol* p : cls->ownProtocols())
    if (p->conformsTo(protocol)) return true;
  return false;
}

bool conformsToProtocol(const Class* cls, const Protocol* protocol) {
  // A null class skips the loop and gives false.
  for (const Class* c = cls; c; c = c->superclass())
    if (class_conformsToProtocol(c, protocol)) return true;
  return false;
}

bool conformsToProtocol(const Object* obj, const Protocol* protocol) {
  return conformsToProtocol(object_getClass(obj), protocol);
}

}  // namespace phone
