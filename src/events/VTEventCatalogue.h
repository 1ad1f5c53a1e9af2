#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Geometry.h"
#include "src/core/VTModelEvent.h"

namespace vistrel {

// The event classes as a whole: which of them an archive may hold, and the events sessions make at the
// start of a segment.
struct VTEventCatalogue {
  // Registers every event class for reading archives back.
  static void registerArchivedClasses();
  static VTModelEventRef makeOrientationEvent(std::int64_t timestamp, std::int64_t orientation,
                                              phone::Date creationDate);
  static VTModelEventRef makeKeyboardEvent(std::int64_t timestamp, phone::Date creationDate,
                                           const std::string& type, phone::Rect frame);

 private:
  template <class T>
  static void bare(const char* name) {
    VTModelEvent::registerArchivedClass(
        name, [] { return std::shared_ptr<VTModelEvent>(new T(typename T::BareTag{})); });
  }
};

}  // namespace vistrel
