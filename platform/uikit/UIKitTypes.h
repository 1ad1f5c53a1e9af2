/*
 * Shared vocabulary for the UIKit classes: shared-pointer aliases for the main object types, the
 * list index path, and the enums and constants passed between views, controls and recognizers.
 * Classes are only declared ahead here, so a header can name a reference to one without pulling in
 * its definition. Enums whose values combine as bits are unscoped and 64 bits wide, so they can be
 * or-ed without casts; the others are scoped.
 */
#pragma once

#include <cstdint>
#include <memory>

namespace phone {

class UIView;
class UIWindow;
class UIViewController;
class UIEvent;
class UITouch;
class UIGestureRecognizer;
using UIViewRef = std::shared_ptr<UIView>;
using UIWindowRef = std::shared_ptr<UIWindow>;
using UIViewControllerRef = std::shared_ptr<UIViewController>;
using UIEventRef = std::shared_ptr<UIEvent>;
using UITouchRef = std::shared_ptr<UITouch>;
using UIGestureRecognizerRef = std::shared_ptr<UIGestureRecognizer>;

// A row (or item) in a section of a list.
struct NSIndexPath {
  std::int64_t section = 0;
  std::int64_t row = 0;

  // The arguments come row first while the fields are stored section first, so indexPathForRow(2,
  // 1) gives section 1, row 2.
  static NSIndexPath indexPathForRow(std::int64_t row, std::int64_t section) {
    return NSIndexPath{section, row};
  }
  static NSIndexPath indexPathForItem(std::int64_t item, std::int64_t section) {
    return NSIndexPath{section, item};
  }
  // Items and rows share one field, so a path made with indexPathForItem equals one made with
  // indexPathForRow from the same numbers.
  std::int64_t item() const { return row; }
  bool operator==(const NSIndexPath&) const = default;
  // Compares the fields in declaration order, section before row: {0, 9} sorts before {1, 0}.
  // Swapping the two fields would change the sort order.
  auto operator<=>(const NSIndexPath&) const = default;
};

// Values as on the phone platform.
enum class UIApplicationState : std::int64_t { Active = 0, Inactive = 1, Background = 2 };

// The landscape values are crossed with those of UIDeviceOrientation: 3 is LandscapeRight here and
// LandscapeLeft there. Converting by raw number therefore swaps the name.
enum class UIInterfaceOrientation : std::int64_t {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeRight = 3,
  LandscapeLeft = 4,
};

enum class UIDeviceOrientation : std::int64_t {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  FaceUp = 5,
  FaceDown = 6,
};

inline bool UIInterfaceOrientationIsLandscape(UIInterfaceOrientation o) {
  return o == UIInterfaceOrientation::LandscapeLeft || o == UIInterfaceOrientation::LandscapeRight;
}

enum UIControlEvents : std::uint64_t {
  UIControlEventTouchDown = 1 << 0,
  UIControlEventTouchDownRepeat = 1 << 1,
  UIControlEventTouchDragInside = 1 << 2,
  UIControlEventTouchDragOutside = 1 << 3,
  UIControlEventTouchDragEnter = 1 << 4,
  UIControlEventTouchDragExit = 1 << 5,
  UIControlEventTouchUpInside = 1 << 6,
  UIControlEventTouchUpOutside = 1 << 7,
  UIControlEventTouchCancel = 1 << 8,
  UIControlEventValueChanged = 1 << 12,
  UIControlEventPrimaryActionTriggered = 1 << 13,
  UIControlEventEditingDidBegin = 1 << 16,
  UIControlEventEditingChanged = 1 << 17,
  UIControlEventEditingDidEnd = 1 << 18,
  UIControlEventEditingDidEndOnExit = 1 << 19,
  // Covers bits 0 to 11, so it takes in the touch events up to TouchCancel (bit 8) but not
  // ValueChanged (bit 12).
  UIControlEventAllTouchEvents = 0x00000FFF,
  // Covers bits 16 to 19, which are exactly the four editing events above.
  UIControlEventAllEditingEvents = 0x000F0000,
  UIControlEventAllEvents = 0xFFFFFFFF,
};

enum UIControlState : std::uint64_t {
  UIControlStateNormal = 0,
  UIControlStateHighlighted = 1 << 0,
  UIControlStateDisabled = 1 << 1,
  UIControlStateSelected = 1 << 2,
};

enum class UITouchPhase : std::int64_t { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

enum class UIEventType : std::int64_t { Touches = 0, Motion = 1, RemoteControl = 2, Presses = 3 };

enum class UIGestureRecognizerState : std::int64_t {
  Possible = 0,
  Began = 1,
  Changed = 2,
  Ended = 3,
  Cancelled = 4,
  Failed = 5,
  // Same value as Ended, so the two compare equal and a switch cannot have a case for both.
  Recognized = 3,
};

enum UISwipeGestureRecognizerDirection : std::uint64_t {
  UISwipeGestureRecognizerDirectionRight = 1 << 0,
  UISwipeGestureRecognizerDirectionLeft = 1 << 1,
  UISwipeGestureRecognizerDirectionUp = 1 << 2,
  UISwipeGestureRecognizerDirectionDown = 1 << 3,
};

enum UIRectEdge : std::uint64_t {
  UIRectEdgeNone = 0,
  UIRectEdgeTop = 1 << 0,
  UIRectEdgeLeft = 1 << 1,
  UIRectEdgeBottom = 1 << 2,
  UIRectEdgeRight = 1 << 3,
  // The four edges or-ed together: 1 + 2 + 4 + 8 = 15.
  UIRectEdgeAll = 0xF,
};

enum class UIViewContentMode : std::int64_t {
  ScaleToFill = 0,
  ScaleAspectFit = 1,
  ScaleAspectFill = 2,
  Redraw = 3,
  Center = 4,
  Top = 5,
  Bottom = 6,
  Left = 7,
  Right = 8,
  TopLeft = 9,
  TopRight = 10,
  BottomLeft = 11,
  BottomRight = 12,
};

enum class UIUserInterfaceIdiom : std::int64_t { Unspecified = -1, Phone = 0, Pad = 1 };
enum class UIUserInterfaceSizeClass : std::int64_t { Unspecified = 0, Compact = 1, Regular = 2 };

using UIBackgroundTaskIdentifier = std::uint64_t;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

using UIWindowLevel = double;
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;

}  // namespace phone
