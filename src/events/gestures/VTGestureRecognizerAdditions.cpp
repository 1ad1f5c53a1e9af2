/*
 * Names recognizers and other objects by their address alone, and turns state numbers into the
 * platform's constant names.
 */
#include "src/events/gestures/VTGestureRecognizerAdditions.h"

#include <cstdio>

namespace vistrel {

// Nothing is kept alive by the key, so a table entry must go before its recognizer does: a later
// recognizer could get the same address.
VTGestureRecognizerKey vtKey(const phone::UIGestureRecognizer& recognizer) {
  return &recognizer;
}

std::string vtPointerText(const void* object) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", object);
  return text;
}

std::string vtIdentifier(const phone::UIGestureRecognizer& recognizer) {
  return vtPointerText(&recognizer);
}

std::string stringFromState(std::int64_t state) {
  switch (state) {
    case 0:
      return "UIGestureRecognizerStatePossible";
    case 1:
      return "UIGestureRecognizerStateBegan";
    case 2:
      return "UIGestureRecognizerStateChanged";
    case 3:
      return "UIGestureRecognizerStateEnded";
    case 4:
      return "UIGestureRecognizerStateCancelled";
    case 5:
      return "UIGestureRecognizerStateFailed";
    default:
      return "Unknown";
  }
}

}  // namespace vistrel
