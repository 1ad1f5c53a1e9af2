#pragma once

namespace vistrel {

// Version of this SDK and its build identifier.
extern const char* const VISTREL_VERSION;
extern const char* const VISTREL_BUILD_ID;

}  // namespace vistrel
