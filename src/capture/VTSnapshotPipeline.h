#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "src/core/VTWindowGeometry.h"

namespace phone {
class UIWindow;
}

namespace vistrel {

// The facade's screen snapshot: fixes the frame's session time, builds the screen wireframe for the
// effective rendering method, lets that method's renderer draw it and hands the result to the active
// session. Main thread; only the ticker calls it.
class VTSnapshotPipeline {
 public:
  static void takeScreenSnapshot();
  // The class argument is accepted and ignored.
  static void takeScreenSnapshotWithVCClass(const phone::ObjectRef& viewControllerClass);
};

}  // namespace vistrel
