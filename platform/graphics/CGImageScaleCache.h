#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/graphics/CGImage.h"

namespace phone {

// Smaller copies of images that are drawn well below their own size, made once and reused while frames
// keep drawing them at that size. Shrinking a picture through the wide filter that keeps it smooth is the
// dearest part of drawing a screen at a video's scale; from the copy a frame only moves pixels. Used by
// one thread at a time.
class CGImageScaleCache {
 public:
  // `image` resampled to `width` x `height` pixels; null when that size cannot be made.
  CGImageRef scaled(const CGImage& image, std::size_t width, std::size_t height);
  // Drops the copies no draw asked for since the previous call, so the cache holds one frame's worth.
  void endFrame();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Key {
    std::uint64_t image;
    std::size_t width, height;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>()(k.image) ^ (k.width * 0x9e3779b97f4a7c15ULL) ^ (k.height << 20);
    }
  };
  struct Slot {
    CGImageRef image;
    std::uint64_t frame = 0;
  };
  std::unordered_map<Key, Slot, KeyHash> entries_;
  std::uint64_t frame_ = 1;
};

}  // namespace phone
