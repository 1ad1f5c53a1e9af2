/*
 * Keeps a process-wide table, keyed by object address, of who observes which key path, and turns
 * an announced change into callbacks. Code that changes a value calls willChangeValueForKey before
 * and didChangeValueForKey after: the first stores the old value and sends prior notices, the
 * second takes that value back, reads the new one and notifies. Both copy the matching
 * registrations under the table's mutex and release it before running getters or observers, so
 * those may call back in here. An atomic count of entries lets announcements skip the lock while
 * nothing is observed.
 */
#include "platform/runtime/KeyValueObserving.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/NSException.h"

namespace phone {

namespace {

// An observer owned by a shared_ptr is tracked through `observerRef`. One that is not must be
// removed before it dies, because `observer` is then called as a raw pointer.
struct Registration {
  const Object* observerIdentity = nullptr;
  std::weak_ptr<Object> observerRef;
  // Tells an observer that was not shared when registered from one that has since died; both give
  // null from lock().
  bool observerRefKnown = false;
  KeyValueObserver* observer = nullptr;
  std::string keyPath;
  unsigned options = 0;
  void* context = nullptr;
};

struct ObservedObject {
  std::weak_ptr<const Object> owner;
  // False when the object had no shared owner at registration; such an entry is not judged stale.
  bool ownerKnown = false;
  std::vector<Registration> registrations;
  // Old values captured by willChange, per key, innermost last (announcements may nest).
  std::unordered_map<std::string, std::vector<Value>> pendingOld;
};

struct ObservationTable {
  std::mutex mutex;
  std::unordered_map<const Object*, ObservedObject> objects;
};

ObservationTable& table() {
  // Allocated once and not destroyed, so objects that die during static destruction can still
  // reach it.
  static ObservationTable* t = new ObservationTable;
  return *t;
}

// Number of entries in the table, including those left without registrations. Updated under the
// mutex but read without it, as a quick test for zero.
std::atomic<std::size_t> g_observedObjects{0};

bool isStale(const ObservedObject& o) {
  return o.ownerKnown && o.owner.expired();
}

struct Delivery {
  Registration registration;
  Dictionary change;
};

// Call without the mutex held: observers may add or remove registrations, which leaves these
// copies untouched.
void deliver(std::vector<Delivery>& deliveries, Object& object) {
  for (auto& d : deliveries) {
    std::shared_ptr<Object> keepAlive;
    if (d.registration.observerRefKnown) {
      // The strong reference keeps a shared observer alive through its callback; one already gone
      // is skipped.
      keepAlive = d.registration.observerRef.lock();
      if (!keepAlive) continue;
    }
    d.registration.observer->observeValueForKeyPath(d.registration.keyPath, &object, d.change,
                                                    d.registration.context);
  }
}

// The caller must hold the mutex, and use the result only while holding it. An expired owner means
// the address may now belong to a new object, so the entry is dropped rather than inherited.
ObservedObject* findLive(ObservationTable& t, const Object* object) {
  auto it = t.objects.find(object);
  if (it == t.objects.end()) return nullptr;
  if (isStale(it->second)) {
    t.objects.erase(it);
    g_observedObjects.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  return &it->second;
}

// The observer side of an object. Views are observed each time they join the tree, mostly by one
// observer class: the cross cast is remembered per thread for the last class seen.
KeyValueObserver* asObserver(Object& observer) {
  thread_local const std::type_info* lastType = nullptr;
  thread_local std::ptrdiff_t lastOffset = 0;
  const std::type_info& type = typeid(observer);
  char* base = reinterpret_cast<char*>(&observer);
  // Objects of one dynamic type share a layout, so the distance between their two bases is
  // constant: if the observer part sits 16 bytes after the Object part in one, it does in the
  // next.
  if (lastType && *lastType == type) return reinterpret_cast<KeyValueObserver*>(base + lastOffset);
  auto* kvo = dynamic_cast<KeyValueObserver*>(&observer);
  // Only a successful cast is remembered; a null result has no offset to store.
  if (kvo) {
    lastType = &type;
    lastOffset = reinterpret_cast<char*>(kvo) - base;
  }
  return kvo;
}

}  // namespace

namespace runtime {
void forgetObservations(const Object* object) noexcept {
  if (g_observedObjects.load(std::memory_order_relaxed) == 0) return;
  // Declared outside the locked scope so that held values and references are destroyed after the
  // mutex is released. A destructor that re-enters the table would otherwise lock it twice.
  ObservedObject released;
  auto& t = table();
  {
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(object);
    if (it == t.objects.end()) return;
    released = std::move(it->second);
    t.objects.erase(it);
    g_observedObjects.fetch_sub(1, std::memory_order_relaxed);
  }
}
}  // namespace runtime

// A key without a getter, own or inherited, gives a default Value rather than an exception.
Value valueForKey(const Object& object, std::string_view key) {
  Class* cls = object_getClass(&object);
  const Class::Getter* getter = cls ? cls->property(key) : nullptr;
  return getter ? (*getter)(object) : Value();
}

// Repeated calls are not merged: an observer registered twice for a key path is called twice per
// change and needs two removals.
void addObserver(Object& object, Object& observer, std::string_view keyPath, unsigned options,
                 void* context) {
  auto* kvo = asObserver(observer);
  if (!kvo)
    throw NSException(
        NSInvalidArgumentException,
        observer.description() + " cannot observe: it does not implement observeValueForKeyPath");
  Registration r;
  r.observerIdentity = &observer;
  r.observerRef = observer.weak_from_this();
  r.observerRefKnown = !r.observerRef.expired();
  r.observer = kvo;
  r.keyPath = std::string(keyPath);
  r.options = options;
  r.context = context;
  auto& t = table();
  {
    std::lock_guard lock(t.mutex);
    ObservedObject* entry = findLive(t, &object);
    if (!entry) {
      entry = &t.objects[&object];
      g_observedObjects.fetch_add(1, std::memory_order_relaxed);
    }
    // A kept entry without registrations may have outlived an object that was not shared: take the owner
    // anew.
    if (entry->registrations.empty() && !(entry->ownerKnown && !entry->owner.expired())) {
      // Empty for an object without a shared owner, including one still inside its constructor.
      auto self = object.weak_from_this();
      entry->ownerKnown = !self.expired();
      entry->owner = std::move(self);
    }
    // Moved in: views are observed each time they join the tree.
    entry->registrations.push_back(std::move(r));
  }
  // Sent after the lock is released, since the observer may use the table itself.
  if (options & NSKeyValueObservingOptionInitial) {
    Dictionary change{{NSKeyValueChangeKindKey, NSKeyValueChangeSetting}};
    if (options & NSKeyValueObservingOptionNew)
      change.set(NSKeyValueChangeNewKey, valueForKey(object, keyPath));
    kvo->observeValueForKeyPath(std::string(keyPath), &object, change, context);
  }
}

namespace {
bool removeMatchingIfRegistered(Object& object, Object& observer, std::string_view keyPath, bool matchContext,
                                void* context) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  ObservedObject* entry = findLive(t, &object);
  if (!entry) return false;
  auto& regs = entry->registrations;
  // Searches newest first, so one call undoes the latest matching registration. A reverse
  // iterator's base() lies one past its element: for the last of three, it.base() is index 3 and
  // std::next(it).base() is index 2, the one to erase.
  for (auto it = regs.rbegin(); it != regs.rend(); ++it) {
    if (it->observerIdentity == &observer && it->keyPath == keyPath &&
        (!matchContext || it->context == context)) {
      // The entry stays while the object lives (it goes with the object, or when found stale): a view
      // that leaves and rejoins the tree is observed again without a new entry.
      regs.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

void removeMatching(Object& object, Object& observer, std::string_view keyPath, bool matchContext,
                    void* context) {
  // The lock is already released when the message below calls description(), which is the objects'
  // own code.
  if (removeMatchingIfRegistered(object, observer, keyPath, matchContext, context)) return;
  throw NSException(NSRangeException, "Cannot remove an observer " + observer.description() +
                                          " for the key path \"" + std::string(keyPath) + "\" from " +
                                          object.description() +
                                          " because it is not registered as an observer.");
}
}  // namespace

bool removeObserverIfRegistered(Object& object, Object& observer, std::string_view keyPath) {
  return removeMatchingIfRegistered(object, observer, keyPath, false, nullptr);
}

// The context must match exactly; null matches only a registration made with null.
void removeObserver(Object& object, Object& observer, std::string_view keyPath, void* context) {
  removeMatching(object, observer, keyPath, true, context);
}

void removeObserver(Object& object, Object& observer, std::string_view keyPath) {
  removeMatching(object, observer, keyPath, false, nullptr);
}

void willChangeValueForKey(Object& object, std::string_view key) {
  if (g_observedObjects.load(std::memory_order_relaxed) == 0) return;
  std::vector<Registration> interested;
  bool wantsOld = false;
  auto& t = table();
  {
    std::lock_guard lock(t.mutex);
    ObservedObject* entry = findLive(t, &object);
    if (!entry) return;
    for (auto& r : entry->registrations) {
      // The key path is compared as a whole; a dotted path is not split into steps.
      if (r.keyPath != key) continue;
      interested.push_back(r);
      wantsOld = wantsOld || (r.options & NSKeyValueObservingOptionOld);
    }
    if (interested.empty()) return;
  }
  // The getter runs without the lock: it is the object's own code.
  Value old = wantsOld ? valueForKey(object, key) : Value();
  {
    std::lock_guard lock(t.mutex);
    // Looked up again because the entry may have gone while the lock was released. A value is
    // pushed even when no observer wants it, so that the matching didChangeValueForKey has one to
    // pop.
    if (ObservedObject* entry = findLive(t, &object)) entry->pendingOld[std::string(key)].push_back(old);
  }
  std::vector<Delivery> deliveries;
  for (auto& r : interested) {
    if (!(r.options & NSKeyValueObservingOptionPrior)) continue;
    Dictionary change{{NSKeyValueChangeKindKey, NSKeyValueChangeSetting},
                      {NSKeyValueChangeNotificationIsPriorKey, true}};
    if (r.options & NSKeyValueObservingOptionOld) change.set(NSKeyValueChangeOldKey, old);
    deliveries.push_back({r, std::move(change)});
  }
  deliver(deliveries, object);
}

void didChangeValueForKey(Object& object, std::string_view key) {
  if (g_observedObjects.load(std::memory_order_relaxed) == 0) return;
  std::vector<Registration> interested;
  Value old;
  bool wantsNew = false;
  auto& t = table();
  {
    std::lock_guard lock(t.mutex);
    ObservedObject* entry = findLive(t, &object);
    if (!entry) return;
    // Popped before looking for observers, so the stack unwinds even if the last one was removed
    // since the announcement. With nested changes, pushes of 1 then 2 are popped as 2 by the inner
    // call and 1 by the outer.
    auto pending = entry->pendingOld.find(std::string(key));
    if (pending != entry->pendingOld.end() && !pending->second.empty()) {
      old = std::move(pending->second.back());
      pending->second.pop_back();
      if (pending->second.empty()) entry->pendingOld.erase(pending);
    }
    // Registrations are read afresh, so those notified are the ones present now, not at
    // willChangeValueForKey.
    for (auto& r : entry->registrations) {
      if (r.keyPath != key) continue;
      interested.push_back(r);
      wantsNew = wantsNew || (r.options & NSKeyValueObservingOptionNew);
    }
    if (interested.empty()) return;
  }
  // Read once, without the lock, and shared by all observers that asked for it.
  Value now = wantsNew ? valueForKey(object, key) : Value();
  std::vector<Delivery> deliveries;
  for (auto& r : interested) {
    Dictionary change{{NSKeyValueChangeKindKey, NSKeyValueChangeSetting}};
    if (r.options & NSKeyValueObservingOptionNew) change.set(NSKeyValueChangeNewKey, now);
    if (r.options & NSKeyValueObservingOptionOld) change.set(NSKeyValueChangeOldKey, old);
    deliveries.push_back({r, std::move(change)});
  }
  deliver(deliveries, object);
}

// Counts registrations over all key paths, duplicates included. The lookup may erase a stale
// entry, so it needs the lock like any change.
std::size_t observationCount(const Object& object) {
  if (g_observedObjects.load(std::memory_order_relaxed) == 0) return 0;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  ObservedObject* entry = findLive(t, &object);
  return entry ? entry->registrations.size() : 0;
}

std::size_t observationCount(const Object& object, const Object& observer) {
  if (g_observedObjects.load(std::memory_order_relaxed) == 0) return 0;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  ObservedObject* entry = findLive(t, &object);
  if (!entry) return 0;
  std::size_t n = 0;
  for (const auto& r : entry->registrations) n += r.observerIdentity == &observer;
  return n;
}

}  // namespace phone
