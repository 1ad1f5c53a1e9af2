/*
 * Draws paths, rectangles and images into a 32-bit bitmap through cairo. The state is split in
 * two: cairo holds the CTM, clip, path and line settings, while state_ holds colours, pattern,
 * alpha, blend mode and interpolation, which are handed to cairo only when something is painted.
 * Path painting ends in fillCurrent() or strokeCurrent(), and the rectangle and ellipse calls
 * reach them with the caller's path set aside. Saving and restoring must therefore move both
 * halves together.
 */
#include "platform/graphics/CGContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics/CGImageScaleCache.h"
#include "platform/graphics/CairoSupport.h"

namespace phone {

using cairo_support::toCairo;

namespace {

// Runs `f` with the current path kept aside, for the rectangle operations that leave it alone.
template <class F>
void keepingPath(cairo_t* cr, F f) {
  // The copy is in user space and is mapped through the CTM again when appended, so `f` must leave
  // the CTM as it found it. If the copy fails, the caller's path is lost and the current path ends
  // up empty.
  cairo_path_t* saved = cairo_copy_path(cr);
  cairo_new_path(cr);
  f();
  // Drops whatever `f` left behind, so that it does not mix with the restored path.
  cairo_new_path(cr);
  if (saved->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, saved);
  cairo_path_destroy(saved);
}

// Standardizing gives all rectangles the same direction. clipToRects() relies on this: under the
// winding rule, overlapping rectangles of opposite direction would cancel out instead of joining.
void rectPath(cairo_t* cr, const Rect& r) {
  Rect s = r.standardized();
  cairo_rectangle(cr, s.minX(), s.minY(), s.width(), s.height());
}

bool finite(double x, double y) {
  return std::isfinite(x) && std::isfinite(y);
}

// Gate for the rectangle calls: null, infinite and NaN rectangles are turned away before cairo
// sees them.
bool usable(const Rect& r) {
  return !r.isNull() && std::isfinite(r.origin.x) && std::isfinite(r.origin.y) &&
         std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

}  // namespace

CGContextRef CGContext::createBitmap(std::size_t pixelWidth, std::size_t pixelHeight, double scale,
                                     bool opaque) {
  // Sides run from 1 to 32768 pixels. Writing the test as !(scale > 0) also rejects NaN, which a
  // plain scale <= 0 would let through.
  if (pixelWidth == 0 || pixelHeight == 0 || pixelWidth > 1 << 15 || pixelHeight > 1 << 15 || !(scale > 0) ||
      !std::isfinite(scale)) {
    return nullptr;
  }
  CGContextRef ctx(new CGContext());
  ctx->bytesPerRow_ = pixelWidth * 4;
  // Whole 32-bit pixels: opaque black is one word, so the fill vectorises.
  ctx->ownPixels_.assign(pixelWidth * pixelHeight, opaque ? 0xFF000000u : 0u);
  ctx->width_ = pixelWidth;
  ctx->height_ = pixelHeight;
  ctx->scale_ = scale;
  ctx->opaque_ = opaque;
  // The surface points straight into ownPixels_, so that vector must not be resized or reassigned
  // while the context lives. scale_ has to be set by now because init() applies it.
  ctx->init(cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(ctx->ownPixels_.data()), CAIRO_FORMAT_ARGB32,
      static_cast<int>(pixelWidth), static_cast<int>(pixelHeight), static_cast<int>(ctx->bytesPerRow_)));
  // init() reports failure only by leaving cr_ null.
  return ctx->cr_ ? ctx : nullptr;
}

CGContextRef CGContext::createBitmap(void* data, std::size_t pixelWidth, std::size_t pixelHeight,
                                     std::size_t bytesPerRow, bool opaque, double scale) {
  // Cairo needs rows on 4-byte boundaries; padding beyond pixelWidth * 4 is allowed.
  if (!data || pixelWidth == 0 || pixelHeight == 0 || pixelWidth > 1 << 15 || pixelHeight > 1 << 15 ||
      bytesPerRow < pixelWidth * 4 || bytesPerRow % 4 != 0 || !(scale > 0) || !std::isfinite(scale)) {
    return nullptr;
  }
  CGContextRef ctx(new CGContext());
  ctx->scale_ = scale;
  ctx->width_ = pixelWidth;
  ctx->height_ = pixelHeight;
  ctx->bytesPerRow_ = bytesPerRow;
  ctx->opaque_ = opaque;
  ctx->init(cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), CAIRO_FORMAT_ARGB32,
                                                static_cast<int>(pixelWidth), static_cast<int>(pixelHeight),
                                                static_cast<int>(bytesPerRow)));
  return ctx->cr_ ? ctx : nullptr;
}

// Takes ownership of `surface`: it is either kept until the destructor or released here on
// failure, with cr_ left null for createBitmap() to notice.
void CGContext::init(cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  surface_ = surface;
  cr_ = cairo_create(surface);
  // Base scale from points to pixels, beneath every later transform: at scale 2, the point (10, 5)
  // lands on pixel (20, 10).
  cairo_scale(cr_, scale_, scale_);
  // Cairo would start at 2.0. The width is in user space, so 1.0 covers two pixels at scale 2.
  cairo_set_line_width(cr_, 1.0);
  cairo_set_miter_limit(cr_, 10.0);
}

// Runs before the members are destroyed, so the surface is released while ownPixels_ still exists.
CGContext::~CGContext() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

std::uint8_t* CGContext::data() {
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

CGImageRef CGContext::makeImage() {
  return CGImage::createWithPixels(data(), width_, height_, bytesPerRow_, opaque_);
}

// Pushes cairo's state and state_ together. Code that uses cairoContext() directly must balance
// its own cairo_save() calls, or the two stacks drift apart.
void CGContext::saveGState() {
  cairo_save(cr_);
  stack_.push_back(state_);
}

void CGContext::restoreGState() {
  // An unmatched cairo_restore() would leave the cairo context in a lasting error state, so stack_
  // serves as the count of open saves.
  if (stack_.empty()) return;
  cairo_restore(cr_);
  state_ = stack_.back();
  stack_.pop_back();
}

// The new transform applies to coordinates first and the existing CTM after it, so calls nest from
// the outside in.
void CGContext::concatCTM(const AffineTransform& t) {
  cairo_matrix_t m = toCairo(t);
  bool finite = std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
                std::isfinite(t.tx) && std::isfinite(t.ty);
  // A singular transform would put cairo into an error state for good; the phone ignores nothing but
  // draws nothing visible, so keep the context alive and collapse drawing instead.
  if (!finite || cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) {
    // The empty clip belongs to the saved state, so restoreGState() brings drawing back if a save
    // came before. The current path is discarded, and the CTM stays unchanged.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, 0, 0);
    cairo_clip(cr_);
    return;
  }
  // The invertibility test overwrote m with the inverse, so it is converted afresh.
  m = toCairo(t);
  cairo_transform(cr_, &m);
}

void CGContext::translateCTM(double tx, double ty) {
  concatCTM(AffineTransform::makeTranslation(tx, ty));
}
// A zero factor makes the matrix singular and takes the collapsing branch of concatCTM().
void CGContext::scaleCTM(double sx, double sy) {
  concatCTM(AffineTransform::makeScale(sx, sy));
}
void CGContext::rotateCTM(double radians) {
  concatCTM(AffineTransform::makeRotation(radians));
}

AffineTransform CGContext::getCTM() const {
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  return cairo_support::fromCairo(m);
}

AffineTransform CGContext::userSpaceTransform() const {
  // In a fresh context at scale 2 the CTM scales by 2, and the factor 1/2 turns that into the
  // identity.
  return getCTM().concat(AffineTransform::makeScale(1 / scale_, 1 / scale_));
}

void CGContext::setFillColor(const CGColor& c) {
  state_.fill = c;
  // fillCurrent() prefers a pattern whenever one is set, so a plain colour has to remove it.
  state_.pattern.reset();
}
void CGContext::setStrokeColor(const CGColor& c) {
  state_.stroke = c;
}
// The colour matters only for uncoloured patterns. With a null pattern, fills use it as a plain
// colour.
void CGContext::setFillPattern(const CGPatternRef& pattern, const CGColor& color) {
  state_.pattern = pattern;
  state_.fill = color;
}
void CGContext::setLineWidth(double w) {
  // A negative, NaN or infinite width is ignored and the previous one stays.
  if (w >= 0 && std::isfinite(w)) cairo_set_line_width(cr_, w);
}
void CGContext::setLineCap(CGLineCap cap) {
  cairo_set_line_cap(cr_, cap == CGLineCap::Round    ? CAIRO_LINE_CAP_ROUND
                          : cap == CGLineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
}
void CGContext::setLineJoin(CGLineJoin join) {
  cairo_set_line_join(cr_, join == CGLineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                           : join == CGLineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
}
void CGContext::setMiterLimit(double limit) {
  cairo_set_miter_limit(cr_, limit);
}
void CGContext::setLineDash(double phase, const std::vector<double>& lengths) {
  // One negative or NaN length rejects the whole call and keeps the earlier dash. An empty list
  // turns dashing off.
  for (double l : lengths)
    if (!(l >= 0)) return;
  cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) cairo_set_dash(cr_, nullptr, 0, 0);
}
void CGContext::setAlpha(double alpha) {
  // 1.5 becomes 1 and -0.2 becomes 0, while NaN and infinities count as fully opaque.
  state_.alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
}
double CGContext::alpha() const {
  return state_.alpha;
}
void CGContext::setBlendMode(CGBlendMode mode) {
  state_.blend = mode;
}
void CGContext::setShouldAntialias(bool antialias) {
  cairo_set_antialias(cr_, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}
void CGContext::setInterpolationQuality(CGInterpolationQuality q) {
  state_.interpolation = q;
}

// Called before each paint because the blend mode lives in state_; a mode brought back by
// restoreGState() reaches cairo only here.
void CGContext::applyOperator() {
  switch (state_.blend) {
    case CGBlendMode::Normal:
      cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
      break;
    case CGBlendMode::Multiply:
      cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY);
      break;
    case CGBlendMode::Clear:
      cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
      break;
    case CGBlendMode::Copy:
      cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
      break;
    case CGBlendMode::SourceIn:
      cairo_set_operator(cr_, CAIRO_OPERATOR_IN);
      break;
  }
}

void CGContext::beginPath() {
  cairo_new_path(cr_);
}
void CGContext::moveToPoint(double x, double y) {
  cairo_move_to(cr_, x, y);
}
void CGContext::addLineToPoint(double x, double y) {
  if (cairo_has_current_point(cr_)) {
    cairo_line_to(cr_, x, y);
  } else {
    cairo_move_to(cr_, x, y);
  }
}
void CGContext::addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y) {
  if (!finite(cp1x, cp1y) || !finite(cp2x, cp2y) || !finite(x, y)) return;
  // Without a current point the curve starts at its first control point.
  if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, cp1x, cp1y);
  cairo_curve_to(cr_, cp1x, cp1y, cp2x, cp2y, x, y);
}
void CGContext::addQuadCurveToPoint(double cpx, double cpy, double x, double y) {
  if (!finite(cpx, cpy) || !finite(x, y)) return;
  if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, cpx, cpy);
  double cx, cy;
  cairo_get_current_point(cr_, &cx, &cy);
  // Cairo has cubics only; raise the quadratic.
  cairo_curve_to(cr_, cx + 2.0 / 3 * (cpx - cx), cy + 2.0 / 3 * (cpy - cy), x + 2.0 / 3 * (cpx - x),
                 y + 2.0 / 3 * (cpy - y), x, y);
}
void CGContext::addArc(double cx, double cy, double radius, double start, double end, bool clockwise) {
  CGPath p;
  // The temporary path starts at the context's current point, so that addArc() knows where the
  // existing path ends.
  if (cairo_has_current_point(cr_)) {
    double x, y;
    cairo_get_current_point(cr_, &x, &y);
    p.moveToPoint(x, y);
  }
  p.addArc(cx, cy, radius, start, end, clockwise);
  cairo_support::appendPath(cr_, p);
}
void CGContext::addRect(const Rect& r) {
  if (usable(r)) rectPath(cr_, r);
}
void CGContext::addEllipseInRect(const Rect& r) {
  if (!usable(r)) return;
  CGPath p;
  p.addEllipseInRect(r);
  cairo_support::appendPath(cr_, p);
}
void CGContext::addPath(const CGPath& path) {
  cairo_support::appendPath(cr_, path);
}
void CGContext::closePath() {
  cairo_close_path(cr_);
}
bool CGContext::isPathEmpty() const {
  cairo_path_t* p = cairo_copy_path(cr_);
  // A failed copy carries no data and so reads as empty too.
  bool empty = p->num_data == 0;
  cairo_path_destroy(p);
  return empty;
}

// Fills the current path with the colour or the pattern; `preserve` keeps the path for a stroke
// that follows. The fill rule set here stays in cairo, which is why the clip methods set their
// own.
void CGContext::fillCurrent(bool evenOdd, bool preserve) {
  cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  applyOperator();
  if (!state_.pattern) {
    cairo_support::setSourceColor(cr_, state_.fill, state_.alpha);
    preserve ? cairo_fill_preserve(cr_) : cairo_fill(cr_);
    return;
  }
  // The cell is borrowed from the pattern and not released here. Without one nothing is painted,
  // but the path is still consumed as after a normal fill.
  cairo_surface_t* cell = state_.pattern->cellSurface(scale_);
  if (!cell) {
    if (!preserve) cairo_new_path(cr_);
    return;
  }
  int cw = cairo_image_surface_get_width(cell), ch = cairo_image_surface_get_height(cell);
  // Colour and alpha are baked into a private tile, since cairo_fill() takes no alpha and the
  // pattern's cell must stay unchanged for other fills.
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cw, ch);
  cairo_t* tcr = cairo_create(tile);
  if (state_.pattern->isColored()) {
    cairo_set_source_surface(tcr, cell, 0, 0);
    cairo_paint_with_alpha(tcr, state_.alpha);
  } else {
    // The cell is coverage only: paint the fill colour through it.
    cairo_support::setSourceColor(tcr, state_.fill, state_.alpha);
    cairo_mask_surface(tcr, cell, 0, 0);
  }
  cairo_destroy(tcr);
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
  const Rect& b = state_.pattern->bounds();
  // Cell pixels per pattern unit. With a step of 8 and a cell 16 pixels wide, sx is 2; at scale 2,
  // with an identity matrix and bounds at 0, device x 20 becomes 10 points, then cell pixel 20,
  // which repeats as pixel 4.
  double sx = cw / std::fabs(state_.pattern->xStep()), sy = ch / std::fabs(state_.pattern->yStep());
  // Device pixels -> base points -> pattern space -> cell pixels.
  AffineTransform m = AffineTransform::makeScale(1 / scale_, 1 / scale_)
                          .concat(state_.pattern->matrix().inverted())
                          .concat(AffineTransform::makeTranslation(-b.minX(), -b.minY()))
                          .concat(AffineTransform::makeScale(sx, sy));
  cairo_matrix_t cm = toCairo(m);
  cairo_pattern_set_matrix(pat, &cm);
  cairo_save(cr_);
  // The pattern matrix starts from device pixels, so user space must equal device space when the
  // source is set. The path is already stored in device space and does not move.
  cairo_identity_matrix(cr_);
  cairo_set_source(cr_, pat);
  cairo_fill_preserve(cr_);
  cairo_restore(cr_);
  if (!preserve) cairo_new_path(cr_);
  cairo_pattern_destroy(pat);
  cairo_surface_destroy(tile);
}

void CGContext::strokeCurrent(bool preserve) {
  applyOperator();
  cairo_support::setSourceColor(cr_, state_.stroke, state_.alpha);
  // Width, cap, join and dash are already in cairo; only the operator and colour have to be
  // supplied.
  preserve ? cairo_stroke_preserve(cr_) : cairo_stroke(cr_);
}

void CGContext::fillPath() {
  fillCurrent(false, false);
}
void CGContext::eoFillPath() {
  fillCurrent(true, false);
}
void CGContext::strokePath() {
  strokeCurrent(false);
}
void CGContext::drawPath(CGPathDrawingMode mode) {
  switch (mode) {
    case CGPathDrawingMode::Fill:
      fillCurrent(false, false);
      break;
    case CGPathDrawingMode::EOFill:
      fillCurrent(true, false);
      break;
    case CGPathDrawingMode::Stroke:
      strokeCurrent(false);
      break;
    case CGPathDrawingMode::FillStroke:
      // The fill keeps the path so the stroke can reuse it; the stroke comes second to lie on top,
      // and consumes it.
      fillCurrent(false, true);
      strokeCurrent(false);
      break;
    case CGPathDrawingMode::EOFillStroke:
      fillCurrent(true, true);
      strokeCurrent(false);
      break;
  }
}

void CGContext::fillRect(const Rect& r) {
  if (!usable(r)) return;
  keepingPath(cr_, [&] {
    rectPath(cr_, r);
    fillCurrent(false, false);
  });
}
void CGContext::strokeRect(const Rect& r) {
  if (!usable(r)) return;
  keepingPath(cr_, [&] {
    rectPath(cr_, r);
    strokeCurrent(false);
  });
}
void CGContext::strokeRectWithWidth(const Rect& r, double width) {
  // Only the line width changes, so cairo's own save is enough and state_ is not pushed.
  cairo_save(cr_);
  setLineWidth(width);
  strokeRect(r);
  cairo_restore(cr_);
}
void CGContext::fillEllipseInRect(const Rect& r) {
  if (!usable(r)) return;
  keepingPath(cr_, [&] {
    addEllipseInRect(r);
    fillCurrent(false, false);
  });
}
void CGContext::strokeEllipseInRect(const Rect& r) {
  if (!usable(r)) return;
  keepingPath(cr_, [&] {
    addEllipseInRect(r);
    strokeCurrent(false);
  });
}
void CGContext::clearRect(const Rect& r) {
  if (!usable(r)) return;
  keepingPath(cr_, [&] {
    // Keeps the temporary source and operator from leaking out. The context's alpha and blend mode
    // play no part in clearing, but the clip still applies.
    cairo_save(cr_);
    rectPath(cr_, r);
    if (opaque_) {
      cairo_set_source_rgba(cr_, 0, 0, 0, 1);
      cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    } else {
      cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    }
    cairo_fill(cr_);
    cairo_restore(cr_);
  });
}

void CGContext::clip() {
  // An earlier even-odd fill may have left its rule set in cairo.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr_);
}
void CGContext::eoClip() {
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr_);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}
void CGContext::clipToRect(const Rect& r) {
  clipToRects({r});
}
// Clips to the union of the rectangles, added as one path; clipping to them one by one would leave
// only their intersection. With no usable rectangle the path is empty and everything is clipped
// away.
void CGContext::clipToRects(const std::vector<Rect>& rects) {
  keepingPath(cr_, [&] {
    for (const Rect& r : rects)
      if (usable(r)) rectPath(cr_, r);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
  });
}
Rect CGContext::getClipBoundingBox() const {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
  // Cairo reports an empty clip as a box without area.
  if (x1 <= x0 || y1 <= y0) return Rect::null();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

// Paints through a pattern that maps `rect` onto the image's pixels, first swapping in a smaller
// cached copy where one fits.
void CGContext::drawImage(const Rect& rect, const CGImage& imageArg) {
  if (!usable(rect) || rect.isEmpty()) return;
  Rect r = rect.standardized();
  const CGImage* source = &imageArg;
  // Holds the cached copy until the end of the method, since the cairo surface below points at its
  // pixels.
  CGImageRef shrunk;
  const CGInterpolationQuality q = state_.interpolation;
  if (scaleCache_ && q != CGInterpolationQuality::None && q != CGInterpolationQuality::High) {
    // Upright only: the copy is made for the pixel size the rect covers.
    const AffineTransform t = getCTM();
    if (t.b == 0 && t.c == 0) {
      const double w = std::abs(r.width() * t.a), h = std::abs(r.height() * t.d);
      // Both sides must shrink to half or less. A 200-pixel side drawn 40 points wide at scale 2
      // covers 80 pixels, and 160 <= 200 qualifies; at 60 points it covers 120, and 240 does not.
      if (w >= 1 && h >= 1 && w * 2 <= static_cast<double>(imageArg.width()) &&
          h * 2 <= static_cast<double>(imageArg.height())) {
        shrunk = scaleCache_->scaled(imageArg, static_cast<std::size_t>(std::lround(w)),
                                     static_cast<std::size_t>(std::lround(h)));
        // When the cache gives nothing, the full image is drawn instead.
        if (shrunk) source = shrunk.get();
      }
    }
  }
  const CGImage& image = *source;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(image.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(image.width()),
      static_cast<int>(image.height()), static_cast<int>(image.bytesPerRow()));
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(s);
  // Maps user space to image pixels, using the size of the image actually drawn. For a rect at x
  // 10, 40 wide, and an 80-pixel image, x 30 becomes 20 and then pixel 40.
  AffineTransform m =
      AffineTransform::makeTranslation(-r.minX(), -r.minY())
          .concat(AffineTransform::makeScale(image.width() / r.width(), image.height() / r.height()));
  cairo_matrix_t cm = toCairo(m);
  cairo_pattern_set_matrix(pat, &cm);
  // Repeats the edge pixels outwards, so filtering at the border does not blend in transparency.
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pat, state_.interpolation == CGInterpolationQuality::None   ? CAIRO_FILTER_NEAREST
                                : state_.interpolation == CGInterpolationQuality::High ? CAIRO_FILTER_BEST
                                                                                       : CAIRO_FILTER_GOOD);
  keepingPath(cr_, [&] {
    cairo_save(cr_);
    rectPath(cr_, r);
    // The paint has no bounds of its own, and the padded image would cover the whole clip.
    // Clipping also confines SourceIn, which in cairo affects pixels outside the shape.
    cairo_clip(cr_);
    applyOperator();
    cairo_set_source(cr_, pat);
    cairo_paint_with_alpha(cr_, state_.alpha);
    cairo_restore(cr_);
  });
  cairo_pattern_destroy(pat);
  cairo_surface_destroy(s);
}

}  // namespace phone
