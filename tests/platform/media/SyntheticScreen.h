#pragma once

// Test and benchmark frames that look like a phone screen: a flat background, a coloured bar, a scrolling
// list of text-like rows and a moving photo-like tile whose light changes (motion an encoder cannot just
// copy). Deterministic in the frame index.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt_media_test {

inline std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// Writes one BGRA frame (alpha 255) into `pixels` with `stride` bytes per row.
inline void drawSyntheticScreen(std::uint8_t* pixels, int width, int height, std::size_t stride, int index) {
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = pixels + y * stride + x * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  };
  int bar = std::max(8, height / 12);
  int rowHeight = std::max(12, height / 14);
  int scroll = index * std::max(1, height / 160);
  int block = std::max(8, height / 6);
  int light = 160 + static_cast<int>(60 * std::sin(index * 0.3));
  int span = std::max(1, width - block);
  int bounce = (index * std::max(1, width / 50)) % (2 * span);
  int blockX = bounce < span ? bounce : 2 * span - bounce;
  int blockY = bar + (height - bar - block) / 2;
  int glyph = std::max(3, rowHeight / 5);
  for (int y = 0; y < height; ++y) {
    int listY = y - bar + scroll;
    int row = listY / rowHeight, inRow = listY % rowHeight;
    for (int x = 0; x < width; ++x) {
      if (y < bar) {
        put(x, y, 0, 122, 255);
      } else if (x >= blockX && x < blockX + block && y >= blockY && y < blockY + block) {
        int u = x - blockX, v = y - blockY;
        int grain = static_cast<int>(mix(static_cast<std::uint32_t>((v / 2) * 4099 + u / 2)) & 63);
        put(x, y, static_cast<std::uint8_t>((u * 255 / block + grain) * light / 320),
            static_cast<std::uint8_t>((grain * 2 + 40) * light / 255),
            static_cast<std::uint8_t>((v * 255 / block + grain) * light / 320));
      } else if (inRow == rowHeight - 1) {
        put(x, y, 200, 200, 205);  // separator
      } else if (inRow > rowHeight / 3 && inRow < rowHeight / 3 + glyph * 2 && x > width / 16 &&
                 x < width - width / 16 - static_cast<int>(mix(row) % (width / 3 + 1))) {
        // "Text": glyph cells on and off by a hash, so rows differ and edges are sharp.
        int cell = x / glyph + (inRow / glyph) * 97;
        bool ink = (mix(static_cast<std::uint32_t>(row * 7919 + cell)) & 3) != 0 && (x % glyph) != 0;
        if (ink) {
          put(x, y, 40, 40, 45);
        } else {
          put(x, y, 250, 250, 252);
        }
      } else {
        put(x, y, 250, 250, 252);
      }
    }
  }
}

inline std::vector<std::uint8_t> syntheticScreen(int width, int height, int index) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  drawSyntheticScreen(bytes.data(), width, height, static_cast<std::size_t>(width) * 4, index);
  return bytes;
}

}  // namespace vt_media_test
