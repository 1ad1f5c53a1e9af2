#pragma once

#include "platform/foundation/Value.h"

namespace vistrel {

// Observes the host's URL-session tasks for network-request events; setup hands it the filters that
// mask sensitive headers, URLs and query values.
class VTURLSessionTasksObserver {
 public:
  // Each argument as the host gave it (a list, a dictionary, a list); any other value means no filter.
  static void setHeaderFilters(const phone::Value& headerFilters, const phone::Value& urlFilters,
                               const phone::Value& urlQueryFilters);
  static phone::Value headerFilters();
  static phone::Value urlFilters();
  static phone::Value urlQueryFilters();
};

}  // namespace vistrel
