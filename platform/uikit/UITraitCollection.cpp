/*
 * Derives a phone's size classes from its screen size and compares trait collections by value.
 */
#include "platform/uikit/UITraitCollection.h"

namespace phone {

UITraitCollectionRef UITraitCollection::forScreenSize(const Size& size, double scale) {
  auto t = std::make_shared<UITraitCollection>();
  // 844 by 390 is landscape and gets compact height; a square screen counts as portrait.
  bool landscape = size.width > size.height;
  t->horizontalSizeClass = UIUserInterfaceSizeClass::Compact;
  t->verticalSizeClass = landscape ? UIUserInterfaceSizeClass::Compact : UIUserInterfaceSizeClass::Regular;
  t->displayScale = scale;
  return t;
}

bool UITraitCollection::isEqual(const Object& other) const {
  // An object of another type fails the cast and compares unequal.
  auto* o = dynamic_cast<const UITraitCollection*>(&other);
  return o && o->horizontalSizeClass == horizontalSizeClass && o->verticalSizeClass == verticalSizeClass &&
         o->userInterfaceIdiom == userInterfaceIdiom && o->displayScale == displayScale;
}

}  // namespace phone
