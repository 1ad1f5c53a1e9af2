#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/graphics/CGImage.h"

namespace vistrel {

// Pixel buffers for frames, reused: a frame's image hands its buffer back here when the writer is done
// with it, so recording draws into the same few blocks instead of allocating a new frame on one thread
// and freeing it on another (which the allocator keeps per thread). Thread-safe.
class VTFrameBufferPool : public std::enable_shared_from_this<VTFrameBufferPool> {
 public:
  explicit VTFrameBufferPool(std::size_t capacity = 4) : capacity_(capacity) {}

  // A buffer of exactly `bytes` bytes; its contents are whatever the last frame left.
  std::vector<std::uint8_t> acquire(std::size_t bytes);
  // Takes a buffer back; kept only when it has the size last asked for and there is room.
  void recycle(std::vector<std::uint8_t>&& buffer);
  // For CGImage::createWithBuffer: hands buffers back while the pool lives.
  phone::CGImage::BufferRecycler recycler();

  std::size_t idleCount() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t bytes_ = 0;
  std::vector<std::vector<std::uint8_t>> idle_;
};

}  // namespace vistrel
