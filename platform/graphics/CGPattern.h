#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/Geometry.h"

struct _cairo_surface;  // NOLINT(bugprone-reserved-identifier): the drawing library's own struct tag

namespace phone {

class CGContext;
class CGPattern;
using CGPatternRef = std::shared_ptr<const CGPattern>;

// A tiling pattern. The cell is drawn once per device scale and then repeated; an uncoloured
// pattern's cell gives only coverage, the colour comes with each fill (CGContext::setFillPattern).
// Cells are placed in the context's base space (points, before any CTM change), moved by `matrix`.
class CGPattern {
 public:
  enum class Tiling { NoDistortion, ConstantSpacingMinimalDistortion, ConstantSpacing };
  using DrawFunction = std::function<void(CGContext&)>;

  static CGPatternRef create(const Rect& bounds, const AffineTransform& matrix, double xStep, double yStep,
                             Tiling tiling, bool isColored, DrawFunction draw);
  ~CGPattern();

  const Rect& bounds() const { return bounds_; }
  const AffineTransform& matrix() const { return matrix_; }
  double xStep() const { return xStep_; }
  double yStep() const { return yStep_; }
  Tiling tiling() const { return tiling_; }
  bool isColored() const { return colored_; }

  // Platform drawing only: the cell rendered at `scale` pixels per point (cached, shared, do not
  // destroy). Null for a degenerate step.
  _cairo_surface* cellSurface(double scale) const;

 private:
  CGPattern() = default;
  Rect bounds_;
  AffineTransform matrix_;
  double xStep_ = 0, yStep_ = 0;
  Tiling tiling_ = Tiling::ConstantSpacing;
  bool colored_ = false;
  DrawFunction draw_;
  mutable std::mutex mutex_;
  mutable std::map<double, _cairo_surface*> cells_;
};

}  // namespace phone
