#include "platform/uikit/UIContentViews.h"

// The content views are defined in their header; this file registers them with the run time when the
// library loads, so that lookups by name find them even where no code includes the header.
