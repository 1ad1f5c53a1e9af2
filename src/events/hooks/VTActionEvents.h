#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/foundation/Object.h"
#include "platform/runtime/Selector.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UIKitTypes.h"

namespace vistrel {

// What the interface hooks report: user actions turned into click events. Main thread only.
class VTActionEvents {
 public:
  // `frame` in points; the event carries it in video pixels. `metadata` is not stored.
  static void recordSelectorEvent(const std::string& vcClass, const std::vector<std::string>& vcHierarchy,
                                  const std::string& selectorName, const std::string& instanceClass,
                                  phone::Rect frame);
  static void handleControlAction(const phone::ObjectRef& control, phone::SEL action,
                                  const phone::UIEventRef& event);
  static void handleTableViewDelegateEvent(const phone::ObjectRef& delegate,
                                           const phone::ObjectRef& tableView,
                                           const phone::NSIndexPath& indexPath);
  static void handleCollectionViewDelegate(const phone::ObjectRef& delegate, phone::SEL selector,
                                           const phone::ObjectRef& collectionView,
                                           const phone::NSIndexPath& indexPath);
  static void handleBarButtonAction(const phone::ObjectRef& sender, const phone::ObjectRef& target,
                                    phone::SEL action);
  // An alert action fired: recorded with its index among the remembered alert's actions.
  static void handleAlertAction(const phone::ObjectRef& action);
  // The controller presenting an alert, and the alert; forgotten after an alert action was handled.
  static void rememberAlert(const phone::ObjectRef& presenter, const phone::ObjectRef& alert);
};

}  // namespace vistrel
