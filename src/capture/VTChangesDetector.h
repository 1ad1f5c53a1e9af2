#pragma once

#include <atomic>

namespace vistrel {

// Watches the view tree for changes so that the ticker can skip unchanged frames.
class VTChangesDetector {
 public:
  // Starts watching; `adaptive` false means every frame is taken anyway.
  static void start(bool adaptive);
  static bool isStarted();
  static bool isAdaptive();
};

}  // namespace vistrel
