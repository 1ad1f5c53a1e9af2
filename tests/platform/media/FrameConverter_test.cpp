#include "platform/media/FrameConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace phone {
namespace {

// A 4:2:0 frame in plain vectors, as the encoder's frame is laid out.
struct Frame420 {
  std::vector<std::uint8_t> y, cb, cr;
  AVFrame frame{};
  Frame420(int w, int h) : y(static_cast<std::size_t>(w) * h), cb(y.size() / 4), cr(y.size() / 4) {
    frame.width = w;
    frame.height = h;
    frame.format = AV_PIX_FMT_YUV420P;
    frame.data[0] = y.data();
    frame.data[1] = cb.data();
    frame.data[2] = cr.data();
    frame.linesize[0] = w;
    frame.linesize[1] = frame.linesize[2] = w / 2;
  }
};

// The mean of the source area one destination index covers, per source index.
std::vector<std::vector<std::pair<int, double>>> coverage(int src, int dst) {
  std::vector<std::vector<std::pair<int, double>>> out(dst);
  for (int d = 0; d < dst; ++d) {
    const double a = static_cast<double>(d) * src / dst, b = static_cast<double>(d + 1) * src / dst;
    for (int s = static_cast<int>(std::floor(a)); s < std::min(src, static_cast<int>(std::ceil(b))); ++s) {
      const double share = (std::min(b, s + 1.0) - std::max(a, static_cast<double>(s))) / (b - a);
      if (share > 0) out[d].emplace_back(s, share);
    }
  }
  return out;
}

// Frames larger than the video are averaged down to it: every video pixel is the mean of the area it
// covers, then BT.709 limited range. Noise as the source, so any wrong tap or weight shows.
TEST(FrameConverter, LargerFramesBecomeTheAreaMeanOfWhatEachPixelCovers) {
  struct Case {
    int sw, sh;
    OSType format;
    int r, g, b;  // byte offsets in a pixel
  } cases[] = {
      {390, 844, kCVPixelFormatType_32BGRA, 2, 1, 0},    // a window at scale 1: 3 taps each way
      {300, 600, kCVPixelFormatType_32RGBA, 0, 1, 2},    // 2 taps
      {1125, 2436, kCVPixelFormatType_32BGRA, 2, 1, 0},  // a screen at scale 3: 6-7 taps
      {1790, 3830, kCVPixelFormatType_32ARGB, 1, 2, 3},  // near the largest step, 8-9 taps
  };
  const int dw = 224, dh = 480;
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.sw) * c.sh * 4);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreateWithBytes(c.sw, c.sh, c.format, pixels.data(), c.sw * 4, nullptr, nullptr,
                                           &buffer),
              kCVReturnSuccess);
    FrameConverter converter(dw, dh, AVVideoSettings::ScalingMode::Resize);
    Frame420 out(dw, dh);
    std::string why;
    ASSERT_TRUE(converter.convert(*buffer, &out.frame, &why)) << why;

    const auto xs = coverage(c.sw, dw), ys = coverage(c.sh, dh);
    // Area means in RGB, 0..255.
    std::vector<std::array<double, 3>> mean(static_cast<std::size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        std::array<double, 3> m{0, 0, 0};
        for (auto [sy, wy] : ys[y])
          for (auto [sx, wx] : xs[x]) {
            const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(sy) * c.sw + sx) * 4;
            m[0] += wy * wx * p[c.r];
            m[1] += wy * wx * p[c.g];
            m[2] += wy * wx * p[c.b];
          }
        mean[static_cast<std::size_t>(y) * dw + x] = m;
      }
    double worstLuma = 0, worstChroma = 0;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        const auto& m = mean[static_cast<std::size_t>(y) * dw + x];
        const double luma = 16 + (0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2]) * 219 / 255;
        worstLuma = std::max(worstLuma, std::abs(out.y[static_cast<std::size_t>(y) * dw + x] - luma));
      }
    for (int y = 0; y < dh / 2; ++y)
      for (int x = 0; x < dw / 2; ++x) {
        std::array<double, 3> m{0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          const auto& q = mean[static_cast<std::size_t>(2 * y + k / 2) * dw + 2 * x + k % 2];
          for (int i = 0; i < 3; ++i) m[i] += q[i] / 4;
        }
        const double l = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
        const double cb = 128 + (m[2] - l) / 1.8556 * 224 / 255, cr = 128 + (m[0] - l) / 1.5748 * 224 / 255;
        const std::size_t i = static_cast<std::size_t>(y) * (dw / 2) + x;
        worstChroma = std::max({worstChroma, std::abs(out.cb[i] - cb), std::abs(out.cr[i] - cr)});
      }
    // Fixed-point weights and rounding: within a level or two of the exact mean.
    EXPECT_LE(worstLuma, 2.0);
    EXPECT_LE(worstChroma, 2.0);
  }
}

// A frame of another shape is fitted: scaled into its place between black bars.
TEST(FrameConverter, FittedFramesSitBetweenBlackBars) {
  const int side = 448, dw = 224, dh = 480;  // halved to 224 x 224 at rows 128 to 351
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
  std::mt19937 random(3);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
  CVPixelBufferRef buffer;
  ASSERT_EQ(CVPixelBufferCreateWithBytes(side, side, kCVPixelFormatType_32BGRA, pixels.data(), side * 4,
                                         nullptr, nullptr, &buffer),
            kCVReturnSuccess);
  FrameConverter converter(dw, dh, AVVideoSettings::ScalingMode::ResizeAspect);
  Frame420 out(dw, dh);
  std::fill(out.y.begin(), out.y.end(), 99);
  std::string why;
  ASSERT_TRUE(converter.convert(*buffer, &out.frame, &why)) << why;
  double worst = 0;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      double expected = 16;
      if (y >= 128 && y < 352) {
        double m[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          const std::uint8_t* p =
              pixels.data() + (static_cast<std::size_t>(2 * (y - 128) + k / 2) * side + 2 * x + k % 2) * 4;
          for (int i = 0; i < 3; ++i) m[i] += p[2 - i] / 4.0;
        }
        expected = 16 + (0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2]) * 219 / 255;
      }
      worst = std::max(worst, std::abs(out.y[static_cast<std::size_t>(y) * dw + x] - expected));
    }
  EXPECT_LE(worst, 2.0);
}

}  // namespace
}  // namespace phone
