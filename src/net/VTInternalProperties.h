#pragma once

#include "platform/foundation/Value.h"

namespace vistrel {

// The "internalProps" object of the recording check: host application, device and SDK facts.
struct VTInternalProperties {
  static phone::Dictionary internalPropertiesDictionary();
};

}  // namespace vistrel
