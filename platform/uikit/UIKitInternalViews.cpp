#include "platform/uikit/UIKitInternalViews.h"

// Registers the header-defined internal views with the run time when the library loads.
