/*
 * Follows one pixel buffer from the pool into an image and back, recognising it by its data
 * address. It then pins the limits: at most two idle buffers, one size at a time, and an image
 * that stays usable after its pool is gone.
 */
#include "src/capture/VTFrameBufferPool.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(FrameBufferPool, ImagesHandTheirBuffersBackForTheNextFrame) {
  auto pool = std::make_shared<VTFrameBufferPool>(2);
  std::vector<std::uint8_t> buffer = pool->acquire(16 * 16 * 4);
  ASSERT_EQ(buffer.size(), 16u * 16 * 4);
  const std::uint8_t* memory = buffer.data();
  {
    phone::CGImageRef image =
        phone::CGImage::createWithBuffer(std::move(buffer), 16, 16, 64, true, pool->recycler());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->data(), memory) << "the image takes the buffer without copying";
    EXPECT_EQ(pool->idleCount(), 0u);
  }
  EXPECT_EQ(pool->idleCount(), 1u);
  EXPECT_EQ(pool->acquire(16 * 16 * 4).data(), memory) << "the next frame reuses it";

  // Beyond the capacity, and buffers of an old size, are freed.
  pool->recycle(std::vector<std::uint8_t>(1024));
  pool->recycle(std::vector<std::uint8_t>(1024));
  pool->recycle(std::vector<std::uint8_t>(1024));
  // The buffer acquired just above was a temporary that never went back, so the three 1024-byte
  // returns start from an empty pool: two stay, the third is dropped.
  EXPECT_EQ(pool->idleCount(), 2u);
  EXPECT_EQ(pool->acquire(2048).size(), 2048u);
  EXPECT_EQ(pool->idleCount(), 0u) << "a new frame size drops the old buffers";
  pool->recycle(std::vector<std::uint8_t>(1024));
  EXPECT_EQ(pool->idleCount(), 0u);

  // An image outliving its pool frees its buffer as usual.
  phone::CGImageRef orphan =
      phone::CGImage::createWithBuffer(pool->acquire(2048), 16, 8, 64, false, pool->recycler());
  pool.reset();
  EXPECT_TRUE(orphan);
  orphan.reset();
}

}  // namespace
}  // namespace vistrel
