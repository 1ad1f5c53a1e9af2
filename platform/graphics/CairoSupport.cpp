/*
 * Translates the platform's paths, transforms and colours into cairo's terms for the drawing code
 * to share.
 */
#include "platform/graphics/CairoSupport.h"

#include <algorithm>
#include <cmath>

namespace phone::cairo_support {

void appendPath(cairo_t* cr, const CGPath& path) {
  using T = CGPath::ElementType;
  for (const CGPath::Element& e : path.elements()) {
    const auto& q = e.points;
    // A non-finite point would put the cairo context into a lasting error state; skip the element.
    int used = e.type == T::AddCurveToPoint ? 3 : e.type == T::AddQuadCurveToPoint ? 2 : 1;
    bool finite = true;
    for (int i = 0; i < used; ++i) finite = finite && std::isfinite(q[i].x) && std::isfinite(q[i].y);
    // A close uses no point, so it goes through whatever its point slots hold.
    if (!finite && e.type != T::CloseSubpath) continue;
    switch (e.type) {
      case T::MoveToPoint:
        cairo_move_to(cr, q[0].x, q[0].y);
        break;
      case T::AddLineToPoint:
        cairo_line_to(cr, q[0].x, q[0].y);
        break;
      case T::AddQuadCurveToPoint: {
        double cx = q[0].x, cy = q[0].y;
        if (cairo_has_current_point(cr)) cairo_get_current_point(cr, &cx, &cy);
        // Cairo has only cubic curves, so the quadratic is raised a degree: each control point
        // lies two thirds of the way from an end to the quadratic's control. From (0,0) through
        // (3,3) to (6,0) they are (2,2) and (4,2). Without a current point the curve starts at the
        // control point.
        cairo_curve_to(cr, cx + 2.0 / 3 * (q[0].x - cx), cy + 2.0 / 3 * (q[0].y - cy),
                       q[1].x + 2.0 / 3 * (q[0].x - q[1].x), q[1].y + 2.0 / 3 * (q[0].y - q[1].y), q[1].x,
                       q[1].y);
        break;
      }
      case T::AddCurveToPoint:
        cairo_curve_to(cr, q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y);
        break;
      case T::CloseSubpath:
        cairo_close_path(cr);
        break;
    }
  }
}

cairo_matrix_t toCairo(const AffineTransform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  return m;
}

AffineTransform fromCairo(const cairo_matrix_t& m) {
  // Cairo's yx is b and its xy is c, the same order toCairo passes them in.
  return AffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void setSourceColor(cairo_t* cr, const CGColor& color, double alpha) {
  auto c = color.rgba();
  auto cl = [](double v) { return std::clamp(v, 0.0, 1.0); };
  // Both alphas are clamped before multiplying, so an `alpha` above 1 can't brighten a translucent
  // colour.
  cairo_set_source_rgba(cr, cl(c[0]), cl(c[1]), cl(c[2]), cl(c[3]) * cl(alpha));
}

}  // namespace phone::cairo_support
