#pragma once

#include <cstdint>
#include <string>

#include "platform/uikit/UIGestureRecognizer.h"

namespace vistrel {

// What the SDK adds to the platform's gesture recognizers.

// Refers to a recognizer without holding it: the key of per-recognizer tables.
using VTGestureRecognizerKey = const phone::UIGestureRecognizer*;
VTGestureRecognizerKey vtKey(const phone::UIGestureRecognizer& recognizer);
// "%p" text of the recognizer: the same for every update of one gesture.
std::string vtIdentifier(const phone::UIGestureRecognizer& recognizer);
// "%p" text of any run-time object (touches are named the same way).
std::string vtPointerText(const void* object);
// "UIGestureRecognizerStatePossible" ... "UIGestureRecognizerStateFailed"; "Unknown" for other values.
std::string stringFromState(std::int64_t state);

}  // namespace vistrel
