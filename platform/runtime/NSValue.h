#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "platform/foundation/Geometry.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class NSValue;
using NSValueRef = std::shared_ptr<NSValue>;

// A boxed non-object value: geometry carried in notifications, change dictionaries and attachments,
// or a reference to an object that does not keep it alive. Equal when of the same kind and content;
// non-retained references are equal when they refer to the same object, so they serve as dictionary
// keys for objects that must not be retained.
class NSValue : public Object {
  VT_RUNTIME_CLASS(NSValue, Object)
 public:
  static NSValueRef valueWithCGPoint(Point p);
  static NSValueRef valueWithCGSize(Size s);
  static NSValueRef valueWithCGRect(Rect r);
  static NSValueRef valueWithCGAffineTransform(AffineTransform t);
  static NSValueRef valueWithUIEdgeInsets(EdgeInsets e);
  static NSValueRef valueWithNonretainedObject(const ObjectRef& object);

  // Zero values when the box holds another kind.
  Point CGPointValue() const;
  Size CGSizeValue() const;
  Rect CGRectValue() const;
  AffineTransform CGAffineTransformValue() const;
  EdgeInsets UIEdgeInsetsValue() const;
  // The object while it lives; null afterwards.
  ObjectRef nonretainedObjectValue() const;
  const Object* nonretainedIdentity() const;

  bool holdsRect() const { return std::holds_alternative<Rect>(v_); }
  bool holdsPoint() const { return std::holds_alternative<Point>(v_); }

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

 private:
  struct Nonretained {
    std::weak_ptr<Object> weak;
    const Object* identity = nullptr;
  };
  std::variant<Point, Size, Rect, AffineTransform, EdgeInsets, Nonretained> v_;
};

// Boxing helpers for Values.
Value valueWithRect(const Rect& r);
Value valueWithPoint(const Point& p);
// The rectangle / point in a Value holding an NSValue of that kind.
std::optional<Rect> rectFromValue(const Value& v);
std::optional<Point> pointFromValue(const Value& v);

}  // namespace phone
