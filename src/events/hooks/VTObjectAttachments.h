#pragma once

#include <cstdint>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace vistrel {

// Values the SDK keeps on interface objects for itself (associated objects under constant keys).
// A missing attachment reads as null, or as 0 for the integer accessors.
namespace attachments {

// An identifier the host may put on a view controller; the SDK does not read it.
phone::Value vistrelId(const phone::Object* controller);
void setVistrelId(const phone::Object* controller, phone::Value value);

phone::ObjectRef vtCachedColor(const phone::Object* o);
void setVtCachedColor(const phone::Object* o, const phone::ObjectRef& color);
phone::ObjectRef vtCachedShapeLayer(const phone::Object* o);
void setVtCachedShapeLayer(const phone::Object* o, const phone::ObjectRef& layer);
phone::ObjectRef vtCachedCGImageRepresentation(const phone::Object* o);
void setVtCachedCGImageRepresentation(const phone::Object* o, const phone::ObjectRef& image);
std::int64_t vtCachedHeight(const phone::Object* o);
void setVtCachedHeight(const phone::Object* o, std::int64_t height);
std::int64_t vtCachedWidth(const phone::Object* o);
void setVtCachedWidth(const phone::Object* o, std::int64_t width);
std::int64_t vtWireframeType(const phone::Object* o);
void setVtWireframeType(const phone::Object* o, std::int64_t type);
std::uint64_t vtHash(const phone::Object* o);
void setVtHash(const phone::Object* o, std::uint64_t hash);
phone::ObjectRef vtImage(const phone::Object* o);
void setVtImage(const phone::Object* o, const phone::ObjectRef& image);
std::uint64_t vtCachedLayerRenderingMethod(const phone::Object* o);
void setVtCachedLayerRenderingMethod(const phone::Object* o, std::uint64_t method);

}  // namespace attachments
}  // namespace vistrel
