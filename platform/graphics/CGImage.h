#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"

namespace phone {

class CGImage;
using CGImageRef = std::shared_ptr<const CGImage>;

// An immutable bitmap: 8-bit BGRA, alpha premultiplied (the memory layout of a 32-bit ARGB word on a
// little-endian machine), row 0 at the top. The same layout as bitmap contexts and video pixel buffers,
// so frames move between them without conversion.
class CGImage {
 public:
  // Copies `height` rows of `bytesPerRow` bytes from `pixels`; null for a zero or inconsistent size.
  static CGImageRef createWithPixels(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                     std::size_t bytesPerRow, bool opaque = false);
  // Takes the buffer (at least height * bytesPerRow bytes) without copying.
  static CGImageRef createWithBuffer(std::vector<std::uint8_t> pixels, std::size_t width, std::size_t height,
                                     std::size_t bytesPerRow, bool opaque = false);
  // The same, and when the image goes away its buffer is handed to `recycle` instead of being freed, so a
  // producer of frames can draw the next one into the same memory.
  using BufferRecycler = std::function<void(std::vector<std::uint8_t>&&)>;
  static CGImageRef createWithBuffer(std::vector<std::uint8_t> pixels, std::size_t width, std::size_t height,
                                     std::size_t bytesPerRow, bool opaque, BufferRecycler recycle);
  ~CGImage();
  CGImage(const CGImage&) = delete;
  CGImage& operator=(const CGImage&) = delete;

  // Decodes a PNG; null when the bytes are not a readable PNG.
  static CGImageRef createWithPNGData(const Data& png);
  static CGImageRef createWithPNGFile(const std::string& path);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  std::size_t bitsPerPixel() const { return 32; }
  // No alpha to honour: every pixel is fully opaque.
  bool isOpaque() const { return opaque_; }
  const std::uint8_t* data() const { return pixels_.data(); }
  std::size_t dataLength() const { return pixels_.size(); }
  // Unique to this image in the process (never reused), so a cache can tell pictures apart by it.
  std::uint64_t identity() const { return identity_; }

  // The premultiplied bytes of one pixel in memory order {blue, green, red, alpha}; zeros outside.
  std::array<std::uint8_t, 4> pixelAt(std::size_t x, std::size_t y) const;
  // The same pixel as un-premultiplied red, green, blue, alpha in 0...1.
  std::array<double, 4> colorAt(std::size_t x, std::size_t y) const;

  // The part inside `pixelRect` (pixel coordinates, clipped to the image); null when nothing is left.
  CGImageRef createWithImageInRect(const Rect& pixelRect) const;

  // Mean of the premultiplied pixels of `pixelRect` (clipped to the image), as a 1 x 1 image;
  // null when the region holds no pixel. This is the area-average statistic of the image filters.
  CGImageRef createAreaAverage(const Rect& pixelRect) const;

  Data PNGRepresentation() const;
  bool writePNG(const std::string& path) const;

 private:
  CGImage() = default;
  std::vector<std::uint8_t> pixels_;
  BufferRecycler recycle_;
  std::size_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
  std::uint64_t identity_ = 0;
  bool opaque_ = false;
};

}  // namespace phone
