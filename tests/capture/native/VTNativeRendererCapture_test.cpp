/*
 * Renders one window twice, once with the system's whole-hierarchy call and once through
 * drawWindowHierarchyInChunks, and compares the two bitmaps byte by byte. The cards combine
 * rounded corners, borders, clipping, transparency, rotation and overflowing children, so drawing
 * state lost between chunks shows up as differing bytes.
 */
#include "src/capture/VTNativeRendererCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/graphics/UIGraphics.h"
#include "platform/quartz/CAAnimation.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"

namespace vistrel {
namespace {

// The context is opaque at 2 pixels per point, and only the drawing call differs between the
// modes. The image has to be taken before the context ends, because it is read from the current
// one.
phone::CGImageRef draw(phone::UIWindow& window, bool chunked) {
  phone::UIGraphicsBeginImageContextWithOptions(phone::Size{375, 812}, true, 2);
  if (chunked)
    drawWindowHierarchyInChunks(window, *phone::UIGraphicsGetCurrentContext(), phone::Rect(0, 0, 375, 812));
  else
    window.drawViewHierarchyInRect(phone::Rect(0, 0, 375, 812), false);
  auto image = phone::UIGraphicsGetImageFromCurrentImageContext();
  phone::UIGraphicsEndImageContext();
  return image->CGImage();
}

// Drawing a layer at a time must give the same pixels as drawing the tree in one go.
TEST(NativeCaptureDrawing, ChunkedDrawingMatchesTheWholeTree) {
  auto window = std::make_shared<phone::UIWindow>(phone::Rect(0, 0, 375, 812));
  window->setBackgroundColor(phone::UIColor::whiteColor());
  for (int i = 0; i < 6; ++i) {
    auto card = std::make_shared<phone::UIView>(phone::Rect(10, 20 + i * 120.0, 355, 110));
    card->setBackgroundColor(i % 2 ? phone::UIColor::systemFillColor() : phone::UIColor::yellowColor());
    card->layer()->setCornerRadius(12);
    // Widths cycle through 0, 1 and 2 while clipping alternates, so over six cards each width is
    // drawn both clipped and unclipped.
    card->layer()->setBorderWidth(i % 3);
    card->layer()->setBorderColor(phone::CGColor::deviceRGB(0, 0, 1, 1));
    card->setClipsToBounds(i % 2 == 0);
    if (i == 3) card->setAlpha(0.5);
    if (i == 4) card->setTransform(phone::AffineTransform::makeRotation(0.05));
    // Starts at x -10, so ten points stick out of the card: cut off on even cards, visible on odd
    // ones.
    auto inner = std::make_shared<phone::UIView>(phone::Rect(-10, 10, 120, 60));
    inner->setBackgroundColor(phone::UIColor::redColor());
    auto label = std::make_shared<phone::UILabel>(phone::Rect(130, 10, 200, 30));
    label->setText("Row " + std::to_string(i));
    auto toggle = std::make_shared<phone::UISwitch>(phone::Rect(290, 60, 51, 31));
    toggle->setOn(i % 2 == 1);
    auto field = std::make_shared<phone::UITextField>(phone::Rect(130, 60, 150, 34));
    field->setText("secret");
    field->setBorderStyle(phone::UITextBorderStyle::RoundedRect);
    inner->addSubview(std::make_shared<phone::UIView>(phone::Rect(5, 5, 20, 20)));
    auto button = std::make_shared<phone::UIButton>(phone::Rect(20, 75, 90, 30));
    button->setTitle("Pay");
    card->addSubview(button);
    card->addSubview(inner);
    card->addSubview(label);
    card->addSubview(toggle);
    card->addSubview(field);
    window->addSubview(card);
  }
  // Added last and fully black: if just one of the two paths drew it, nearly the whole image would
  // differ.
  auto hidden = std::make_shared<phone::UIView>(phone::Rect(0, 0, 375, 812));
  hidden->setBackgroundColor(phone::UIColor::blackColor());
  hidden->setHidden(true);
  window->addSubview(hidden);
  window->layoutIfNeeded();

  auto whole = draw(*window, false), chunked = draw(*window, true);
  ASSERT_TRUE(whole && chunked);
  ASSERT_EQ(whole->dataLength(), chunked->dataLength());
  std::size_t differing = 0;
  // Allows rounding of one step per byte: 200 against 201 passes, 200 against 202 counts.
  for (std::size_t i = 0; i < whole->dataLength(); ++i)
    if (std::abs(int(whole->data()[i]) - int(chunked->data()[i])) > 1) ++differing;
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace vistrel
