/*
 * Two helpers for pixel checks: one reads the colour at a point of an image, the other compares
 * two colours and prints both when they differ.
 */
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "platform/graphics/CGImage.h"

namespace phone::testing_support {

// Un-premultiplied colour of the pixel under point (x, y) of an image made at `scale`.
inline std::array<double, 4> colorAtPoint(const CGImage& img, double x, double y, double scale = 1.0) {
  // The cast drops the fraction: point 2.6 at scale 2 gives 5.2 and reads pixel 5.
  return img.colorAt(static_cast<std::size_t>(x * scale), static_cast<std::size_t>(y * scale));
}

inline ::testing::AssertionResult colorNear(const std::array<double, 4>& got,
                                            const std::array<double, 4>& want, double tolerance = 0.02) {
  for (int i = 0; i < 4; ++i) {
    // A difference equal to the tolerance still passes.
    if (std::fabs(got[i] - want[i]) > tolerance) {
      return ::testing::AssertionFailure()
             << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ") want ("
             << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace phone::testing_support
