/*
 * Checks that drawing objects are tied to the Objective-C style runtime: their classes are found
 * by name, instances point at those same classes, and associated objects go away with their owner.
 */
#include <gtest/gtest.h>

#include "platform/graphics/CIFilter.h"
#include "platform/graphics/NSLayoutManager.h"
#include "platform/graphics/UIBezierPath.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIImage.h"
#include "platform/runtime/Runtime.h"

namespace phone {
namespace {

TEST(GraphicsRuntimeClassesTest, DrawingObjectsAreRunTimeClassesByName) {
  for (const char* name : {"UIColor", "UIImage", "UIFont", "UIBezierPath", "NSAttributedString",
                           "NSMutableAttributedString", "NSParagraphStyle", "NSLayoutManager",
                           "NSTextContainer", "CIImage", "CIFilter", "CIContext", "CIVector"}) {
    EXPECT_NE(NSClassFromString(name), nullptr) << name;
  }
  auto color = UIColor::redColor();
  EXPECT_EQ(object_getClass(color.get()), NSClassFromString("UIColor"));
  EXPECT_EQ(color->className(), "UIColor");
  auto text = std::make_shared<NSMutableAttributedString>("x");
  // A mutable string must count as its immutable base class too, so the inheritance link is
  // checked as well as the name.
  EXPECT_TRUE(isKindOfClass(text.get(), NSClassFromString("NSAttributedString")));
}

// The wireframes cache an image's average colour on the image; a new image must never see the cache
// of a dead one that lived at the same address.
TEST(GraphicsRuntimeClassesTest, AssociatedObjectsDieWithTheImage) {
  // The key is this variable's address, not its value, so it has to be static const storage with
  // one fixed place.
  static const char kKey = 0;
  const std::uint8_t px[] = {0, 0, 255, 255};
  const Object* address = nullptr;
  {
    auto image = UIImage::imageWithCGImage(CGImage::createWithPixels(px, 1, 1, 4), 1.0);
    address = image.get();
    objc_setAssociatedObject(image.get(), &kKey, Value(UIColor::redColor()),
                             OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    EXPECT_FALSE(objc_getAssociatedObject(image.get(), &kKey).isNull());
  }
  // The image's only local owner went at the closing brace; the address serves here just as a
  // lookup key.
  EXPECT_TRUE(objc_getAssociatedObject(address, &kKey).isNull());
}

}  // namespace
}  // namespace phone
