#pragma once

#include "platform/foundation/Geometry.h"

namespace phone {

// A 4 x 4 transform in the phone platform's layout: row vectors, points transform as p * M, so
// translation lives in m41, m42, m43.
struct CATransform3D {
  double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
  double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
  double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
  double m41 = 0, m42 = 0, m43 = 0, m44 = 1;

  bool operator==(const CATransform3D&) const = default;
};

inline const CATransform3D CATransform3DIdentity{};

bool CATransform3DIsIdentity(const CATransform3D& t);
bool CATransform3DEqualToTransform(const CATransform3D& a, const CATransform3D& b);
CATransform3D CATransform3DMakeTranslation(double tx, double ty, double tz);
CATransform3D CATransform3DMakeScale(double sx, double sy, double sz);
// Rotation by `angle` radians about the axis (x, y, z); a zero axis gives the identity.
CATransform3D CATransform3DMakeRotation(double angle, double x, double y, double z);
// a then b: the result maps p to (p * a) * b.
CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b);
// These apply the new step first, then `t` (translate(t, ...) = concat(translation, t)).
CATransform3D CATransform3DTranslate(const CATransform3D& t, double tx, double ty, double tz);
CATransform3D CATransform3DScale(const CATransform3D& t, double sx, double sy, double sz);
CATransform3D CATransform3DRotate(const CATransform3D& t, double angle, double x, double y, double z);
// A singular transform is returned unchanged.
CATransform3D CATransform3DInvert(const CATransform3D& t);
CATransform3D CATransform3DMakeAffineTransform(const AffineTransform& t);
bool CATransform3DIsAffine(const CATransform3D& t);
AffineTransform CATransform3DGetAffineTransform(const CATransform3D& t);

// p * t with the perspective divide.
Point CATransform3DApplyToPoint(const CATransform3D& t, const Point& p);

}  // namespace phone
