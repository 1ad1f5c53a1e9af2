#include "src/capture/VTChangesDetector.h"

namespace vistrel {

namespace {
std::atomic<bool> gStarted{false};
std::atomic<bool> gAdaptive{false};
}  // namespace

void VTChangesDetector::start(bool adaptive) {
  gAdaptive.store(adaptive);
  gStarted.store(true);
}

bool VTChangesDetector::isStarted() {
  return gStarted.load();
}

bool VTChangesDetector::isAdaptive() {
  return gAdaptive.load();
}

}  // namespace vistrel
