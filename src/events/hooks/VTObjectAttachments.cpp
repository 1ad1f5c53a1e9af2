/*
 * Stores SDK values directly on interface objects as associated objects, so they are released
 * together with their owner and need no table or cleanup. The public accessors come in pairs that
 * share a key and go through get and put, which tolerate a null owner. Typed readers check the
 * stored kind and fall back to null or 0.
 */
#include "src/events/hooks/VTObjectAttachments.h"

#include "platform/runtime/AssociatedObjects.h"

namespace vistrel::attachments {

namespace {

// A getter and its setter must use the same key, and two attachments under one key would overwrite
// each other.
constexpr char kVistrelId[] = "__vistrel_id_key__";
constexpr char kCachedColor[] = "__vistrel_cached_color";
constexpr char kCachedShapeLayer[] = "__vistrel_cached_shape_layer";
constexpr char kCachedImage[] = "__vistrel_cached_CGImage_represenation_key";
constexpr char kCachedHeight[] = "__vistrel_cached_height_key";
constexpr char kCachedWidth[] = "__vistrel_cached_width_key";
constexpr char kWireframeType[] = "__vistrel_wireframe_type_key";
constexpr char kHash[] = "__vistrel_hash_key";
constexpr char kImage[] = "__vistrel_image_key";
constexpr char kRenderingMethod[] = "__vistrel_cached_layer_rendering_method";

// Both policies keep a strong reference to the value; they differ in that the plain one is atomic
// and the other is not.
constexpr auto kRetain = phone::OBJC_ASSOCIATION_RETAIN;
constexpr auto kRetainNonatomic = phone::OBJC_ASSOCIATION_RETAIN_NONATOMIC;

phone::Value get(const phone::Object* o, const char* key) {
  return o ? phone::objc_getAssociatedObject(o, key) : phone::Value();
}

// Writing to a null object is silently dropped, matching get, which reads an empty value from one.
void put(const phone::Object* o, const char* key, phone::Value v, phone::AssociationPolicy policy) {
  if (o) phone::objc_setAssociatedObject(o, key, std::move(v), policy);
}

phone::ObjectRef object(const phone::Object* o, const char* key) {
  phone::Value v = get(o, key);
  // A value of another kind reads as null instead of being converted.
  return v.isObject() ? v.object() : nullptr;
}

std::int64_t integer(const phone::Object* o, const char* key) {
  phone::Value v = get(o, key);
  // A stored 0 and a missing value look the same to callers, so 0 cannot serve as proof that
  // something was cached.
  return v.isNumber() ? v.integerValue() : 0;
}

}  // namespace

phone::Value vistrelId(const phone::Object* c) {
  // Returned as stored, whatever its type, since the host chooses the identifier.
  return get(c, kVistrelId);
}
void setVistrelId(const phone::Object* c, phone::Value v) {
  put(c, kVistrelId, std::move(v), kRetainNonatomic);
}

phone::ObjectRef vtCachedColor(const phone::Object* o) {
  return object(o, kCachedColor);
}
void setVtCachedColor(const phone::Object* o, const phone::ObjectRef& v) {
  put(o, kCachedColor, v, kRetainNonatomic);
}
phone::ObjectRef vtCachedShapeLayer(const phone::Object* o) {
  return object(o, kCachedShapeLayer);
}
void setVtCachedShapeLayer(const phone::Object* o, const phone::ObjectRef& v) {
  put(o, kCachedShapeLayer, v, kRetainNonatomic);
}
phone::ObjectRef vtCachedCGImageRepresentation(const phone::Object* o) {
  return object(o, kCachedImage);
}
void setVtCachedCGImageRepresentation(const phone::Object* o, const phone::ObjectRef& v) {
  // Uses the atomic policy, as the cached height does; the other attachments use the nonatomic
  // one.
  put(o, kCachedImage, v, kRetain);
}
std::int64_t vtCachedHeight(const phone::Object* o) {
  return integer(o, kCachedHeight);
}
void setVtCachedHeight(const phone::Object* o, std::int64_t v) {
  put(o, kCachedHeight, v, kRetain);
}
std::int64_t vtCachedWidth(const phone::Object* o) {
  return integer(o, kCachedWidth);
}
void setVtCachedWidth(const phone::Object* o, std::int64_t v) {
  put(o, kCachedWidth, v, kRetainNonatomic);
}
std::int64_t vtWireframeType(const phone::Object* o) {
  return integer(o, kWireframeType);
}
void setVtWireframeType(const phone::Object* o, std::int64_t v) {
  put(o, kWireframeType, v, kRetainNonatomic);
}
std::uint64_t vtHash(const phone::Object* o) {
  // The cast undoes the one in setVtHash: a hash with all 64 bits set is stored as -1 and comes
  // back with all bits set.
  return static_cast<std::uint64_t>(integer(o, kHash));
}
void setVtHash(const phone::Object* o, std::uint64_t v) {
  // Stored as a signed number of the same bits: the full unsigned range survives the round trip.
  put(o, kHash, static_cast<std::int64_t>(v), kRetainNonatomic);
}
phone::ObjectRef vtImage(const phone::Object* o) {
  return object(o, kImage);
}
void setVtImage(const phone::Object* o, const phone::ObjectRef& v) {
  put(o, kImage, v, kRetainNonatomic);
}
std::uint64_t vtCachedLayerRenderingMethod(const phone::Object* o) {
  return static_cast<std::uint64_t>(integer(o, kRenderingMethod));
}
void setVtCachedLayerRenderingMethod(const phone::Object* o, std::uint64_t v) {
  // Takes the same signed detour as the hash, so large values also return unchanged.
  put(o, kRenderingMethod, static_cast<std::int64_t>(v), kRetainNonatomic);
}

}  // namespace vistrel::attachments
