#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/CGColor.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGPath.h"
#include "platform/graphics/CGPattern.h"

// The drawing library's own struct tags.
struct _cairo;          // NOLINT(bugprone-reserved-identifier)
struct _cairo_surface;  // NOLINT(bugprone-reserved-identifier)

namespace phone {

enum class CGPathDrawingMode { Fill, EOFill, Stroke, FillStroke, EOFillStroke };
enum class CGLineCap { Butt, Round, Square };
enum class CGLineJoin { Miter, Round, Bevel };
// The blend modes the platform's drawing uses; values as on the phone.
enum class CGBlendMode { Normal = 0, Multiply = 1, Clear = 16, Copy = 17, SourceIn = 18 };
enum class CGInterpolationQuality { Default = 0, None = 1, Low = 2, Medium = 4, High = 3 };

class CGContext;
class CGImageScaleCache;
using CGContextRef = std::shared_ptr<CGContext>;

// A bitmap drawing context. Pixels are BGRA premultiplied (see CGImage). User space is in points with
// the origin at the top left and y growing downwards, like the phone's image contexts; a context made
// at scale s has s pixels per point. State (CTM, clip, colours, line settings, alpha, blend mode) is
// saved and restored with saveGState()/restoreGState(); the current path is not part of the state.
//
// A context is used by one thread at a time.
class CGContext : public std::enable_shared_from_this<CGContext> {
 public:
  // Owns its pixels, which start transparent (or black when opaque).
  static CGContextRef createBitmap(std::size_t pixelWidth, std::size_t pixelHeight, double scale = 1.0,
                                   bool opaque = false);
  // Draws into caller memory of `height * bytesPerRow` bytes that must outlive the context, such as a
  // video pixel buffer. `bytesPerRow` must be a multiple of 4 and at least 4 * width. The pixels are
  // left as they are.
  static CGContextRef createBitmap(void* data, std::size_t pixelWidth, std::size_t pixelHeight,
                                   std::size_t bytesPerRow, bool opaque = false, double scale = 1.0);
  ~CGContext();
  CGContext(const CGContext&) = delete;
  CGContext& operator=(const CGContext&) = delete;

  std::size_t width() const { return width_; }    // pixels
  std::size_t height() const { return height_; }  // pixels
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  double scale() const { return scale_; }
  bool isOpaque() const { return opaque_; }
  Size size() const { return Size{width_ / scale_, height_ / scale_}; }  // points
  // The pixels; drawing is flushed first.
  std::uint8_t* data();
  // A copy of the pixels as it is now.
  CGImageRef makeImage();

  void saveGState();
  // Without a matching save, nothing happens.
  void restoreGState();

  void concatCTM(const AffineTransform& t);
  void translateCTM(double tx, double ty);
  void scaleCTM(double sx, double sy);
  void rotateCTM(double radians);
  // User space to device pixels, base scale included.
  AffineTransform getCTM() const;
  // User space to base points (the CTM without the base scale).
  AffineTransform userSpaceTransform() const;

  void setFillColor(const CGColor& c);
  void setStrokeColor(const CGColor& c);
  // An uncoloured pattern painted in `color`; replaced by the next setFillColor.
  void setFillPattern(const CGPatternRef& pattern, const CGColor& color);
  void setLineWidth(double w);
  void setLineCap(CGLineCap cap);
  void setLineJoin(CGLineJoin join);
  void setMiterLimit(double limit);
  void setLineDash(double phase, const std::vector<double>& lengths);
  void setAlpha(double alpha);
  double alpha() const;
  void setBlendMode(CGBlendMode mode);
  void setShouldAntialias(bool antialias);
  void setInterpolationQuality(CGInterpolationQuality q);

  void beginPath();
  void moveToPoint(double x, double y);
  void addLineToPoint(double x, double y);
  void addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
  void addQuadCurveToPoint(double cpx, double cpy, double x, double y);
  void addArc(double cx, double cy, double radius, double startAngle, double endAngle, bool clockwise);
  void addRect(const Rect& r);
  void addEllipseInRect(const Rect& r);
  void addPath(const CGPath& path);
  void closePath();
  bool isPathEmpty() const;

  // Painting consumes the current path.
  void fillPath();
  void eoFillPath();
  void strokePath();
  void drawPath(CGPathDrawingMode mode);
  void fillRect(const Rect& r);
  void strokeRect(const Rect& r);
  void strokeRectWithWidth(const Rect& r, double width);
  void fillEllipseInRect(const Rect& r);
  void strokeEllipseInRect(const Rect& r);
  // Transparent, or opaque black in an opaque context.
  void clearRect(const Rect& r);

  // Intersect the clip with the current path (consumed) or a rectangle.
  void clip();
  void eoClip();
  void clipToRect(const Rect& r);
  void clipToRects(const std::vector<Rect>& rects);
  // In user space; the null rectangle when everything is clipped away.
  Rect getClipBoundingBox() const;

  // Scales the image into `rect`, upright (row 0 at the rect's top), with the context alpha.
  void drawImage(const Rect& rect, const CGImage& image);
  // Images drawn at well under half their size come from `cache` (null: none), shrunk once. The cache
  // must outlive its use here; the caller ends its frames.
  void setImageScaleCache(CGImageScaleCache* cache) { scaleCache_ = cache; }
  CGImageScaleCache* imageScaleCache() const { return scaleCache_; }

  // Platform drawing only (text, layer trees): the underlying cairo context.
  _cairo* cairoContext() const { return cr_; }

 private:
  struct GState {
    CGColor fill;
    CGColor stroke;
    CGPatternRef pattern;
    double alpha = 1.0;
    CGBlendMode blend = CGBlendMode::Normal;
    CGInterpolationQuality interpolation = CGInterpolationQuality::Default;
  };
  CGContext() = default;
  void init(_cairo_surface* surface);
  void applyOperator();
  void fillCurrent(bool evenOdd, bool preserve);
  void strokeCurrent(bool preserve);

  _cairo* cr_ = nullptr;
  _cairo_surface* surface_ = nullptr;
  std::vector<std::uint32_t> ownPixels_;  // native-endian ARGB words = BGRA bytes
  std::size_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
  double scale_ = 1.0;
  bool opaque_ = false;
  GState state_;
  std::vector<GState> stack_;
  CGImageScaleCache* scaleCache_ = nullptr;
};

}  // namespace phone
