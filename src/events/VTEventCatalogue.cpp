// Registers the catalogue's classes for reading archives back, and the events sessions make at the
// start of a segment.
#include "src/events/VTModelCustomEvent.h"
#include "src/events/VTModelKeyboardEvent.h"
#include "src/events/VTModelPrivacyEvent.h"
#include "src/events/VTModelSelectorEvent.h"
#include "src/events/VTModelTouchEvent.h"
#include "src/events/VTModelVCEvent.h"
#include "src/session/VTSessionEnvironment.h"

namespace vistrel {

struct VTCatalogueRegistration {
  template <class T>
  static void bare(const char* name) {
    VTModelEvent::registerArchivedClass(
        name, [] { return std::shared_ptr<VTModelEvent>(new T(typename T::BareTag{})); });
  }

  VTCatalogueRegistration() {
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

    VTSessionEnvironment::registerOrientationEventFactory(
        [](std::int64_t timestamp, std::int64_t orientation, phone::Date creationDate) -> VTModelEventRef {
          auto e = std::make_shared<VTModelOrientationEvent>();
          e->setTimestamp(timestamp);
          e->setCreationDate(creationDate);
          e->orientation = orientation;
          return e;
        });
    VTSessionEnvironment::registerKeyboardEventFactory([](std::int64_t timestamp, phone::Date creationDate,
                                                          const std::string& type,
                                                          phone::Rect frame) -> VTModelEventRef {
      auto e = std::make_shared<VTModelKeyboardEvent>();
      e->setTimestamp(timestamp);
      e->setCreationDate(creationDate);
      e->type = type;
      e->frame = frame;
      return e;
    });
  }
};

namespace {
const VTCatalogueRegistration registration;
}  // namespace

}  // namespace vistrel
