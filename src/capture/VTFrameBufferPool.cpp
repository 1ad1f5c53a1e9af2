#include "src/capture/VTFrameBufferPool.h"

namespace vistrel {

std::vector<std::uint8_t> VTFrameBufferPool::acquire(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // A new frame size (rotation, another video size) makes the old buffers useless.
    if (bytes != bytes_) {
      idle_.clear();
      bytes_ = bytes;
    }
    if (!idle_.empty()) {
      std::vector<std::uint8_t> buffer = std::move(idle_.back());
      idle_.pop_back();
      return buffer;
    }
  }
  return std::vector<std::uint8_t>(bytes);
}

void VTFrameBufferPool::recycle(std::vector<std::uint8_t>&& buffer) {
  std::vector<std::uint8_t> dropped;
  std::lock_guard lock(mutex_);
  if (buffer.size() != bytes_ || idle_.size() >= capacity_) {
    dropped = std::move(buffer);  // freed after the lock is let go
    return;
  }
  idle_.push_back(std::move(buffer));
}

phone::CGImage::BufferRecycler VTFrameBufferPool::recycler() {
  return [weak = weak_from_this()](std::vector<std::uint8_t>&& buffer) {
    if (auto pool = weak.lock()) pool->recycle(std::move(buffer));
  };
}

std::size_t VTFrameBufferPool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace vistrel
