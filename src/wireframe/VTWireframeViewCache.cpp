/*
 * Keeps one cache object per view as an associated object, so a lookup needs no separate table and
 * repeated calls get the same instance.
 */
#include "src/wireframe/VTWireframeViewCache.h"

#include "platform/runtime/AssociatedObjects.h"

namespace vistrel {

namespace {
// Reading and attaching must use this same key, or of() would make a new cache at each call.
const char kCacheKey[] = "__vistrel_wireframe_cache__";
}

std::shared_ptr<VTWireframeViewCache> VTWireframeViewCache::existing(const phone::Object& view) {
  return phone::objc_getAssociatedObject(&view, kCacheKey).objectAs<VTWireframeViewCache>();
}

std::shared_ptr<VTWireframeViewCache> VTWireframeViewCache::of(const phone::Object& view) {
  if (auto cache = existing(view)) return cache;
  auto cache = std::make_shared<VTWireframeViewCache>();
  phone::objc_setAssociatedObject(&view, kCacheKey, phone::Value(cache),
                                  phone::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  return cache;
}

}  // namespace vistrel
