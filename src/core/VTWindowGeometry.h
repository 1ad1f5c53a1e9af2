#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"

namespace phone {
class UIWindow;
}

namespace vistrel {

// The view's frame in the main window's coordinates (the space of masks and wireframes); the frame
// itself when there is no main window or superview. Main thread.
phone::Rect globalFrameForView(const phone::ObjectRef& view);

// The window's bounds size, turned upright while the status bar is in landscape.
phone::Size orientedSize(const phone::UIWindow& window);

}  // namespace vistrel
