#pragma once

namespace vistrel {

// Gesture types as recorded under "type".
extern const char* const VT_GESTURE_TYPE_TAP;         // "TAP"
extern const char* const VT_GESTURE_TYPE_DOUBLE_TAP;  // "DOUBLE_TAP"
extern const char* const VT_GESTURE_TYPE_MULTI_TAP;   // "MULTI_TAP"
extern const char* const VT_GESTURE_TYPE_PINCH;       // "PINCH"
extern const char* const VT_GESTURE_TYPE_ROTATION;    // "ROTATION"
extern const char* const VT_GESTURE_TYPE_SWIPE;       // "SWIPE"
extern const char* const VT_GESTURE_TYPE_EDGE_PAN;    // "EDGE_PAN"
extern const char* const VT_GESTURE_TYPE_LONG_PRESS;  // "LONG_PRESS"
extern const char* const VT_GESTURE_TYPE_PAN;         // "PAN"
extern const char* const VT_GESTURE_TYPE_CUSTOM;      // "CUSTOM"

// Keys of a gesture's entries in recordings and archives.
extern const char* const VT_GESTURE_PROPERTY_IDENTIFIER;       // "gesture_id"
extern const char* const VT_GESTURE_PROPERTY_NAME;             // "name"
extern const char* const VT_GESTURE_PROPERTY_TYPE;             // "type"
extern const char* const VT_GESTURE_PROPERTY_X;                // "x"
extern const char* const VT_GESTURE_PROPERTY_Y;                // "y"
extern const char* const VT_GESTURE_PROPERTY_W;                // "w"
extern const char* const VT_GESTURE_PROPERTY_H;                // "h"
extern const char* const VT_GESTURE_PROPERTY_FRAME;            // "frame"
extern const char* const VT_GESTURE_PROPERTY_LOCATION;         // "location"
extern const char* const VT_GESTURE_PROPERTY_FINAL;            // "is_final"
extern const char* const VT_GESTURE_PROPERTY_TAPS;             // "taps"
extern const char* const VT_GESTURE_PROPERTY_TOUCHES;          // "touches"
extern const char* const VT_GESTURE_PROPERTY_VELOCITY;         // "velocity"
extern const char* const VT_GESTURE_PROPERTY_VELOCITY_VECTOR;  // "velocity_vector"
extern const char* const VT_GESTURE_PROPERTY_INIT_ROTATION;    // "init_rotation"
extern const char* const VT_GESTURE_PROPERTY_ROTATION;         // "rotation"
extern const char* const VT_GESTURE_PROPERTY_SCALE;            // "scale"
extern const char* const VT_GESTURE_PROPERTY_DIRECTION;        // "direction"
extern const char* const VT_GESTURE_PROPERTY_EDGE;             // "edge"

// Swipe directions by name.
extern const char* const VT_SWIPE_GESTURE_DIRECTION_UP;     // "up"
extern const char* const VT_SWIPE_GESTURE_DIRECTION_DOWN;   // "down"
extern const char* const VT_SWIPE_GESTURE_DIRECTION_LEFT;   // "left"
extern const char* const VT_SWIPE_GESTURE_DIRECTION_RIGHT;  // "right"

// Screen edges by name.
extern const char* const VT_SWIPE_GESTURE_EDGE_TOP;     // "top"
extern const char* const VT_SWIPE_GESTURE_EDGE_BOTTOM;  // "bottom"
extern const char* const VT_SWIPE_GESTURE_EDGE_LEFT;    // "left"
extern const char* const VT_SWIPE_GESTURE_EDGE_RIGHT;   // "right"
extern const char* const VT_SWIPE_GESTURE_EDGE_NONE;    // "none"

}  // namespace vistrel
