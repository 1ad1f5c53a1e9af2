/*
 * Defines the gesture strings that the header declares: type values, entry keys, swipe directions
 * and screen edges. Including the header matters, because its extern declarations give these const
 * pointers external linkage; without them each would be private to this file. All are initialized
 * from literals at compile time, so static initializers elsewhere can use them.
 */
#include "src/events/gestures/VTGestureConstants.h"

namespace vistrel {

const char* const VT_GESTURE_TYPE_TAP = "TAP";
const char* const VT_GESTURE_TYPE_DOUBLE_TAP = "DOUBLE_TAP";
const char* const VT_GESTURE_TYPE_MULTI_TAP = "MULTI_TAP";
const char* const VT_GESTURE_TYPE_PINCH = "PINCH";
const char* const VT_GESTURE_TYPE_ROTATION = "ROTATION";
const char* const VT_GESTURE_TYPE_SWIPE = "SWIPE";
const char* const VT_GESTURE_TYPE_EDGE_PAN = "EDGE_PAN";
const char* const VT_GESTURE_TYPE_LONG_PRESS = "LONG_PRESS";
const char* const VT_GESTURE_TYPE_PAN = "PAN";
const char* const VT_GESTURE_TYPE_CUSTOM = "CUSTOM";

// These texts are the keys in recordings and archives, so changing one means that entries written
// under the old text no longer match. Some differ from the constant's name, such as "gesture_id"
// and "is_final".
const char* const VT_GESTURE_PROPERTY_IDENTIFIER = "gesture_id";
const char* const VT_GESTURE_PROPERTY_NAME = "name";
const char* const VT_GESTURE_PROPERTY_TYPE = "type";
const char* const VT_GESTURE_PROPERTY_X = "x";
const char* const VT_GESTURE_PROPERTY_Y = "y";
const char* const VT_GESTURE_PROPERTY_W = "w";
const char* const VT_GESTURE_PROPERTY_H = "h";
const char* const VT_GESTURE_PROPERTY_FRAME = "frame";
const char* const VT_GESTURE_PROPERTY_LOCATION = "location";
const char* const VT_GESTURE_PROPERTY_FINAL = "is_final";
const char* const VT_GESTURE_PROPERTY_TAPS = "taps";
const char* const VT_GESTURE_PROPERTY_TOUCHES = "touches";
const char* const VT_GESTURE_PROPERTY_VELOCITY = "velocity";
const char* const VT_GESTURE_PROPERTY_VELOCITY_VECTOR = "velocity_vector";
const char* const VT_GESTURE_PROPERTY_INIT_ROTATION = "init_rotation";
const char* const VT_GESTURE_PROPERTY_ROTATION = "rotation";
const char* const VT_GESTURE_PROPERTY_SCALE = "scale";
const char* const VT_GESTURE_PROPERTY_DIRECTION = "direction";
const char* const VT_GESTURE_PROPERTY_EDGE = "edge";

const char* const VT_SWIPE_GESTURE_DIRECTION_UP = "up";
const char* const VT_SWIPE_GESTURE_DIRECTION_DOWN = "down";
const char* const VT_SWIPE_GESTURE_DIRECTION_LEFT = "left";
const char* const VT_SWIPE_GESTURE_DIRECTION_RIGHT = "right";

// "left" and "right" are also swipe directions, so the text alone does not tell an edge from a
// direction.
const char* const VT_SWIPE_GESTURE_EDGE_TOP = "top";
const char* const VT_SWIPE_GESTURE_EDGE_BOTTOM = "bottom";
const char* const VT_SWIPE_GESTURE_EDGE_LEFT = "left";
const char* const VT_SWIPE_GESTURE_EDGE_RIGHT = "right";
const char* const VT_SWIPE_GESTURE_EDGE_NONE = "none";

}  // namespace vistrel
