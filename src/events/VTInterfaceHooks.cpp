#include "src/events/VTInterfaceHooks.h"

#include "platform/foundation/NotificationCenter.h"

namespace vistrel {

// The interception of the toolkit replaces these bodies; until it lands no hook is installed and no
// selector event is filtered out.
void swizzleUIWindow() {}
void swizzleUIViewController() {}
void swizzleUIViewControllerTransition() {}
void swizzleUIControl() {}
void swizzleUITableView() {}
void swizzleUICollectionView() {}
void swizzleUIBarButtonItem() {}
void swizzleUIResponder() {}
void swizzleUIAlertAction() {}
void swizzleUIAlertController() {}
void swizzleURLSessionTask() {}

bool shouldRecordSelectorEventWithSelectorString(const std::string&, const std::string&) {
  return true;
}

void processKeyboardNotification(const phone::Notification&) {}

void recordInitialVCEvent() {}

}  // namespace vistrel
