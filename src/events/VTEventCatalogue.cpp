/*
 * Ties event classes to the names they are restored by, and builds orientation and keyboard events
 * from values the caller supplies. Registration stores a factory per name, which has to happen
 * before an archive holding these classes is read. The two make functions only fill in an event
 * and return it; tracking it is left to the caller.
 */
#include "src/events/VTEventCatalogue.h"

#include "src/events/VTModelCustomEvent.h"
#include "src/events/VTModelKeyboardEvent.h"
#include "src/events/VTModelPrivacyEvent.h"
#include "src/events/VTModelSelectorEvent.h"
#include "src/events/VTModelTouchEvent.h"
#include "src/events/VTModelVCEvent.h"
#include "src/events/gestures/VTModelGestureEvent.h"
#include "src/events/network/VTModelNetworkRequestEvent.h"

namespace vistrel {

// Each factory builds its object through the class's BareTag constructor, so a class added here
// needs that constructor and must let VTEventCatalogue reach it, as VTModelCustomEvent does with a
// friend declaration. The text is separate from the type, so renaming a class does not change the
// name it is registered under.
void VTEventCatalogue::registerArchivedClasses() {
  bare<VTModelCustomEvent>("VTModelCustomEvent");
  bare<VTModelVCEvent>("VTModelVCEvent");
  bare<VTModelSelectorEvent>("VTModelSelectorEvent");
  bare<VTModelFocusEvent>("VTModelFocusEvent");
  bare<VTModelKeyboardEvent>("VTModelKeyboardEvent");
  bare<VTModelOrientationEvent>("VTModelOrientationEvent");
  bare<VTModelTouchEvent>("VTModelTouchEvent");
  bare<VTModelRageClickEvent>("VTModelRageClickEvent");
  bare<VTModelPrivacyEvent>("VTModelPrivacyEvent");
  bare<VTModelCrashReport>("VTModelCrashReport");
  bare<VTModelGestureEvent>("VTModelGestureEvent");
  bare<VTModelNetworkRequestEvent>("VTModelNetworkRequestEvent");
}

VTModelEventRef VTEventCatalogue::makeOrientationEvent(std::int64_t timestamp, std::int64_t orientation,
                                                       phone::Date creationDate) {
  auto e = std::make_shared<VTModelOrientationEvent>();
  // Both times come from the caller, so the event can be dated to a moment other than the one at
  // which it is built.
  e->setTimestamp(timestamp);
  e->setCreationDate(creationDate);
  e->orientation = orientation;
  return e;
}

VTModelEventRef VTEventCatalogue::makeKeyboardEvent(std::int64_t timestamp, phone::Date creationDate,
                                                    const std::string& type, phone::Rect frame) {
  auto e = std::make_shared<VTModelKeyboardEvent>();
  e->setTimestamp(timestamp);
  e->setCreationDate(creationDate);
  e->type = type;
  e->frame = frame;
  return e;
}

}  // namespace vistrel
