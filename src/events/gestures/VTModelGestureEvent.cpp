/*
 * Takes a snapshot of a live gesture recognizer and turns it into recording, archive and log
 * forms. gestureValuesFrom reads the recognizer and the handler's active touches once; afterwards
 * the event holds only copied numbers and text, so it can outlive both. The kind travels as a type
 * string, which decides the optional entries gesturePropsDictionary writes. Recording and
 * archiving share that one dictionary, and initWithCoder reads it back, so a change to its keys or
 * values touches all three.
 */
#include "src/events/gestures/VTModelGestureEvent.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Clock.h"
#include "platform/quartz/CAMediaTiming.h"
#include "platform/runtime/Class.h"
#include "platform/uikit/UILongPressGestureRecognizer.h"
#include "platform/uikit/UIPanGestureRecognizer.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIRotationGestureRecognizer.h"
#include "platform/uikit/UIScreenEdgePanGestureRecognizer.h"
#include "platform/uikit/UISwipeGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"
#include "platform/uikit/UITouch.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEventSink.h"
#include "src/events/VTEventArchiveSupport.h"
#include "src/events/gestures/VTGestureConstants.h"
#include "src/events/gestures/VTGestureGeometry.h"
#include "src/events/gestures/VTGestureHandler.h"
#include "src/events/gestures/VTGestureRecognizerAdditions.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTModelGestureEvent";

// Subclasses match too. The static_casts in gestureValuesFrom rely on this test having passed for
// the same type.
template <class T>
bool isKind(const phone::UIGestureRecognizer& g) {
  return phone::isKindOfClass(&g, T::runtimeClass());
}

phone::Dictionary pointDictionary(const phone::Point& p) {
  return phone::Dictionary{{VT_GESTURE_PROPERTY_X, p.x}, {VT_GESTURE_PROPERTY_Y, p.y}};
}

// Archived numbers come back with single precision, as they always have.
double single(const phone::Value& v) {
  // Rounds to float and widens again: an archived 0.1 comes back as about 0.1000000015, so exact
  // comparison with the value before archiving can fail.
  return static_cast<float>(v.doubleValue());
}

phone::Point pointFrom(const phone::Value& v) {
  // A missing or malformed point becomes the origin instead of keeping the old value.
  if (!v.isDictionary()) return {};
  return phone::Point{single(v[VT_GESTURE_PROPERTY_X]), single(v[VT_GESTURE_PROPERTY_Y])};
}

// Knows single directions only. Combined bits such as 3 (right and left), or the default with all
// bits set, give null, and the caller then leaves the entry out.
const char* directionName(std::uint64_t direction) {
  switch (direction) {
    case phone::UISwipeGestureRecognizerDirectionRight:
      return VT_SWIPE_GESTURE_DIRECTION_RIGHT;
    case phone::UISwipeGestureRecognizerDirectionLeft:
      return VT_SWIPE_GESTURE_DIRECTION_LEFT;
    case phone::UISwipeGestureRecognizerDirectionUp:
      return VT_SWIPE_GESTURE_DIRECTION_UP;
    case phone::UISwipeGestureRecognizerDirectionDown:
      return VT_SWIPE_GESTURE_DIRECTION_DOWN;
    default:
      return nullptr;
  }
}

// Unlike directionName this always returns a name: no edge, or a combination such as 3 (top and
// left), is written as the "none" name, which edgeFromName reads back as 0.
const char* edgeName(std::uint64_t edge) {
  switch (edge) {
    case phone::UIRectEdgeTop:
      return VT_SWIPE_GESTURE_EDGE_TOP;
    case phone::UIRectEdgeLeft:
      return VT_SWIPE_GESTURE_EDGE_LEFT;
    case phone::UIRectEdgeBottom:
      return VT_SWIPE_GESTURE_EDGE_BOTTOM;
    case phone::UIRectEdgeRight:
      return VT_SWIPE_GESTURE_EDGE_RIGHT;
    default:
      return VT_SWIPE_GESTURE_EDGE_NONE;
  }
}

// An unknown name gives no value rather than 0, so that initWithCoder can leave the direction as
// it was.
std::optional<std::uint64_t> directionFromName(const std::string& name) {
  if (name == VT_SWIPE_GESTURE_DIRECTION_UP) return phone::UISwipeGestureRecognizerDirectionUp;
  if (name == VT_SWIPE_GESTURE_DIRECTION_DOWN) return phone::UISwipeGestureRecognizerDirectionDown;
  if (name == VT_SWIPE_GESTURE_DIRECTION_LEFT) return phone::UISwipeGestureRecognizerDirectionLeft;
  if (name == VT_SWIPE_GESTURE_DIRECTION_RIGHT) return phone::UISwipeGestureRecognizerDirectionRight;
  return std::nullopt;
}

std::uint64_t edgeFromName(const std::string& name) {
  if (name == VT_SWIPE_GESTURE_EDGE_TOP) return phone::UIRectEdgeTop;
  if (name == VT_SWIPE_GESTURE_EDGE_BOTTOM) return phone::UIRectEdgeBottom;
  if (name == VT_SWIPE_GESTURE_EDGE_RIGHT) return phone::UIRectEdgeRight;
  if (name == VT_SWIPE_GESTURE_EDGE_LEFT) return phone::UIRectEdgeLeft;
  return 0;
}

// snprintf cuts the text to the buffer and still terminates it; that matters because %f can print
// a huge double with more than 300 digits.
std::string format(const char* pattern, double a, double b) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

std::string format(const char* pattern, double a) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, a);
  return text;
}

}  // namespace

VTModelGestureEvent::VTModelGestureEvent() {
  // The base already read the clocks; read them again so both belong to this moment.
  VTHelper::guardedVoid(kClass, "init", [&] {
    setCreationDate(phone::Clock::shared().now());
    setTimestamp(VTModelEventSink::shared()->currentSessionTimeMiliseconds());
  });
}

std::shared_ptr<VTModelGestureEvent> VTModelGestureEvent::gestureValuesFrom(
    const phone::UIGestureRecognizer& g) {
  // Created outside the guarded block, so the caller gets a non-null event with whatever the block
  // filled in. isFinal is not set here and starts out false.
  auto e = std::make_shared<VTModelGestureEvent>();
  VTHelper::guardedVoid(kClass, "gestureValuesFrom:", [&] {
    e->identifier = vtIdentifier(g);
    // An empty name stays unset, which keeps its entry out of the dictionary and shows as "(null)"
    // in the description.
    if (!g.name().empty()) e->name = g.name();
    e->lastPublishedUpdate = phone::CACurrentMediaTime();

    e->locationInWindow = VTGestureGeometry::locationInWindow(g);
    e->frame = VTGestureGeometry::viewFrame(g);
    e->state = static_cast<std::int64_t>(g.state());

    // Only touches the handler counts as active are found, so it has to know them before the event
    // is built. Two touches with tap counts 1 and 2 give numberOfTaps 2.
    for (const auto& touch : VTGestureHandler::touchesForGestureRecognizer(g)) {
      e->touches.push_back(vtPointerText(touch.get()));
      e->numberOfTaps = std::max(e->numberOfTaps, touch->tapCount());
    }

    // Needs the tap count from the loop above: 1 is a tap, 2 a double tap, any other count a multi
    // tap.
    if (isKind<phone::UITapGestureRecognizer>(g)) {
      e->type = e->numberOfTaps == 1   ? VT_GESTURE_TYPE_TAP
                : e->numberOfTaps == 2 ? VT_GESTURE_TYPE_DOUBLE_TAP
                                       : VT_GESTURE_TYPE_MULTI_TAP;
    } else if (isKind<phone::UIPinchGestureRecognizer>(g)) {
      auto& pinch = static_cast<const phone::UIPinchGestureRecognizer&>(g);
      e->type = VT_GESTURE_TYPE_PINCH;
      e->scale = pinch.scale();
      e->velocity = pinch.velocity();
    } else if (isKind<phone::UIRotationGestureRecognizer>(g)) {
      auto& rotation = static_cast<const phone::UIRotationGestureRecognizer&>(g);
      e->type = VT_GESTURE_TYPE_ROTATION;
      e->rotation = rotation.rotation();
      e->velocity = rotation.velocity();
    } else if (isKind<phone::UISwipeGestureRecognizer>(g)) {
      e->type = VT_GESTURE_TYPE_SWIPE;
      e->direction = static_cast<const phone::UISwipeGestureRecognizer&>(g).direction;
    } else if (isKind<phone::UIPanGestureRecognizer>(g)) {
      e->type = VT_GESTURE_TYPE_PAN;
      // The vector is scaled to video pixels before its length is taken, so both share one unit: a
      // scaled vector of (3, 4) gives a velocity of 5.
      e->velocityVector = VTGestureGeometry::scaledVector(
          VTGestureGeometry::velocityInWindow(static_cast<const phone::UIPanGestureRecognizer&>(g)));
      e->velocity = std::hypot(e->velocityVector.x, e->velocityVector.y);
      // A screen-edge pan is a subclass of the pan recognizer, so it also lands in this branch. It
      // keeps the velocities and only has its type replaced.
      if (isKind<phone::UIScreenEdgePanGestureRecognizer>(g)) e->type = VT_GESTURE_TYPE_EDGE_PAN;
    } else if (isKind<phone::UILongPressGestureRecognizer>(g)) {
      e->type = VT_GESTURE_TYPE_LONG_PRESS;
    }
  });
  return e;
}

// Decides by the type string, not by the recognizer, so it works the same for a restored event. A
// kind without a branch here, such as a tap or long press, gets the common entries only.
phone::Dictionary VTModelGestureEvent::gesturePropsDictionary() const {
  phone::Dictionary d;
  VTHelper::guardedVoid(kClass, "gesturePropsDictionary", [&] {
    d.set(VT_GESTURE_PROPERTY_IDENTIFIER, identifier);
    if (name) d.set(VT_GESTURE_PROPERTY_NAME, *name);
    d.set(VT_GESTURE_PROPERTY_TYPE, type);
    d.set(VT_GESTURE_PROPERTY_LOCATION, pointDictionary(locationInWindow));
    d.set(VT_GESTURE_PROPERTY_FRAME, event_archive::frameDictionary(frame));
    d.set(VT_GESTURE_PROPERTY_FINAL, isFinal);
    d.set(VT_GESTURE_PROPERTY_TAPS, numberOfTaps);
    d.set(VT_GESTURE_PROPERTY_TOUCHES, event_archive::stringArray(touches));
    if (type == VT_GESTURE_TYPE_PINCH) {
      d.set(VT_GESTURE_PROPERTY_SCALE, scale);
      d.set(VT_GESTURE_PROPERTY_VELOCITY, velocity);
    } else if (type == VT_GESTURE_TYPE_ROTATION) {
      // The starting angle is written as a constant 0, so the rotation entry reads as the turn
      // since the gesture began.
      d.set(VT_GESTURE_PROPERTY_INIT_ROTATION, std::int64_t{0});
      d.set(VT_GESTURE_PROPERTY_ROTATION, rotation);
      d.set(VT_GESTURE_PROPERTY_VELOCITY, velocity);
    } else if (type == VT_GESTURE_TYPE_SWIPE) {
      // A swipe whose direction is not a single known one is written without this entry.
      if (const char* n = directionName(direction)) d.set(VT_GESTURE_PROPERTY_DIRECTION, n);
    } else if (type == VT_GESTURE_TYPE_PAN || type == VT_GESTURE_TYPE_EDGE_PAN) {
      // Fast pans are whole pixels per second; slow ones keep their fraction.
      if (velocity > 5.0)
        d.set(VT_GESTURE_PROPERTY_VELOCITY, static_cast<std::int64_t>(velocity));
      else
        d.set(VT_GESTURE_PROPERTY_VELOCITY, velocity);
      // Keeps its fractions even when the velocity above was cut to an integer: (6, 8.5) has
      // length 10.4 and is stored as velocity 10, while a length of exactly 5 stays a double.
      d.set(VT_GESTURE_PROPERTY_VELOCITY_VECTOR, pointDictionary(velocityVector));
      d.set(VT_GESTURE_PROPERTY_EDGE, edgeName(edge));
    }
  });
  return d;
}

phone::Dictionary VTModelGestureEvent::eventRecordingDictionary() {
  phone::Dictionary d = VTModelEvent::eventRecordingDictionary();
  VTHelper::guardedVoid(kClass, "eventRecordingDictionary", [&] {
    for (const auto& [k, v] : gesturePropsDictionary()) d.set(k, v);
  });
  return d;
}

// state and lastPublishedUpdate are not among these entries, so they do not survive archiving.
void VTModelGestureEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  VTHelper::guardedVoid(kClass, "encodeWithCoder:", [&] {
    for (const auto& [k, v] : gesturePropsDictionary()) coder.set(k, v);
  });
}

// Entries are optional because the writer leaves out those of other kinds. Missing identifier and
// type become empty, missing taps and edge become 0, and a missing name becomes unset.
void VTModelGestureEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  VTHelper::guardedVoid(kClass, "initWithCoder:", [&] {
    identifier = event_archive::string(coder, VT_GESTURE_PROPERTY_IDENTIFIER).value_or("");
    name = event_archive::string(coder, VT_GESTURE_PROPERTY_NAME);
    type = event_archive::string(coder, VT_GESTURE_PROPERTY_TYPE).value_or("");
    locationInWindow = pointFrom(coder.get(VT_GESTURE_PROPERTY_LOCATION));
    const phone::Value& f = coder.get(VT_GESTURE_PROPERTY_FRAME);
    // Without a frame dictionary the frame keeps its current value, unlike the two points, which
    // are reset.
    if (f.isDictionary())
      frame = phone::Rect(single(f[VT_GESTURE_PROPERTY_X]), single(f[VT_GESTURE_PROPERTY_Y]),
                          single(f[VT_GESTURE_PROPERTY_W]), single(f[VT_GESTURE_PROPERTY_H]));
    isFinal = coder.get(VT_GESTURE_PROPERTY_FINAL).boolValue();
    numberOfTaps = event_archive::integer(coder, VT_GESTURE_PROPERTY_TAPS).value_or(0);
    touches = event_archive::strings(coder.get(VT_GESTURE_PROPERTY_TOUCHES));
    velocity = single(coder.get(VT_GESTURE_PROPERTY_VELOCITY));
    velocityVector = pointFrom(coder.get(VT_GESTURE_PROPERTY_VELOCITY_VECTOR));
    rotation = single(coder.get(VT_GESTURE_PROPERTY_ROTATION));
    scale = single(coder.get(VT_GESTURE_PROPERTY_SCALE));
    if (auto n = event_archive::string(coder, VT_GESTURE_PROPERTY_DIRECTION))
      if (auto bits = directionFromName(*n)) direction = *bits;
    edge = edgeFromName(event_archive::string(coder, VT_GESTURE_PROPERTY_EDGE).value_or(""));
  });
}

// Prints raw field values whatever the kind, so an event that is not a swipe normally shows
// direction = 18446744073709551615, the default with all bits set.
std::string VTModelGestureEvent::description() const {
  std::string touchList = "(";
  for (std::size_t i = 0; i < touches.size(); ++i) touchList += (i ? ", " : "") + touches[i];
  touchList += ")";
  std::vector<std::string> parts{
      "identifier = " + identifier,
      "name = " + name.value_or("(null)"),
      "state = " + stringFromState(state),
      format("timestamp = %f", static_cast<double>(timestamp())),
      format("location = [%f,%f]", locationInWindow.x, locationInWindow.y),
      "touches = " + touchList,
      "taps = " + std::to_string(numberOfTaps),
      format("velocity = %f", velocity),
      format("velocityVector = [%f,%f]]", velocityVector.x, velocityVector.y),
      format("scale = %f", scale),
      format("rotation = %f", rotation),
      "direction = " + std::to_string(direction),
  };
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// Copies each field this class declares; a new field must be added here too or copies will lose
// it. The date and timestamp belong to the base and are not carried over here: the new event has
// those its constructor just read.
std::shared_ptr<VTModelEvent> VTModelGestureEvent::makeInstance() const {
  auto e = std::make_shared<VTModelGestureEvent>();
  e->isFinal = isFinal;
  e->identifier = identifier;
  e->name = name;
  e->type = type;
  e->state = state;
  e->numberOfTaps = numberOfTaps;
  e->touches = touches;
  e->velocity = velocity;
  e->rotation = rotation;
  e->direction = direction;
  e->scale = scale;
  e->edge = edge;
  e->lastPublishedUpdate = lastPublishedUpdate;
  e->locationInWindow = locationInWindow;
  e->velocityVector = velocityVector;
  e->frame = frame;
  return e;
}

}  // namespace vistrel
