#pragma once

#include <string>

namespace phone {
struct Notification;
}

namespace vistrel {

// Hooks into the interface toolkit through method replacement. The controller installs them once, in
// this order, at its creation.
void swizzleUIWindow();
void swizzleUIViewController();
void swizzleUIViewControllerTransition();
void swizzleUIControl();
void swizzleUITableView();
void swizzleUICollectionView();
void swizzleUIBarButtonItem();
void swizzleUIResponder();
void swizzleUIAlertAction();
void swizzleUIAlertController();
void swizzleURLSessionTask();

// Whether an action with this selector on this class is recorded as a selector event.
bool shouldRecordSelectorEventWithSelectorString(const std::string& selector, const std::string& className);

// Keyboard will-show / will-hide / did-change-frame: keeps the controller's keyboard state.
void processKeyboardNotification(const phone::Notification& notification);

// The screens of the current window at session start, as navigation events.
void recordInitialVCEvent();

}  // namespace vistrel
