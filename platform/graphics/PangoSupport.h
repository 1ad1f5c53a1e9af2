#pragma once

// Pango glue for the platform's text files; never included by SDK code.

#include <pango/pangocairo.h>

namespace phone::pango_support {

// A Pango context of the calling thread with unhinted metrics, so text measures the same at every
// scale and in every bitmap it is later drawn into.
PangoContext* threadContext();

}  // namespace phone::pango_support
