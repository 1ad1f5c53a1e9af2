#include "platform/uikit/UIKitInternalControllers.h"

// Registers the header-defined internal controllers with the run time when the library loads.
