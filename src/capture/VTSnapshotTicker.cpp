#include "src/capture/VTSnapshotTicker.h"

#include "src/session/VTModelSessionSettings.h"

namespace vistrel {

VTSnapshotTicker& VTSnapshotTicker::shared() {
  static VTSnapshotTicker* ticker = new VTSnapshotTicker();
  return *ticker;
}

void VTSnapshotTicker::start() {
  started_.store(true);
}

void VTSnapshotTicker::adjustToSessionSettings(const std::shared_ptr<VTModelSessionSettings>& settings) {
  if (settings) framerate_.store(settings->framerate());
}

void VTSnapshotTicker::reset() {}

}  // namespace vistrel
