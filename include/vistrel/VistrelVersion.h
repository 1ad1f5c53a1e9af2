#pragma once

#include "vistrel/VTExport.h"

namespace vistrel {

// Version of this SDK and its build identifier.
VT_EXPORT extern const char* const VISTREL_VERSION;
VT_EXPORT extern const char* const VISTREL_BUILD_ID;

}  // namespace vistrel
