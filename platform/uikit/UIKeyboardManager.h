#pragma once

#include <memory>
#include <mutex>

#include "platform/foundation/Geometry.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

class UIView;

// The on-screen keyboard: a window of its own (above the application's, never key) that shows while a
// text input is first responder. Showing, hiding and moving it post the keyboard notifications with
// begin and end frames in screen coordinates.
class UIKeyboardManager {
 public:
  static UIKeyboardManager& shared();

  bool isShown() const;
  // The keyboard's frame on screen while shown (its resting place otherwise).
  Rect frame() const;
  UIWindowRef keyboardWindow() const;
  // The keyboard's own view (keys are not modelled; touches on it are typing).
  std::shared_ptr<UIView> keyboardView() const;

  // Groups first-responder changes so the keyboard reacts once to the outcome (a switch from one text
  // field to another keeps it up).
  class ResponderChange {
   public:
    ResponderChange();
    ~ResponderChange();
    ResponderChange(const ResponderChange&) = delete;
    ResponderChange& operator=(const ResponderChange&) = delete;
  };

  void screenDidRotate();

 private:
  UIKeyboardManager() = default;
  void update();
  void show();
  void hide();
  void ensureWindow();
  Rect restingFrame() const;

  mutable std::recursive_mutex m_;
  int changeDepth_ = 0;
  bool shown_ = false;
  const void* lastInput_ = nullptr;
  UIWindowRef window_;
  std::shared_ptr<UIView> keyboardView_;
};

}  // namespace phone
