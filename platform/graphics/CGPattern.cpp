/*
 * Holds a tile's geometry and draw callback, and renders the tile to a cairo surface on demand,
 * one per scale. cellSurface draws under the mutex when a scale has no stored cell and keeps the
 * result in cells_. The pattern owns these surfaces until it is destroyed, so callers only borrow
 * them.
 */
#include "platform/graphics/CGPattern.h"

#include <cmath>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CairoSupport.h"

namespace phone {

CGPatternRef CGPattern::create(const Rect& bounds, const AffineTransform& matrix, double xStep, double yStep,
                               Tiling tiling, bool isColored, DrawFunction draw) {
  std::shared_ptr<CGPattern> p(new CGPattern());
  p->bounds_ = bounds;
  p->matrix_ = matrix;
  p->xStep_ = xStep;
  p->yStep_ = yStep;
  p->tiling_ = tiling;
  p->colored_ = isColored;
  p->draw_ = std::move(draw);
  return p;
}

CGPattern::~CGPattern() {
  for (auto& [scale, s] : cells_) cairo_surface_destroy(s);
}

_cairo_surface* CGPattern::cellSurface(double scale) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = cells_.find(scale);
  if (it != cells_.end()) return it->second;
  double w = std::fabs(xStep_) * scale, h = std::fabs(yStep_) * scale;
  // A step of 20 at scale 2 makes a 40-pixel cell. The negated test also turns away NaN, and a
  // null result is not stored, so the next call checks again.
  if (!(w >= 1 && h >= 1 && w < 8192 && h < 8192)) return nullptr;
  std::size_t pw = static_cast<std::size_t>(std::lround(w)), ph = static_cast<std::size_t>(std::lround(h));
  auto ctx = CGContext::createBitmap(pw, ph, scale, false);
  if (!ctx) return nullptr;
  // Puts the corner of bounds_ at the cell's origin.
  ctx->translateCTM(-bounds_.minX(), -bounds_.minY());
  ctx->clipToRect(bounds_);
  if (draw_) draw_(*ctx);
  // Keep our own surface copy so the cell outlives the drawing context.
  cairo_surface_t* cell =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pw), static_cast<int>(ph));
  cairo_t* cr = cairo_create(cell);
  // src borrows the context's pixels, so it is destroyed while ctx is still alive.
  cairo_surface_t* src =
      cairo_image_surface_create_for_data(ctx->data(), CAIRO_FORMAT_ARGB32, static_cast<int>(pw),
                                          static_cast<int>(ph), static_cast<int>(ctx->bytesPerRow()));
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(src);
  cairo_surface_flush(cell);
  cells_[scale] = cell;
  return cell;
}

}  // namespace phone
