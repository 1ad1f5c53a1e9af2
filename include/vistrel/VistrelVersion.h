#pragma once

/// @file

#include "vistrel/VTExport.h"

namespace vistrel {

/// Version of this SDK and its build identifier.
VT_EXPORT extern const char* const VISTREL_VERSION;   ///< "1.7.10"
VT_EXPORT extern const char* const VISTREL_BUILD_ID;  ///< "3670"

}  // namespace vistrel
