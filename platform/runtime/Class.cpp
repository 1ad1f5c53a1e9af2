/*
 * Keeps the classes by name and finds the method a selector runs. Class::define makes a class
 * together with its metaclass; lookup probes the class's own cache without a lock and falls back
 * to slowLookup, which walks the superclass chain and fills the cache under the registry mutex.
 * Adding a method raises a global generation number, so older caches count as misses. Classes,
 * implementations and replaced caches are never freed, which keeps the raw pointers handed out
 * valid. The free functions wrap these methods and add null checks.
 */
#include "platform/runtime/Class.h"

#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/runtime/NSException.h"
#include "platform/runtime/Protocol.h"

namespace phone {

namespace {

struct Registry {
  // Not recursive: code that holds it must not call define, slowLookup, NSClassFromString or
  // others that take it.
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Class>> classes;
  // A metaclass has the same name as its class, so it can't be in the map as well; this list owns
  // it.
  std::vector<std::shared_ptr<Class>> metaclasses;
  // A deque, because push_back leaves earlier elements where they are and IMPs point straight at
  // them.
  std::deque<Implementation> implementations;
  // Caches that were replaced; a reader on another thread may still be probing one.
  std::vector<const void*> retiredCaches;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: static objects dispatch until the end
  return *r;
}

// Bumped whenever a method is added anywhere: every class's cache starts over.
std::atomic<std::uint64_t> g_generation{1};

// Mixes two shifts of the selector's address, as the lowest bits of aligned addresses hardly
// differ. 0x12340 gives 0x1234 ^ 0x12 = 0x1226, which is slot 6 under mask 15. The mask works only
// for capacities that are powers of two.
inline std::size_t slotOf(SEL sel, std::size_t mask) {
  auto p = reinterpret_cast<std::uintptr_t>(sel);
  return static_cast<std::size_t>((p >> 4) ^ (p >> 12)) & mask;
}

}  // namespace

// Open-addressed table from selector to method (null: known not to respond). Readers never lock:
// an entry's method is written before its selector is published.
struct Class::Cache {
  struct Entry {
    std::atomic<SEL> sel{nullptr};
    std::atomic<Method*> method{nullptr};
  };
  std::uint64_t generation = 0;
  std::size_t mask = 0;
  // Includes selectors stored with a null method, as they take up slots too.
  std::size_t count = 0;
  std::unique_ptr<Entry[]> entries;

  Cache(std::uint64_t gen, std::size_t capacity)
      : generation(gen), mask(capacity - 1), entries(new Entry[capacity]) {}

  // Call with the registry mutex held, or before the table is published, as two writers could
  // claim one slot. The probe ends only at a free slot, which slowLookup guarantees by keeping the
  // table at most half full.
  void insert(SEL sel, Method* m) {
    std::size_t i = slotOf(sel, mask);
    while (entries[i].sel.load(std::memory_order_relaxed)) i = (i + 1) & mask;
    entries[i].method.store(m, std::memory_order_relaxed);
    entries[i].sel.store(sel, std::memory_order_release);
    ++count;
  }
};

namespace runtime {

// Each call adds a new record, even for a function seen before, so two IMPs can differ and still
// run the same code.
IMP internImplementation(const void* fn, const std::type_info& signature, void* state, void (*)(void*)) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.implementations.push_back(Implementation{fn, &signature, state});
  return &r.implementations.back();
}

void throwSignatureMismatch(SEL sel, const std::type_info& expected, const std::type_info& got) {
  throw NSException(NSInvalidArgumentException, std::string("implementation of ") + sel_getName(sel) +
                                                    " has signature " + got.name() + ", called as " +
                                                    expected.name());
}

void throwUnrecognizedSelector(const Object* self, SEL sel) {
  Class* cls = object_getClass(self);
  // A receiver whose class is a metaclass is itself a class object, so the message starts with +
  // instead of -.
  bool isClass = cls && cls->isMetaClass();
  throw NSException(NSInvalidArgumentException, std::string(isClass ? "+[" : "-[") +
                                                    (cls ? cls->name() : std::string("?")) + " " +
                                                    sel_getName(sel) + "]: unrecognized selector sent to " +
                                                    (isClass ? "class " : "instance ") + self->pointerText());
}

// Installs `imp` only if the method still has `expected`. False means another thread changed it
// first, and its implementation stays.
bool installImplementation(Method* m, IMP expected, IMP imp) {
  if (!imp || !sameSignature(m->signature, *imp->signature))
    throwSignatureMismatch(m->name, *m->signature, *imp->signature);
  return m->imp.compare_exchange_strong(expected, imp, std::memory_order_acq_rel);
}

// Finds the class by name and stores it in the object's isa. Several threads may do this for one
// object at once: define checks the name again under the mutex, so they all store the same
// pointer. The rootClass argument is evaluated before define locks, so the mutex isn't taken
// twice.
Class* resolveClass(const Object* obj) {
  std::string name = obj->className();
  Class* cls = NSClassFromString(name);
  // An object whose class never registered still answers its own name.
  if (!cls) cls = Class::define(name, rootClass());
  std::atomic_ref<Class*>(const_cast<Object*>(obj)->isa).store(cls, std::memory_order_relaxed);
  return cls;
}

}  // namespace runtime

Class::~Class() = default;

// A name already registered returns the existing class and ignores `superclass`.
Class* Class::define(std::string_view name, Class* superclass) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.classes.find(std::string(name));
  if (it != r.classes.end()) return it->second.get();
  std::shared_ptr<Class> cls(new Class);
  std::shared_ptr<Class> meta(new Class);
  cls->name_ = meta->name_ = std::string(name);
  cls->superclass_ = superclass;
  cls->metaclass_ = meta.get();
  cls->instanceClass_ = cls.get();
  meta->isMeta_ = true;
  // Class and metaclass both lead to the same pair, so class_getClassMethod accepts either.
  meta->instanceClass_ = cls.get();
  meta->metaclass_ = meta.get();
  // As on the phone platform: the root metaclass inherits from the root class, so class objects
  // answer the root's instance methods.
  meta->superclass_ = superclass ? superclass->metaclass_ : cls.get();
  // Every metaclass is an instance of the root's metaclass. For a root class the walk stays at
  // `cls`, so its metaclass becomes its own isa.
  Class* root = cls.get();
  while (root->superclass_) root = root->superclass_;
  cls->isa = meta.get();
  meta->isa = root->metaclass_ ? root->metaclass_ : meta.get();
  // Taken before the moves below empty `cls`.
  Class* result = cls.get();
  r.metaclasses.push_back(std::move(meta));
  r.classes.emplace(result->name_, std::move(cls));
  return result;
}

// A class counts as a subclass of itself. Metaclass chains end at the root class, so a metaclass
// is a subclass of the root too.
bool Class::isSubclassOf(const Class* other) const {
  for (const Class* c = this; c; c = c->superclass_)
    if (c == other) return true;
  return false;
}

Method* Class::lookup(SEL sel) const {
  const Cache* c = cache_.load(std::memory_order_acquire);
  // A cache from before the latest addMethod may hold an outdated method or an outdated null, so
  // it is skipped as a whole.
  if (c && c->generation == g_generation.load(std::memory_order_acquire)) {
    std::size_t i = slotOf(sel, c->mask);
    for (;;) {
      SEL s = c->entries[i].sel.load(std::memory_order_acquire);
      // A null method here is an answer, not a miss: the selector is known to have no method, and
      // the slow path is spared.
      if (s == sel) return c->entries[i].method.load(std::memory_order_relaxed);
      // Entries are never removed, so an empty slot proves that the selector isn't further along.
      if (!s) break;
      i = (i + 1) & c->mask;
    }
  }
  return slowLookup(sel);
}

Method* Class::slowLookup(SEL sel) const {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  Method* found = nullptr;
  // Stops at the nearest class that has the selector, which is how a subclass overrides.
  for (const Class* k = this; k && !found; k = k->superclass_) {
    auto it = k->methods_.find(sel);
    if (it != k->methods_.end()) found = it->second.get();
  }
  // Can't change during this call, as addMethod raises it under the same mutex.
  std::uint64_t gen = g_generation.load(std::memory_order_acquire);
  const Cache* old = cache_.load(std::memory_order_acquire);
  bool reuse = old && old->generation == gen;
  if (reuse) {
    // Another thread may have added it meanwhile.
    for (std::size_t i = 0; i <= old->mask; ++i)
      if (old->entries[i].sel.load(std::memory_order_relaxed) == sel) return found;
  }
  // Keeps the table at most half full: 16 slots take 8 selectors, and the ninth needs 18, so a
  // table of 32 replaces it.
  if (reuse && (old->count + 1) * 2 <= old->mask + 1) {
    // Other threads may be probing this table right now; the order of stores in insert makes that
    // work.
    const_cast<Cache*>(old)->insert(sel, found);
    return found;
  }
  std::size_t capacity = 16;
  // An outdated cache is not carried over, so the new one starts at 16 slots with this selector
  // alone.
  std::size_t needed = (reuse ? old->count + 1 : 1) * 2;
  while (capacity < needed) capacity *= 2;
  auto* fresh = new Cache(gen, capacity);
  if (reuse) {
    for (std::size_t i = 0; i <= old->mask; ++i) {
      SEL s = old->entries[i].sel.load(std::memory_order_relaxed);
      if (s) fresh->insert(s, old->entries[i].method.load(std::memory_order_relaxed));
    }
  }
  fresh->insert(sel, found);
  // Published only once filled; the release store pairs with the acquire load in lookup.
  cache_.store(fresh, std::memory_order_release);
  if (old) r.retiredCaches.push_back(old);
  return found;
}

// False if this class already has the selector itself; an inherited method doesn't count, so
// overriding works. Use method_setImplementation to change an existing one.
bool Class::addMethod(SEL sel, IMP imp) {
  if (!sel || !imp) return false;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (methods_.count(sel)) return false;
  auto m = std::make_unique<Method>();
  m->name = sel;
  m->signature = imp->signature;
  m->owner = this;
  m->imp.store(imp, std::memory_order_release);
  // Taken before the unique_ptr moves into the map. The Method itself stays at its heap address.
  methodOrder_.push_back(m.get());
  methods_.emplace(sel, std::move(m));
  // One counter serves all classes, since a method added to a superclass can change the answer
  // cached in any subclass. It is raised after the insertion and still under the mutex, so no
  // cache of the new generation can miss the method.
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// Returns a copy in the order of addition, without inherited methods.
std::vector<Method*> Class::ownMethods() const {
  std::lock_guard lock(registry().mutex);
  return methodOrder_;
}

Method* Class::ownMethod(SEL sel) const {
  std::lock_guard lock(registry().mutex);
  auto it = methods_.find(sel);
  return it == methods_.end() ? nullptr : it->second.get();
}

void Class::addProtocol(Protocol* protocol) {
  if (!protocol) return;
  std::lock_guard lock(registry().mutex);
  for (Protocol* p : protocols_)
    if (p == protocol) return;
  protocols_.push_back(protocol);
}

void Class::addProtocol(std::string_view protocolName) {
  // The protocol is looked up before the overload takes the registry mutex.
  addProtocol(Protocol::define(protocolName));
}

std::vector<Protocol*> Class::ownProtocols() const {
  std::lock_guard lock(registry().mutex);
  return protocols_;
}

void Class::addProperty(std::string_view key, Getter getter) {
  std::lock_guard lock(registry().mutex);
  properties_[std::string(key)] = std::move(getter);
}

// The nearest class wins, so a subclass can replace an inherited getter.
const Class::Getter* Class::property(std::string_view key) const {
  std::lock_guard lock(registry().mutex);
  std::string k(key);
  for (const Class* c = this; c; c = c->superclass_) {
    auto it = c->properties_.find(k);
    // Getters are never removed, so the pointer stays valid after the lock.
    if (it != c->properties_.end()) return &it->second;
  }
  return nullptr;
}

Class* NSClassFromString(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.classes.find(std::string(name));
  return it == r.classes.end() ? nullptr : it->second.get();
}

std::string NSStringFromClass(const Class* cls) {
  return cls ? cls->name() : std::string();
}

// Null gives "nil" here but an empty string from NSStringFromClass.
const char* class_getName(const Class* cls) {
  return cls ? cls->name().c_str() : "nil";
}

Class* class_getSuperclass(const Class* cls) {
  return cls ? cls->superclass() : nullptr;
}

Method* class_getInstanceMethod(const Class* cls, SEL sel) {
  return cls && sel ? cls->lookup(sel) : nullptr;
}

Method* class_getClassMethod(const Class* cls, SEL sel) {
  // Searches the metaclass chain, which ends in the root class, so the root's instance methods are
  // found as well.
  return cls && sel ? cls->instanceClass()->metaclass()->lookup(sel) : nullptr;
}

std::vector<Method*> class_copyMethodList(const Class* cls) {
  return cls ? cls->ownMethods() : std::vector<Method*>{};
}

bool class_addMethod(Class* cls, SEL sel, IMP imp) {
  return cls && cls->addMethod(sel, imp);
}

bool class_respondsToSelector(const Class* cls, SEL sel) {
  return cls && sel && cls->lookup(sel);
}

SEL method_getName(const Method* m) {
  return m ? m->name : nullptr;
}

IMP method_getImplementation(const Method* m) {
  return m ? m->imp.load(std::memory_order_acquire) : nullptr;
}

// Returns the previous implementation, so a replacement can call on to it. Caches hold the Method
// and not its IMP, so the swap takes effect without a new generation. A different signature throws
// and changes nothing.
IMP method_setImplementation(Method* m, IMP imp) {
  if (!m || !imp) return nullptr;
  if (!runtime::sameSignature(m->signature, *imp->signature))
    runtime::throwSignatureMismatch(m->name, *m->signature, *imp->signature);
  return m->imp.exchange(imp, std::memory_order_acq_rel);
}

Class* object_getClass(const ObjectRef& obj) {
  return obj ? object_getClass(obj.get()) : nullptr;
}

std::string object_getClassName(const Object* obj) {
  Class* c = object_getClass(obj);
  return c ? c->name() : std::string("nil");
}

bool isKindOfClass(const Object* obj, const Class* cls) {
  Class* c = object_getClass(obj);
  return c && cls && c->isSubclassOf(cls);
}

// True for the exact class only, unlike isKindOfClass, which accepts subclasses.
bool isMemberOfClass(const Object* obj, const Class* cls) {
  Class* c = object_getClass(obj);
  return c && c == cls;
}

bool respondsToSelector(const Object* obj, SEL sel) {
  Class* c = object_getClass(obj);
  return c && sel && c->lookup(sel);
}

bool object_isClass(const Object* obj) {
  Class* c = object_getClass(obj);
  return c && c->isMetaClass();
}

Class* rootClass() {
  // Defined on first use and kept; the static's initialisation runs once even if threads race.
  static Class* root = Class::define("NSObject", nullptr);
  return root;
}

}  // namespace phone
