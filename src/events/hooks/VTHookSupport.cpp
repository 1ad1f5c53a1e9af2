/*
 * Supplies the bookkeeping that vt_swizzle_guarded and its wrapper in the header rely on. A
 * process-wide, mutex-guarded set remembers which class and selector pairs were replaced, so a
 * pair is wrapped once. A flag attached to the receiver marks a guarded call in progress, so
 * nested calls on that object go unreported.
 */
#include "src/events/hooks/VTHookSupport.h"

#include <mutex>
#include <set>

namespace vistrel {

namespace {

constexpr char kInsideSwizzleKey[] = "__vt_inside_swizzle_flag__";

std::mutex gRegistryMutex;
std::set<std::string>& registry() {
  // Allocated once and not deleted, so the set stays usable even while other statics are destroyed
  // at exit.
  static auto* set = new std::set<std::string>();
  return *set;
}

}  // namespace

phone::Class* vt_base_class_with_selector_implementation(phone::Class* cls, phone::SEL sel) {
  for (phone::Class* c = cls; c; c = phone::class_getSuperclass(c))
    for (phone::Method* m : phone::class_copyMethodList(c))
      if (phone::method_getName(m) == sel) return c;
  return nullptr;
}

std::string vt_swizzled_selector_flag(const phone::Class* cls, phone::SEL sel) {
  return std::string(cls ? phone::class_getName(cls) : "") + "->" + (sel ? phone::sel_getName(sel) : "");
}

bool vt_is_selector_swizzled_in_class(phone::Class* cls, phone::SEL sel, bool useBaseClass) {
  // Entries are stored under the defining class, so a subclass must be resolved first or its
  // inherited, already replaced method would look untouched.
  if (useBaseClass) cls = vt_base_class_with_selector_implementation(cls, sel);
  if (!cls) return false;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  return registry().count(vt_swizzled_selector_flag(cls, sel)) > 0;
}

void vt_flag_class_swizzled(const phone::Class* cls, phone::SEL sel) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  registry().insert(vt_swizzled_selector_flag(cls, sel));
}

bool vt_is_inside_swizzle(const phone::Object* object) {
  const phone::Value v = phone::objc_getAssociatedObject(object, kInsideSwizzleKey);
  return v.isBoolean() && v.boolValue();
}

void vt_set_inside_swizzle(const phone::Object* object) {
  phone::objc_setAssociatedObject(object, kInsideSwizzleKey, phone::Value(true),
                                  phone::OBJC_ASSOCIATION_COPY);
}

void vt_reset_inside_swizzle(const phone::Object* object) {
  phone::objc_setAssociatedObject(object, kInsideSwizzleKey, phone::Value(), phone::OBJC_ASSOCIATION_COPY);
}

bool vt_swizzle_selector(phone::Class* cls, phone::SEL sel) {
  return vt_swizzle_guarded<void()>(cls, sel, [](phone::Object*) {});
}

}  // namespace vistrel
