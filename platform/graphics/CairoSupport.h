#pragma once

// Cairo glue shared by the drawing files of the platform. Never included by SDK code: the SDK sees
// only the platform's own drawing types.

#include <cairo.h>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGPath.h"

namespace phone::cairo_support {

void appendPath(cairo_t* cr, const CGPath& path);
cairo_matrix_t toCairo(const AffineTransform& t);
AffineTransform fromCairo(const cairo_matrix_t& m);
// Sets a solid source, components clamped to 0...1, alpha multiplied by `alpha`.
void setSourceColor(cairo_t* cr, const CGColor& color, double alpha = 1.0);

}  // namespace phone::cairo_support
