#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/RuntimeClass.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

class UIResponder;
using UIResponderRef = std::shared_ptr<UIResponder>;
using UITouchList = std::vector<UITouchRef>;

// An object in the responder chain. There is one first responder at a time (the keyboard focus);
// becoming it resigns the previous one. Text inputs becoming or resigning it show or hide the keyboard.
//
// Run-time methods (replaceable): "becomeFirstResponder", "resignFirstResponder". Subclasses change the
// behaviour by overriding the ...Impl functions; callers use the dispatching members.
class UIResponder : public Object {
  VT_RUNTIME_CLASS(UIResponder, Object)
 public:
  using BecomeFirstResponderSig = bool();
  using ResignFirstResponderSig = bool();
  static void registerMethods(Class& cls);

  UIResponder() = default;
  // A first responder that goes away gives up the focus (and the keyboard goes down).
  ~UIResponder() override;

  virtual UIResponderRef nextResponder() const { return nullptr; }
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  // Whether becoming first responder brings up the keyboard (text fields, editable text views).
  virtual bool isTextInput() const { return false; }

  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;
  static UIResponderRef currentFirstResponder();

  // Key input for text inputs (what the keyboard types into the first responder).
  virtual void insertText(const std::string&) {}
  virtual void deleteBackward() {}
  virtual void returnKeyPressed() {}

  // Touch handling; the default passes the touches up the responder chain.
  virtual void touchesBegan(const UITouchList& touches, const UIEventRef& event);
  virtual void touchesMoved(const UITouchList& touches, const UIEventRef& event);
  virtual void touchesEnded(const UITouchList& touches, const UIEventRef& event);
  virtual void touchesCancelled(const UITouchList& touches, const UIEventRef& event);

 protected:
  virtual bool becomeFirstResponderImpl();
  virtual bool resignFirstResponderImpl();
  // Called when this responder gained or lost the focus (text fields begin and end editing here).
  virtual void didBecomeFirstResponder() {}
  virtual void didResignFirstResponder() {}
  // Whether the responder may take the focus now (a view must be in a window).
  virtual bool isReadyToBecomeFirstResponder() const { return true; }
};

}  // namespace phone
