// Registers the gesture event for reading archives back, and the gesture handler as the receiver of
// every window touch event.
#include "src/events/gestures/VTGestureHandler.h"
#include "src/events/gestures/VTModelGestureEvent.h"
#include "src/events/trackers/VTGestureClassifier.h"

namespace vistrel {

struct VTGestureEventRegistration {
  VTGestureEventRegistration() {
    VTModelEvent::registerArchivedClass("VTModelGestureEvent", [] {
      return std::shared_ptr<VTModelEvent>(new VTModelGestureEvent(VTModelGestureEvent::BareTag{}));
    });
    VTGestureClassifier::setHandler(&VTGestureHandler::handleTouches);
  }
};

namespace {
const VTGestureEventRegistration registration;
}  // namespace

}  // namespace vistrel
