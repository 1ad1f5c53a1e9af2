/*
 * Boxes geometry or a non-retained reference in one variant, whose active alternative is the box's
 * kind. The factories set that alternative once and no setter changes it later, so a box's hash
 * stays stable while it serves as a dictionary key. Reading, comparing, hashing and printing all
 * branch on the kind. The free functions at the end carry boxes in and out of Values, checking the
 * kind before they read.
 */
#include "platform/runtime/NSValue.h"

#include <cstdio>
#include <functional>

namespace phone {

namespace {
std::size_t mix(std::size_t h, double d) {
  // Order matters: a Point starts from variant index 0 and ends as hash(x) * 31 + hash(y), so
  // swapped coordinates normally hash differently.
  return h * 31 + std::hash<double>()(d);
}
}  // namespace

#define VT_NSVALUE_FACTORY(Fn, Type)      \
  NSValueRef NSValue::Fn(Type value) {    \
    auto n = std::make_shared<NSValue>(); \
    n->v_ = value;                        \
    return n;                             \
  }
VT_NSVALUE_FACTORY(valueWithCGPoint, Point)
VT_NSVALUE_FACTORY(valueWithCGSize, Size)
VT_NSVALUE_FACTORY(valueWithCGRect, Rect)
VT_NSVALUE_FACTORY(valueWithCGAffineTransform, AffineTransform)
VT_NSVALUE_FACTORY(valueWithUIEdgeInsets, EdgeInsets)
#undef VT_NSVALUE_FACTORY

NSValueRef NSValue::valueWithNonretainedObject(const ObjectRef& object) {
  auto n = std::make_shared<NSValue>();
  // The raw address is kept beside the weak pointer because equality and hashing must still work
  // once the object is gone and lock() gives null.
  n->v_ = Nonretained{object, object.get()};
  return n;
}

Point NSValue::CGPointValue() const {
  auto* p = std::get_if<Point>(&v_);
  return p ? *p : Point{};
}
Size NSValue::CGSizeValue() const {
  auto* p = std::get_if<Size>(&v_);
  return p ? *p : Size{};
}
Rect NSValue::CGRectValue() const {
  auto* p = std::get_if<Rect>(&v_);
  return p ? *p : Rect{};
}
AffineTransform NSValue::CGAffineTransformValue() const {
  auto* p = std::get_if<AffineTransform>(&v_);
  return p ? *p : AffineTransform{};
}
EdgeInsets NSValue::UIEdgeInsetsValue() const {
  auto* p = std::get_if<EdgeInsets>(&v_);
  return p ? *p : EdgeInsets{};
}
ObjectRef NSValue::nonretainedObjectValue() const {
  auto* p = std::get_if<Nonretained>(&v_);
  return p ? p->weak.lock() : nullptr;
}
const Object* NSValue::nonretainedIdentity() const {
  auto* p = std::get_if<Nonretained>(&v_);
  return p ? p->identity : nullptr;
}

bool NSValue::isEqual(const Object& other) const {
  auto* o = dynamic_cast<const NSValue*>(&other);
  // Past this check both variants hold the same alternative, so the std::get calls below cannot
  // throw.
  if (!o || o->v_.index() != v_.index()) return false;
  if (auto* n = std::get_if<Nonretained>(&v_)) return n->identity == std::get<Nonretained>(o->v_).identity;
  return std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // Nonretained was answered above; this branch exists because the lambda must compile for
        // it too, and it has no operator==.
        if constexpr (std::is_same_v<T, Nonretained>)
          return false;
        else
          return a == std::get<T>(o->v_);
      },
      v_);
}

std::size_t NSValue::hash() const {
  std::size_t h = v_.index();
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Nonretained>) {
          // The address replaces the kind index, matching isEqual, which compares identity alone.
          h = reinterpret_cast<std::size_t>(a.identity);
        } else if constexpr (std::is_same_v<T, Point>) {
          h = mix(mix(h, a.x), a.y);
        } else if constexpr (std::is_same_v<T, Size>) {
          h = mix(mix(h, a.width), a.height);
        } else if constexpr (std::is_same_v<T, Rect>) {
          // Rectangles with the same standardized form get the same hash, however their origin and
          // size were given.
          Rect s = a.standardized();
          h = mix(mix(mix(mix(h, s.origin.x), s.origin.y), s.size.width), s.size.height);
        } else if constexpr (std::is_same_v<T, AffineTransform>) {
          h = mix(mix(mix(mix(mix(mix(h, a.a), a.b), a.c), a.d), a.tx), a.ty);
        } else {
          h = mix(mix(mix(mix(h, a.top), a.left), a.bottom), a.right);
        }
      },
      v_);
  return h;
}

std::string NSValue::description() const {
  // %g prints at most 13 characters, so even a rectangle's four numbers with their braces fit
  // easily.
  char buf[160];
  if (auto* r = std::get_if<Rect>(&v_)) {
    std::snprintf(buf, sizeof buf, "NSRect: {{%g, %g}, {%g, %g}}", r->origin.x, r->origin.y, r->size.width,
                  r->size.height);
  } else if (auto* p = std::get_if<Point>(&v_)) {
    std::snprintf(buf, sizeof buf, "NSPoint: {%g, %g}", p->x, p->y);
  } else if (auto* s = std::get_if<Size>(&v_)) {
    std::snprintf(buf, sizeof buf, "NSSize: {%g, %g}", s->width, s->height);
  } else if (auto* n = std::get_if<Nonretained>(&v_)) {
    std::snprintf(buf, sizeof buf, "<%p>", static_cast<const void*>(n->identity));
  } else {
    // Transforms and edge insets have no text of their own here.
    return Object::description();
  }
  return buf;
}

Value valueWithRect(const Rect& r) {
  return Value(NSValue::valueWithCGRect(r));
}
Value valueWithPoint(const Point& p) {
  return Value(NSValue::valueWithCGPoint(p));
}
std::optional<Rect> rectFromValue(const Value& v) {
  auto n = v.objectAs<NSValue>();
  // The kind is tested first because CGRectValue gives a zero rectangle for other kinds, which
  // would look like a real result.
  if (!n || !n->holdsRect()) return std::nullopt;
  return n->CGRectValue();
}
std::optional<Point> pointFromValue(const Value& v) {
  auto n = v.objectAs<NSValue>();
  if (!n || !n->holdsPoint()) return std::nullopt;
  return n->CGPointValue();
}

}  // namespace phone
