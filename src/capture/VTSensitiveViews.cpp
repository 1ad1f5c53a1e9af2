/*
 * Answers whether a view is masked in recordings, from whitelists and blacklists of views, classes
 * and protocols. Registering moves an object onto one list and off the opposite one under a single
 * process-wide lock. A question goes through the listed views and two caches before it reaches a
 * walk up the class chain, whose result is stored per run-time class. Where a change is reported
 * to VTChangesDetector, that happens after the function's own hold of the lock has ended. Overlay
 * colours take a separate path: a view's own colour is an associated object, the default one sits
 * in VTRecordingState.
 */
#include "src/capture/VTSensitiveViews.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/runtime/AssociatedObjects.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Protocol.h"
#include "platform/uikit/UIView.h"
#include "src/capture/VTChangesDetector.h"
#include "src/core/VTRecordingState.h"

namespace vistrel {

namespace {

const char kOverlayColorKey[] = "__vistrel_overlay_color_key__";

// Views are held weakly: a list must not keep a host's view alive, and an address reused by a later
// view must not inherit the old view's answer.
using ViewSet = std::unordered_map<const phone::Object*, std::weak_ptr<phone::Object>>;

// An answer given through cacheSensitivity. The weak pointer tells whether the address used as the
// map key still belongs to that view; an entry whose pointer has expired is passed over.
struct CachedAnswer {
  std::weak_ptr<phone::Object> view;
  bool sensitive = false;
};

// Process-wide state guarded by `mutex`; only `ready` is read without it. An object is on at most
// one of the two opposite lists, because registerObject erases it from the other when it adds it.
struct Lists {
  // Recursive, so a thread inside a VTSensitivityReader's hold can still call isSensitive without
  // deadlocking itself.
  std::recursive_mutex mutex;
  bool initialized = false;
  std::atomic<bool> ready{false};  // initialized, readable without the lock
  ViewSet whitelistedViews, blacklistedViews;
  // computeSensitivity searches the all-listed sets for the deciding entry, then takes the answer
  // from its membership in the blacklist.
  std::unordered_set<const phone::Class*> whitelistedClasses, blacklistedClasses, allListedClasses;
  std::unordered_set<const phone::Protocol*> whitelistedProtocols, blacklistedProtocols, allListedProtocols;
  // Answers set for single views, and what the class lists answer for each run-time class.
  std::unordered_map<const phone::Object*, CachedAnswer> cache;
  // Changes to the view lists leave this map alone, since those lists are asked before it.
  std::unordered_map<const phone::Class*, bool> classCache;
};

// Never freed, so calls made while the process exits still find a live mutex.
Lists& lists() {
  static Lists* l = new Lists();
  return *l;
}

// An entry is the view at its address while its weak pointer has not expired: the live view holds the
// address, so no other object can have it meanwhile.
bool holds(const ViewSet& set, const phone::Object* view) {
  if (set.empty()) return false;
  auto it = set.find(view);
  return it != set.end() && !it->second.expired();
}

// Dead entries are swept only when a view is added; holds() and listed() merely step over them.
// Without the sweep, a host that registers short-lived views would make the set grow without end.
void addView(ViewSet& set, const phone::ObjectRef& view) {
  std::erase_if(set, [](const auto& e) { return e.second.expired(); });
  set[view.get()] = view;
}

enum class Kind { None, View, Class, Protocol };

// `object` keeps the value alive while the raw `cls` or `protocol` pointer into it is in use.
struct Classified {
  Kind kind = Kind::None;
  phone::ObjectRef object;
  const phone::Class* cls = nullptr;
  const phone::Protocol* protocol = nullptr;
};

// A null object, a value that is no object and a metaclass all come out as Kind::None, which
// registering and unregistering both treat as nothing to do.
Classified classify(const phone::Value& x) {
  Classified c;
  if (!x.isObject() || !x.object()) return c;
  c.object = x.object();
  if (auto* p = dynamic_cast<const phone::Protocol*>(c.object.get())) {
    c.kind = Kind::Protocol;
    c.protocol = p;
  } else if (auto* cls = dynamic_cast<const phone::Class*>(c.object.get())) {
    if (!cls->isMetaClass()) {
      c.kind = Kind::Class;
      c.cls = cls;
    }
  } else if (dynamic_cast<const phone::UIView*>(c.object.get())) {
    c.kind = Kind::View;
  }
  return c;
}

// The caller holds `l.mutex`. Answers set by cacheSensitivity are lost here along with the
// computed ones.
void resetCacheLocked(Lists& l) {
  l.cache.clear();
  l.classCache.clear();
}

// One direction of registering: `into` is the list that gains the object, `from` the one it leaves.
void registerObject(const phone::Value& x, bool blacklist) {
  Classified c = classify(x);
  if (c.kind == Kind::None) return;
  bool notify = false;
  {
    Lists& l = lists();
    std::lock_guard lock(l.mutex);
    switch (c.kind) {
      case Kind::View:
        addView(blacklist ? l.blacklistedViews : l.whitelistedViews, c.object);
        (blacklist ? l.whitelistedViews : l.blacklistedViews).erase(c.object.get());
        notify = true;
        break;
      case Kind::Protocol: {
        auto& into = blacklist ? l.blacklistedProtocols : l.whitelistedProtocols;
        // Already on this list, so the cached answers still hold and no new snapshot is needed.
        if (into.count(c.protocol)) break;
        resetCacheLocked(l);
        notify = true;
        into.insert(c.protocol);
        (blacklist ? l.whitelistedProtocols : l.blacklistedProtocols).erase(c.protocol);
        l.allListedProtocols.insert(c.protocol);
        break;
      }
      case Kind::Class: {
        auto& into = blacklist ? l.blacklistedClasses : l.whitelistedClasses;
        if (into.count(c.cls)) break;
        // More than the class's own entry can be stale: subclasses may have cached an answer found
        // by walking up through it, so everything goes.
        resetCacheLocked(l);
        notify = true;
        into.insert(c.cls);
        (blacklist ? l.whitelistedClasses : l.blacklistedClasses).erase(c.cls);
        l.allListedClasses.insert(c.cls);
        break;
      }
      case Kind::None:
        break;
    }
  }
  // Outside the lock: the detector may call back into the SDK.
  if (notify) VTChangesDetector::notify();
}

void unregisterObject(const phone::Value& x, bool blacklist) {
  Classified c = classify(x);
  if (c.kind == Kind::None) return;
  {
    Lists& l = lists();
    std::lock_guard lock(l.mutex);
    (blacklist ? l.blacklistedViews : l.whitelistedViews).erase(c.object.get());
    if (c.cls) {
      (blacklist ? l.blacklistedClasses : l.whitelistedClasses).erase(c.cls);
      l.allListedClasses.erase(c.cls);
    }
    if (c.protocol) {
      (blacklist ? l.blacklistedProtocols : l.whitelistedProtocols).erase(c.protocol);
      l.allListedProtocols.erase(c.protocol);
    }
    // For a view the caches can stay, as the class answers hold nothing derived from the view
    // lists.
    if (c.kind != Kind::View) resetCacheLocked(l);
  }
  if (c.kind != Kind::View) VTChangesDetector::notify();
}

// The sets store plain const pointers while a Value wants an owning one, hence the cast and
// shared_from_this.
phone::Value valueOf(const phone::Object* o) {
  return o ? phone::Value(const_cast<phone::Object*>(o)->shared_from_this()) : phone::Value();
}

// The caller holds the lock. Views come first, then classes, then protocols; within a group the
// order is that of the hash container and means nothing.
phone::Array listed(const ViewSet& views, const std::unordered_set<const phone::Class*>& classes,
                    const std::unordered_set<const phone::Protocol*>& protocols) {
  phone::Array out;
  for (const auto& [p, weak] : views)
    if (auto v = weak.lock()) out.push_back(phone::Value(v));
  for (const phone::Class* c : classes) out.push_back(valueOf(c));
  for (const phone::Protocol* p : protocols) out.push_back(valueOf(p));
  return out;
}

// Works from the class alone, with the lock held. A protocol outranks a class even when the listed
// class is nearer: for a UITextField subclass that adopts VTNonSensitiveData, the walks find
// UITextField and that protocol, and the protocol's absence from the blacklist gives false.
bool computeSensitivity(const Lists& l, const phone::Class* own) {
  // The most specific listed class: the first one met walking up from the view's class.
  const phone::Class* listedClass = nullptr;
  for (const phone::Class* c = own; c && !listedClass; c = c->superclass())
    if (l.allListedClasses.count(c)) listedClass = c;
  // The nearest class that itself adopts listed protocols decides; a blacklisted one wins a tie.
  const phone::Protocol* listedProtocol = nullptr;
  if (!l.allListedProtocols.empty()) {
    for (const phone::Class* c = own; c && !listedProtocol; c = c->superclass()) {
      // The set has no order, so a whitelisted match is only provisional: the loop goes on, and a
      // blacklisted match replaces it and ends the search.
      for (const phone::Protocol* p : l.allListedProtocols) {
        if (!phone::class_conformsToProtocol(c, p)) continue;
        if (!listedProtocol || l.blacklistedProtocols.count(p)) listedProtocol = p;
        if (l.blacklistedProtocols.count(p)) break;
      }
    }
  }
  if (listedProtocol) return l.blacklistedProtocols.count(listedProtocol) > 0;
  if (listedClass) return l.blacklistedClasses.count(listedClass) > 0;
  return false;
}

}  // namespace

// `ready` is the lock-free way out for later calls, while `initialized` picks the one thread that
// registers the defaults. It is set before registering, so a call coming back in from the
// detector's notification returns instead of starting over.
void initializeSensitiveViews() {
  Lists& l = lists();
  if (l.ready.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(l.mutex);
    if (l.initialized) return;
    l.initialized = true;
  }
  // A name the runtime does not know gives null and is skipped; WKWebView, for one, is known only
  // once WebKit is loaded.
  for (const char* name : {"UITextView", "UITextField", "WKWebView"})
    if (phone::Class* c = phone::NSClassFromString(name))
      registerObject(phone::Value(c->shared_from_this()), true);
  registerObject(phone::Value(phone::Protocol::define("VTSensitiveData")->shared_from_this()), true);
  registerObject(phone::Value(phone::Protocol::define("VTNonSensitiveData")->shared_from_this()), false);
  l.ready.store(true, std::memory_order_release);
}

void registerBlacklistedObject_implementation(const phone::Value& object) {
  registerObject(object, true);
}

void unregisterBlacklistedObject_implementation(const phone::Value& object) {
  unregisterObject(object, true);
}

void registerWhitelistedObject_implementation(const phone::Value& object) {
  registerObject(object, false);
}

void unregisterWhitelistedObject_implementation(const phone::Value& object) {
  unregisterObject(object, false);
}

phone::Array blacklistedObjects() {
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  return listed(l.blacklistedViews, l.blacklistedClasses, l.blacklistedProtocols);
}

phone::Array whitelistedObjects() {
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  return listed(l.whitelistedViews, l.whitelistedClasses, l.whitelistedProtocols);
}

namespace {

// The caller holds the lock and has initialized the lists. A single view's listing beats its
// class: a whitelisted UITextField answers false while other text fields still answer true.
bool isSensitiveLocked(Lists& l, const phone::Object& view) {
  const phone::Object* v = &view;
  if (holds(l.whitelistedViews, v)) return false;
  if (holds(l.blacklistedViews, v)) return true;
  if (!l.cache.empty())
    if (auto it = l.cache.find(v); it != l.cache.end() && !it->second.view.expired())
      return it->second.sensitive;
  // Past the single views, the answer is the class's.
  const phone::Class* cls = phone::object_getClass(v);
  // Views of the same run-time class share one walk, whether its answer was true or false.
  if (auto it = l.classCache.find(cls); it != l.classCache.end()) return it->second;
  const bool answer = computeSensitivity(l, cls);
  l.classCache.emplace(cls, answer);
  return answer;
}

}  // namespace

bool isSensitive(const phone::ObjectRef& view) {
  if (!view) return false;
  initializeSensitiveViews();
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  return isSensitiveLocked(l, *view);
}

VTSensitivityReader::VTSensitivityReader() = default;
// The unique_lock member gives the mutex back here if release() was not called.
VTSensitivityReader::~VTSensitivityReader() = default;

bool VTSensitivityReader::isSensitive(const phone::Object& view) {
  // Taken at the first question, so inside a walk that holds the tree lock the order of the two locks
  // stays the one of single questions (tree, then lists).
  if (!lock_.owns_lock()) {
    // Comes before locking because registering the defaults notifies the detector, which should
    // not happen under this hold.
    initializeSensitiveViews();
    lock_ = std::unique_lock(lists().mutex);
  }
  return isSensitiveLocked(lists(), view);
}

void VTSensitivityReader::release() {
  // The check makes a second release harmless; unlocking a unique_lock that owns nothing throws.
  if (lock_.owns_lock()) lock_.unlock();
}

void resetCache() {
  {
    Lists& l = lists();
    std::lock_guard lock(l.mutex);
    resetCacheLocked(l);
  }
  VTChangesDetector::notify();
}

// The stored answer outranks class and protocol lists but not a listing of the view itself, and it
// lasts until the next cache reset.
void cacheSensitivity(bool sensitive, const phone::ObjectRef& view) {
  if (!view) return;
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  l.cache[view.get()] = CachedAnswer{view, sensitive};
}

bool vtSensitive(const phone::ObjectRef& view) {
  return isSensitive(view);
}

// False does more than take the mark away: it whitelists the view, which then stays unmasked even
// if its class is blacklisted. Unregistering is the way back to the class's answer.
void setVtSensitive(const phone::ObjectRef& view, bool sensitive) {
  if (!view) return;
  if (sensitive)
    registerBlacklistedObject_implementation(phone::Value(view));
  else
    registerWhitelistedObject_implementation(phone::Value(view));
}

phone::UIColorRef vtOverlay(const phone::ObjectRef& view) {
  if (view) {
    if (auto color = phone::objc_getAssociatedObject(view.get(), kOverlayColorKey).objectAs<phone::UIColor>())
      return color;
  }
  if (auto color =
          std::dynamic_pointer_cast<phone::UIColor>(VTRecordingState::shared()->sensitiveOverlayColor()))
    return color;
  // Reached when the default is missing or is not a UIColor, so callers still get a colour to
  // paint with.
  return phone::UIColor::blackColor();
}

void setVtOverlay(const phone::ObjectRef& view, const phone::ObjectRef& color) {
  if (!view) return;
  // Only colours are kept; anything else removes the view's own colour.
  phone::Value value;
  if (std::dynamic_pointer_cast<phone::UIColor>(color)) value = phone::Value(color);
  phone::objc_setAssociatedObject(view.get(), kOverlayColorKey, value,
                                  phone::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

void setViewSensitive(const phone::ObjectRef& view, bool sensitive) {
  setVtSensitive(view, sensitive);
}

bool isViewSensitive(const phone::ObjectRef& view) {
  return vtSensitive(view);
}

void setViewOverlayColor(const phone::ObjectRef& view, const phone::ObjectRef& color) {
  setVtOverlay(view, color);
}

void setSensitiveOverlayColor(const phone::ObjectRef& color) {
  auto next = std::dynamic_pointer_cast<phone::UIColor>(color);
  // Null or a non-colour keeps the current default, unlike in setVtOverlay, where it clears the
  // view's colour.
  if (!next) return;
  auto controller = VTRecordingState::shared();
  auto current = std::dynamic_pointer_cast<phone::UIColor>(controller->sensitiveOverlayColor());
  // Compared by value, so a new UIColor object with equal components does not cost a snapshot.
  if (current && phone::CGColorEqualToColor(current->CGColor(), next->CGColor())) return;
  controller->setSensitiveOverlayColor(next);
  VTChangesDetector::notify();
}

void setBlacklistedItemsColor_implementation(const phone::ObjectRef& color) {
  setSensitiveOverlayColor(color);
}

// Gives the default as stored, without the fall back to black that vtOverlay applies.
phone::ObjectRef blacklistedItemsColor() {
  return VTRecordingState::shared()->sensitiveOverlayColor();
}

}  // namespace vistrel
