#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"

namespace vistrel {

// The average colour of an image as a 1 x 1 image, computed once per image object off the main thread
// and remembered on the image.
class VTImageAverageColor {
 public:
  // The remembered average, or null: then the computation is started (unless it is running) on the
  // average-colours queue, and the screen is reported changed once the colour is there.
  static phone::CGImageRef averageColorImage(const phone::UIImageRef& image);
  // "com.Vistel.Vistrel.AverageColoursQueue", made once.
  static phone::DispatchQueue& queue();
};

}  // namespace vistrel
