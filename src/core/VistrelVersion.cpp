/*
 * Holds the version and the build identifier as separate text constants.
 */
#include "vistrel/VistrelVersion.h"

namespace vistrel {

const char* const VISTREL_VERSION = "1.7.10";
const char* const VISTREL_BUILD_ID = "3670";

}  // namespace vistrel
