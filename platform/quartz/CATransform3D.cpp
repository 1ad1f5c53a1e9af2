/*
 * Builds, combines, inverts and applies 4 x 4 transforms for row vectors. The arithmetic in concat
 * and invert runs on plain arrays that load and store copy from and to the struct, and translate,
 * scale and rotate are a concat with a freshly made matrix. The affine functions convert to and
 * from the six values used for 2D drawing. The functions keep no state and leave their arguments
 * unchanged.
 */
#include "platform/quartz/CATransform3D.h"

#include <cmath>

namespace phone {

namespace {
using M = double[4][4];
// Walks the sixteen doubles from m11 on, so the struct's fields must stay in row order with
// nothing between them.
void load(const CATransform3D& t, M m) {
  const double* p = &t.m11;
  for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = p[i];
}
CATransform3D store(const M m) {
  CATransform3D t;
  double* p = &t.m11;
  for (int i = 0; i < 16; ++i) p[i] = m[i / 4][i % 4];
  return t;
}
}  // namespace

bool CATransform3DIsIdentity(const CATransform3D& t) {
  return t == CATransform3DIdentity;
}

bool CATransform3DEqualToTransform(const CATransform3D& a, const CATransform3D& b) {
  return a == b;
}

CATransform3D CATransform3DMakeTranslation(double tx, double ty, double tz) {
  CATransform3D t;
  t.m41 = tx;
  t.m42 = ty;
  t.m43 = tz;
  return t;
}

CATransform3D CATransform3DMakeScale(double sx, double sy, double sz) {
  CATransform3D t;
  t.m11 = sx;
  t.m22 = sy;
  t.m33 = sz;
  return t;
}

CATransform3D CATransform3DMakeRotation(double angle, double x, double y, double z) {
  double len = std::sqrt(x * x + y * y + z * z);
  // A zero axis has no direction and would divide by zero below.
  if (len == 0) return CATransform3DIdentity;
  x /= len;
  y /= len;
  z /= len;
  // A quarter turn about z has c = 0 and s = 1, so m12 = 1 and m21 = -1, and the point (1, 0) goes
  // to (0, 1).
  double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  CATransform3D t;
  t.m11 = x * x * k + c;
  t.m12 = x * y * k + z * s;
  t.m13 = x * z * k - y * s;
  t.m21 = y * x * k - z * s;
  t.m22 = y * y * k + c;
  t.m23 = y * z * k + x * s;
  t.m31 = z * x * k + y * s;
  t.m32 = z * y * k - x * s;
  t.m33 = z * z * k + c;
  return t;
}

// Order matters: scaling by 2 and then moving by 10 takes x = 1 to 12, the reverse order takes it
// to 22.
CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b) {
  double A[4][4], B[4][4], R[4][4];
  load(a, A);
  load(b, B);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += A[i][k] * B[k][j];
      R[i][j] = s;
    }
  return store(R);
}

// The new step goes on the left, so it acts in the space before `t`: with `t` a scale by 2, a move
// by 10 shifts the result by 20.
CATransform3D CATransform3DTranslate(const CATransform3D& t, double tx, double ty, double tz) {
  return CATransform3DConcat(CATransform3DMakeTranslation(tx, ty, tz), t);
}

CATransform3D CATransform3DScale(const CATransform3D& t, double sx, double sy, double sz) {
  return CATransform3DConcat(CATransform3DMakeScale(sx, sy, sz), t);
}

CATransform3D CATransform3DRotate(const CATransform3D& t, double angle, double x, double y, double z) {
  return CATransform3DConcat(CATransform3DMakeRotation(angle, x, y, z), t);
}

CATransform3D CATransform3DInvert(const CATransform3D& t) {
  // Gauss-Jordan with partial pivoting.
  double a[4][8];
  double m[4][4];
  load(t, m);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m[i][j] : (j - 4 == i ? 1.0 : 0.0);
  for (int col = 0; col < 4; ++col) {
    // Taking the largest entry at or below the diagonal avoids dividing by zero or by a tiny
    // number while a better row exists.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // The limit is absolute, so a matrix that scales x by 1e-13 counts as singular and comes back
    // as it was. A caller can't tell this from success by the result alone.
    if (std::fabs(a[pivot][col]) < 1e-12) return t;
    if (pivot != col)
      for (int j = 0; j < 8; ++j) std::swap(a[pivot][j], a[col][j]);
    // Saved first, because the loop overwrites a[col][col] with 1 at j = col; `f` below is saved
    // for the same reason.
    double d = a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      double f = a[r][col];
      if (f == 0) continue;
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  double inv[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) inv[i][j] = a[i][j + 4];
  return store(inv);
}

CATransform3D CATransform3DMakeAffineTransform(const AffineTransform& a) {
  CATransform3D t;
  t.m11 = a.a;
  t.m12 = a.b;
  t.m21 = a.c;
  t.m22 = a.d;
  t.m41 = a.tx;
  t.m42 = a.ty;
  return t;
}

// Compares exactly, so a rounding error left in one of these fields makes the answer false.
bool CATransform3DIsAffine(const CATransform3D& t) {
  return t.m13 == 0 && t.m14 == 0 && t.m23 == 0 && t.m24 == 0 && t.m31 == 0 && t.m32 == 0 && t.m33 == 1 &&
         t.m34 == 0 && t.m43 == 0 && t.m44 == 1;
}

// Drops the z and perspective fields without a check; use CATransform3DIsAffine first where that
// matters.
AffineTransform CATransform3DGetAffineTransform(const CATransform3D& t) {
  return AffineTransform{t.m11, t.m12, t.m21, t.m22, t.m41, t.m42};
}

// The point is taken at z = 0, so the third row plays no part and the resulting z is not computed.
Point CATransform3DApplyToPoint(const CATransform3D& t, const Point& p) {
  double x = p.x * t.m11 + p.y * t.m21 + t.m41;
  double y = p.x * t.m12 + p.y * t.m22 + t.m42;
  double w = p.x * t.m14 + p.y * t.m24 + t.m44;
  // With m14 = 0.01 and the rest identity, x = 100 gives w = 2 and lands at 50. A w of 0 has no
  // finite result, and the undivided values are returned.
  if (w != 0 && w != 1) {
    x /= w;
    y /= w;
  }
  return Point{x, y};
}

}  // namespace phone
