#pragma once

#include <memory>

#include "platform/foundation/Geometry.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

class UITraitCollection;
using UITraitCollectionRef = std::shared_ptr<UITraitCollection>;

// The environment a controller lays out for: size classes, idiom and display scale.
class UITraitCollection : public Object {
  VT_RUNTIME_CLASS(UITraitCollection, Object)
 public:
  UIUserInterfaceSizeClass horizontalSizeClass = UIUserInterfaceSizeClass::Compact;
  UIUserInterfaceSizeClass verticalSizeClass = UIUserInterfaceSizeClass::Regular;
  UIUserInterfaceIdiom userInterfaceIdiom = UIUserInterfaceIdiom::Phone;
  double displayScale = 3;

  // A phone's traits for a screen size: compact height in landscape.
  static UITraitCollectionRef forScreenSize(const Size& size, double scale);
  bool isEqual(const Object& other) const override;
};

}  // namespace phone
