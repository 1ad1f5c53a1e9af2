/*
 * Reads the media time from the shared clock and owns the mutex behind LayerTreeLock.
 */
#include "platform/quartz/CAMediaTiming.h"

#include "platform/foundation/Clock.h"
#include "platform/quartz/LayerTreeLock.h"

namespace phone {

double CACurrentMediaTime() {
  return Clock::shared().mediaTime();
}

std::recursive_mutex& layerTreeMutex() {
  // Never deleted, so static destructors can still lock it.
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

}  // namespace phone
