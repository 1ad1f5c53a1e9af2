#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/uikit/UITouch.h"

namespace vistrel {

// Receives the touches of every window touch event (keyboard touches included). The classifier
// installs its handler here; without one the touches go nowhere.
class VTGestureClassifier {
 public:
  using Handler = std::function<void(const std::vector<phone::UITouchRef>&)>;

  static void setHandler(Handler handler) { slot() = std::move(handler); }
  static void handleTouches(const std::vector<phone::UITouchRef>& touches) {
    if (const Handler& h = slot()) h(touches);
  }

 private:
  static Handler& slot() {
    static auto* handler = new Handler();
    return *handler;
  }
};

}  // namespace vistrel
