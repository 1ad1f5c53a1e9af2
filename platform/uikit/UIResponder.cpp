#include "platform/uikit/UIResponder.h"

#include <mutex>

#include "platform/runtime/Message.h"
#include "platform/uikit/UIKeyboardManager.h"

namespace phone {

namespace {

const Message<UIResponder::BecomeFirstResponderSig> kBecome("becomeFirstResponder");
const Message<UIResponder::ResignFirstResponderSig> kResign("resignFirstResponder");

std::mutex g_firstResponderMutex;
std::weak_ptr<UIResponder> g_firstResponder;
const UIResponder* g_firstResponderIdentity = nullptr;

UIResponderRef first() {
  std::lock_guard lock(g_firstResponderMutex);
  return g_firstResponder.lock();
}

void setFirst(UIResponder* r) {
  std::lock_guard lock(g_firstResponderMutex);
  g_firstResponder = r ? std::static_pointer_cast<UIResponder>(r->shared_from_this()) : nullptr;
  g_firstResponderIdentity = r;
}

}  // namespace

void UIResponder::registerMethods(Class& cls) {
  cls.addMethod<&UIResponder::becomeFirstResponderImpl>("becomeFirstResponder");
  cls.addMethod<&UIResponder::resignFirstResponderImpl>("resignFirstResponder");
}

UIResponder::~UIResponder() {
  bool wasFirst;
  {
    std::lock_guard lock(g_firstResponderMutex);
    wasFirst = g_firstResponderIdentity == this;
    if (wasFirst) {
      g_firstResponder.reset();
      g_firstResponderIdentity = nullptr;
    }
  }
  if (wasFirst) UIKeyboardManager::ResponderChange change;
}

bool UIResponder::becomeFirstResponder() {
  return kBecome(this);
}

bool UIResponder::resignFirstResponder() {
  return kResign(this);
}

bool UIResponder::isFirstResponder() const {
  std::lock_guard lock(g_firstResponderMutex);
  return g_firstResponderIdentity == this && !g_firstResponder.expired();
}

UIResponderRef UIResponder::currentFirstResponder() {
  return first();
}

bool UIResponder::becomeFirstResponderImpl() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder() || !isReadyToBecomeFirstResponder()) return false;
  if (weak_from_this().expired()) return false;
  // The keyboard looks at the outcome once, after the old responder resigned and this one took over.
  UIKeyboardManager::ResponderChange change;
  if (auto previous = first()) {
    if (!previous->resignFirstResponder()) return false;
  }
  setFirst(this);
  didBecomeFirstResponder();
  return true;
}

bool UIResponder::resignFirstResponderImpl() {
  if (!isFirstResponder()) return true;
  if (!canResignFirstResponder()) return false;
  UIKeyboardManager::ResponderChange change;
  setFirst(nullptr);
  didResignFirstResponder();
  return true;
}

void UIResponder::touchesBegan(const UITouchList& touches, const UIEventRef& event) {
  if (auto next = nextResponder()) next->touchesBegan(touches, event);
}

void UIResponder::touchesMoved(const UITouchList& touches, const UIEventRef& event) {
  if (auto next = nextResponder()) next->touchesMoved(touches, event);
}

void UIResponder::touchesEnded(const UITouchList& touches, const UIEventRef& event) {
  if (auto next = nextResponder()) next->touchesEnded(touches, event);
}

void UIResponder::touchesCancelled(const UITouchList& touches, const UIEventRef& event) {
  if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

}  // namespace phone
