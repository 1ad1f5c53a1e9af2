/*
 * Attaches values to objects from outside, in one global table under a mutex, keyed by the
 * object's address and then by the key's address. Setting prepares the new entry before taking the
 * lock and moves the old one out, so that copying and destroying values happen unlocked. A counter
 * follows the number of objects in the table and lets reads and removals return without the lock
 * while it is zero.
 */
#include "platform/runtime/AssociatedObjects.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace phone {

namespace {

// `isWeak` tells which of the two holders is in use; the other stays empty.
struct Association {
  Value strong;
  std::weak_ptr<Object> weak;
  bool isWeak = false;
};

struct ObjectAssociations {
  // Tells a dead object's leftovers from a new object at the same address (for objects whose class
  // does not clean up on destruction).
  std::weak_ptr<const Object> owner;
  // False when no shared_ptr owned the object at its first association, for example inside its
  // constructor. Such an entry is never taken for stale.
  bool ownerKnown = false;
  std::unordered_map<const void*, Association> values;
};

struct AssociationTable {
  std::mutex mutex;
  std::unordered_map<const Object*, ObjectAssociations> objects;
};

// Never deleted, so objects destroyed at exit can still reach it.
AssociationTable& table() {
  static AssociationTable* t = new AssociationTable;
  return *t;
}

// Has to change with each insertion into or erasure from `objects`; if it read zero too early,
// values still in the table would be missed.
std::atomic<std::size_t> g_objectsWithAssociations{0};

bool isStale(const ObjectAssociations& a) {
  return a.ownerKnown && a.owner.expired();
}

}  // namespace

void objc_setAssociatedObject(const Object* object, const void* key, Value value, AssociationPolicy policy) {
  if (!object) return;
  Association entry;
  bool weak = policy == AssociationPolicy::Weak || policy == AssociationPolicy::Assign;
  // Only objects can be held weakly; with a weak policy, a number or string goes to the last
  // branch and is kept by value.
  if (weak && value.isObject() && value.object()) {
    entry.weak = value.object();
    entry.isWeak = true;
  } else if ((policy == AssociationPolicy::Copy || policy == AssociationPolicy::CopyNonatomic) &&
             value.isObject()) {
    // An object that does not implement Copying is retained instead. The copy is made before the
    // lock, so copyObject may itself use associations.
    auto* copying = dynamic_cast<const Copying*>(value.object().get());
    entry.strong = copying ? Value(copying->copyObject()) : value;
  } else {
    entry.strong = std::move(value);
  }
  // Worked out now, since `entry` is moved from later. A weak entry leaves `strong` empty and must
  // not be taken for a removal.
  bool remove = !entry.isWeak && entry.strong.isNull();

  Association released;  // released after the lock: a value's destruction may reach back here
  // Also declared outside the locked block, as a dead object's values can run destructors too.
  ObjectAssociations stale;
  auto& t = table();
  {
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(object);
    if (it != t.objects.end() && isStale(it->second)) {
      // The address has been reused by a new object, which must not inherit the old one's values.
      stale = std::move(it->second);
      t.objects.erase(it);
      g_objectsWithAssociations.fetch_sub(1, std::memory_order_relaxed);
      it = t.objects.end();
    }
    if (remove) {
      if (it == t.objects.end()) return;
      auto v = it->second.values.find(key);
      if (v != it->second.values.end()) {
        released = std::move(v->second);
        it->second.values.erase(v);
      }
      // An object with no values left leaves the table, so the counter can fall back to zero.
      if (it->second.values.empty()) {
        t.objects.erase(it);
        g_objectsWithAssociations.fetch_sub(1, std::memory_order_relaxed);
      }
      return;
    }
    if (it == t.objects.end()) {
      it = t.objects.emplace(object, ObjectAssociations{}).first;
      auto self = object->weak_from_this();
      it->second.ownerKnown = !self.expired();
      it->second.owner = self;
      g_objectsWithAssociations.fetch_add(1, std::memory_order_relaxed);
    }
    auto& slot = it->second.values[key];
    // The old value moves out to `released` and is destroyed after the lock.
    released = std::exchange(slot, std::move(entry));
  }
}

Value objc_getAssociatedObject(const Object* object, const void* key) {
  if (!object || g_objectsWithAssociations.load(std::memory_order_relaxed) == 0) return Value();
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(object);
  // A stale entry only reads as null here; the next set or remove for this address clears it away.
  if (it == t.objects.end() || isStale(it->second)) return Value();
  auto v = it->second.values.find(key);
  if (v == it->second.values.end()) return Value();
  if (v->second.isWeak) {
    // Locking the weak pointer gives the caller a strong reference, so the object can't vanish
    // between the check and the use.
    auto strong = v->second.weak.lock();
    return strong ? Value(std::move(strong)) : Value();
  }
  return v->second.strong;
}

void objc_removeAssociatedObjects(const Object* object) {
  if (!object || g_objectsWithAssociations.load(std::memory_order_relaxed) == 0) return;
  // Takes all values out under the lock and destroys them after it, since their destructors may
  // call back into these functions.
  ObjectAssociations released;
  auto& t = table();
  {
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(object);
    if (it == t.objects.end()) return;
    released = std::move(it->second);
    t.objects.erase(it);
    g_objectsWithAssociations.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace phone
