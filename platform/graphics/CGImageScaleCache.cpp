/*
 * Resamples an image to an exact pixel size with cairo and keeps the result, keyed by image
 * identity and size. scaled stamps an entry with the current frame number on each use, and
 * endFrame, meant to be called once per frame, drops entries with an older stamp.
 */
#include "platform/graphics/CGImageScaleCache.h"

#include <cairo.h>

#include <vector>

namespace phone {

CGImageRef CGImageScaleCache::scaled(const CGImage& image, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0 || width > 1 << 15 || height > 1 << 15 || !image.data()) return nullptr;
  const Key key{image.identity(), width, height};
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.frame = frame_;
    return it->second.image;
  }
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
  if (stride <= 0) return nullptr;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
  cairo_surface_t* target = cairo_image_surface_create_for_data(
      pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height), stride);
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(image.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(image.width()),
      static_cast<int>(image.height()), static_cast<int>(image.bytesPerRow()));
  cairo_t* cr = cairo_create(target);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
  cairo_matrix_t m;
  // A pattern matrix maps target to source, hence source size over target size: shrinking 400
  // pixels to 100 gives 4, so target x 10 samples source x 40.
  cairo_matrix_init_scale(&m, static_cast<double>(image.width()) / static_cast<double>(width),
                          static_cast<double>(image.height()) / static_cast<double>(height));
  cairo_pattern_set_matrix(pattern, &m);
  // As the context draws an image: smooth, and the edge pixels repeated rather than faded.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  // A cairo error sticks to the context, so one check covers the steps above. A failure is not
  // cached, and the next call tries again.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  // Cairo must let go of the buffer before the vector is moved into the image.
  cairo_surface_finish(target);
  cairo_surface_destroy(target);
  if (!ok) return nullptr;
  CGImageRef copy = CGImage::createWithBuffer(std::move(pixels), width, height,
                                              static_cast<std::size_t>(stride), image.isOpaque());
  if (copy) entries_[key] = Slot{copy, frame_};
  return copy;
}

void CGImageScaleCache::endFrame() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry last used in frame 1 survives the end of frame 1 (1 < 1 is false) and goes at the
    // end of frame 2.
    if (it->second.frame < frame_)
      it = entries_.erase(it);
    else
      ++it;
  }
  ++frame_;
}

}  // namespace phone
