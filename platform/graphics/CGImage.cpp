/*
 * Builds immutable BGRA bitmaps from raw pixels, caller buffers or PNG bytes, and reads, crops,
 * averages and encodes them. The factories end in the first createWithBuffer, which checks sizes,
 * fixes the stride and hands out the identity; the other methods rely on those checks. Cairo does
 * the PNG work both ways: decoding copies pixels out of a surface, encoding lends the image's own
 * pixels to one.
 */
#include "platform/graphics/CGImage.h"

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace phone {

namespace {

struct PngReader {
  const Data* data;
  std::size_t offset = 0;
};

// Cairo wants exactly `length` bytes, so a short remainder is an error, not a partial read. offset
// stays within the data's size, which keeps the unsigned subtraction from wrapping.
cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->data->size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data->data() + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writePngChunk(void* closure, const unsigned char* in, unsigned int length) {
  static_cast<Data*>(closure)->insert(static_cast<Data*>(closure)->end(), in, in + length);
  return CAIRO_STATUS_SUCCESS;
}

// Takes ownership of `s` and destroys it before returning; a surface in an error state gives null.
// The pixels are copied because `p` dies with the surface.
CGImageRef imageFromSurface(cairo_surface_t* s) {
  CGImageRef result;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    cairo_format_t f = cairo_image_surface_get_format(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const std::uint8_t* p = cairo_image_surface_get_data(s);
    if (p && w > 0 && h > 0 && (f == CAIRO_FORMAT_ARGB32 || f == CAIRO_FORMAT_RGB24)) {
      if (f == CAIRO_FORMAT_RGB24) {
        // The unused byte of RGB24 is undefined; make it opaque alpha.
        std::vector<std::uint8_t> px(p, p + static_cast<std::size_t>(stride) * h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) px[static_cast<std::size_t>(y) * stride + x * 4 + 3] = 255;
        result = CGImage::createWithBuffer(std::move(px), w, h, stride, true);
      } else {
        result = CGImage::createWithPixels(p, w, h, stride, false);
      }
    }
  }
  cairo_surface_destroy(s);
  return result;
}

// A read-only cairo view of the image's pixels; cairo never writes to a source surface.
cairo_surface_t* surfaceFor(const CGImage& img) {
  // The surface borrows the pixels, so the image must outlive it, and the caller destroys it.
  return cairo_image_surface_create_for_data(const_cast<unsigned char*>(img.data()), CAIRO_FORMAT_ARGB32,
                                             static_cast<int>(img.width()), static_cast<int>(img.height()),
                                             static_cast<int>(img.bytesPerRow()));
}

struct PixelBox {
  std::size_t x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Rounds outwards so a partly covered pixel counts: x from 1.2 to 3.1 in a 10-wide image gives x0
// = 1, x1 = 4, which is columns 1 to 3. A null rectangle or a non-finite size gives an empty box.
PixelBox clipBox(const Rect& r, std::size_t w, std::size_t h) {
  if (r.isNull() || !std::isfinite(r.width()) || !std::isfinite(r.height())) return {0, 0, 0, 0};
  auto clampTo = [](double v, std::size_t hi) {
    // Written as !(v > 0) so NaN also lands on 0. The comparison with hi comes before the cast
    // because converting an out-of-range double to an integer is undefined.
    if (!(v > 0)) return std::size_t{0};
    return v >= static_cast<double>(hi) ? hi : static_cast<std::size_t>(v);
  };
  return {clampTo(std::floor(r.minX()), w), clampTo(std::floor(r.minY()), h), clampTo(std::ceil(r.maxX()), w),
          clampTo(std::ceil(r.maxY()), h)};
}

}  // namespace

CGImageRef CGImage::createWithPixels(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                     std::size_t bytesPerRow, bool opaque) {
  if (!pixels || width == 0 || height == 0 || bytesPerRow < width * 4) return nullptr;
  std::vector<std::uint8_t> px(pixels, pixels + bytesPerRow * height);
  return createWithBuffer(std::move(px), width, height, bytesPerRow, opaque);
}

CGImageRef CGImage::createWithBuffer(std::vector<std::uint8_t> pixels, std::size_t width, std::size_t height,
                                     std::size_t bytesPerRow, bool opaque) {
  // The last row needs its full bytesPerRow too, padding included. Sides stop at 32768, which
  // keeps width and height within the int arguments cairo takes.
  if (width == 0 || height == 0 || bytesPerRow < width * 4 || pixels.size() < bytesPerRow * height ||
      width > 1 << 15 || height > 1 << 15) {
    return nullptr;
  }
  // Cairo needs a 4-byte aligned stride to draw the image later.
  if (bytesPerRow % 4 != 0) {
    // For example, width 3 with 14 bytes per row becomes a stride of 12, dropping two padding
    // bytes from each row.
    std::size_t stride = width * 4;
    std::vector<std::uint8_t> packed(stride * height);
    for (std::size_t y = 0; y < height; ++y)
      std::memcpy(packed.data() + y * stride, pixels.data() + y * bytesPerRow, stride);
    pixels = std::move(packed);
    bytesPerRow = stride;
  }
  std::shared_ptr<CGImage> img(new CGImage());
  img->pixels_ = std::move(pixels);
  img->width_ = width;
  img->height_ = height;
  img->bytesPerRow_ = bytesPerRow;
  img->opaque_ = opaque;
  static std::atomic<std::uint64_t> lastIdentity{0};
  // Identities start at 1. Relaxed order is enough, since only the uniqueness of the number
  // matters.
  img->identity_ = lastIdentity.fetch_add(1, std::memory_order_relaxed) + 1;
  return img;
}

CGImageRef CGImage::createWithBuffer(std::vector<std::uint8_t> pixels, std::size_t width, std::size_t height,
                                     std::size_t bytesPerRow, bool opaque, BufferRecycler recycle) {
  // Moving a vector keeps its storage address, so an equal pointer afterwards means the image
  // holds the caller's buffer. On failure or after repacking, `recycle` is dropped uncalled.
  const std::uint8_t* given = pixels.data();
  CGImageRef image = createWithBuffer(std::move(pixels), width, height, bytesPerRow, opaque);
  // Only the caller's own buffer goes back (a repacked copy is ours to free).
  if (image && image->data() == given) const_cast<CGImage&>(*image).recycle_ = std::move(recycle);
  return image;
}

// Runs on whichever thread drops the last reference, so the recycler must cope with that.
CGImage::~CGImage() {
  if (!recycle_) return;
  try {
    recycle_(std::move(pixels_));
  } catch (...) {
    // A recycler that fails only loses the reuse; the buffer is freed as usual.
  }
}

CGImageRef CGImage::createWithPNGData(const Data& png) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return nullptr;
  PngReader reader{&png};
  return imageFromSurface(cairo_image_surface_create_from_png_stream(readPng, &reader));
}

CGImageRef CGImage::createWithPNGFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return createWithPNGData(bytes);
}

std::array<std::uint8_t, 4> CGImage::pixelAt(std::size_t x, std::size_t y) const {
  if (x >= width_ || y >= height_) return {0, 0, 0, 0};
  const std::uint8_t* p = pixels_.data() + y * bytesPerRow_ + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Divides the alpha back out and swaps blue and red: bytes {0, 0, 64, 128} give red 0.5 and alpha
// about 0.502. Alpha 0 returns early to avoid dividing by zero.
std::array<double, 4> CGImage::colorAt(std::size_t x, std::size_t y) const {
  auto p = pixelAt(x, y);
  if (p[3] == 0) return {0, 0, 0, 0};
  double a = p[3] / 255.0;
  return {p[2] / 255.0 / a, p[1] / 255.0 / a, p[0] / 255.0 / a, a};
}

CGImageRef CGImage::createWithImageInRect(const Rect& pixelRect) const {
  PixelBox b = clipBox(pixelRect, width_, height_);
  if (b.empty()) return nullptr;
  std::size_t w = b.x1 - b.x0, h = b.y1 - b.y0, stride = w * 4;
  std::vector<std::uint8_t> px(stride * h);
  for (std::size_t y = 0; y < h; ++y)
    std::memcpy(px.data() + y * stride, pixels_.data() + (b.y0 + y) * bytesPerRow_ + b.x0 * 4, stride);
  return createWithBuffer(std::move(px), w, h, stride, opaque_);
}

CGImageRef CGImage::createAreaAverage(const Rect& pixelRect) const {
  PixelBox b = clipBox(pixelRect, width_, height_);
  if (b.empty()) return nullptr;
  // 64-bit sums cannot overflow at the allowed sizes: at most 2^30 pixels times 255.
  std::uint64_t sum[4] = {0, 0, 0, 0};
  for (std::size_t y = b.y0; y < b.y1; ++y) {
    const std::uint8_t* row = pixels_.data() + y * bytesPerRow_;
    for (std::size_t x = b.x0; x < b.x1; ++x)
      for (int c = 0; c < 4; ++c) sum[c] += row[x * 4 + c];
  }
  std::uint64_t n = static_cast<std::uint64_t>(b.x1 - b.x0) * (b.y1 - b.y0);
  std::vector<std::uint8_t> px(4);
  // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3 for a mean of
  // 2.5. The empty-box check above keeps n from being 0.
  for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
  return createWithBuffer(std::move(px), 1, 1, 4, opaque_);
}

Data CGImage::PNGRepresentation() const {
  Data out;
  cairo_surface_t* s = surfaceFor(*this);
  cairo_surface_write_to_png_stream(s, writePngChunk, &out);
  cairo_surface_destroy(s);
  return out;
}

// Encodes before opening the file, so an empty result returns false and leaves an existing file
// untouched. A failed open also ends in false, through the stream's state.
bool CGImage::writePNG(const std::string& path) const {
  Data png = PNGRepresentation();
  if (png.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace phone
