/*
 * Tests which icon a view gets, how an icon is fitted into a frame and that each drawing leaves
 * visible marks. The first two tests are tables of cases; the fitting test compares the bounding
 * box of the layer's path with an expected box. The last test renders the icons into one sheet and
 * counts changed pixels in each cell. These tests use WireframeTest's static helpers without its
 * fixture, so no screen is built.
 */
#include "src/wireframe/VTWireframeIcons.h"

#include <gtest/gtest.h>

#include "WireframeTestSupport.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITextView.h"
#include "platform/webkit/WKWebView.h"

namespace vistrel::testing {
namespace {

using phone::Rect;
using Icons = VTWireframeIcons;

TEST(WireframeIconsTest, EachViewGetsItsIcon) {
  // The views are held by their base type, so the lookup has to tell them apart by their class at
  // run time.
  struct Case {
    phone::ObjectRef view;
    std::uint64_t icon;
  } cases[] = {
      {std::make_shared<phone::UISlider>(), Icons::Slider},
      {std::make_shared<phone::UISwitch>(), Icons::Switch},
      {std::make_shared<phone::UIDatePicker>(), Icons::DatePicker},
      {std::make_shared<phone::UIStepper>(), Icons::Stepper},
      {std::make_shared<phone::UIPageControl>(), Icons::Pager},
      {std::make_shared<phone::UIImageView>(), Icons::Image},
      {std::make_shared<phone::UILabel>(), Icons::Text},
      {std::make_shared<phone::UITextView>(), Icons::Text},
      {std::make_shared<phone::WKWebView>(), Icons::Browser},
      {std::make_shared<phone::UIView>(), Icons::Generic},
      {std::make_shared<phone::UIColor>(phone::CGColor::deviceRGB(0, 0, 0, 1)), Icons::Generic},
  };
  // The last two rows, a plain view and a colour that is no view at all, cover the fall back to
  // the generic icon.
  for (const auto& c : cases) EXPECT_EQ(Icons::iconForObject(*c.view), c.icon) << c.view->className();
}

TEST(WireframeIconsTest, FittingRule) {
  auto white = phone::UIColor::whiteColor();
  // An inset of 6 on each side turns 51 by 31 into 39 by 19. The Text rows lie on either side of a
  // limit: a height of 20 leaves 18 after an inset of 1, while 19 is not drawn. Capped icons are
  // centred: (300 - 26) / 2 = 137 for Pager and (200 - 60) / 2 = 70 for Generic.
  struct Case {
    std::uint64_t icon;
    Rect frame;
    bool drawn;
    Rect box;  // where the icon lies (inside this box, touching two opposite sides)
  } cases[] = {
      {Icons::Switch, Rect(0, 0, 51, 31), true, Rect(6, 6, 39, 19)},
      {Icons::Slider, Rect(0, 0, 200, 10), false, {}},               // 10 - 12 < 0, the inset cannot shrink
      {Icons::Text, Rect(0, 0, 100, 20), true, Rect(1, 1, 98, 18)},  // the inset shrinks to 1
      {Icons::Text, Rect(0, 0, 100, 19), false, {}},
      {Icons::Image, Rect(0, 0, 100, 15), false, {}},  // 15 < 20 even with no inset
      {Icons::Image, Rect(0, 0, 100, 20), true, Rect(0, 0, 100, 20)},
      {Icons::Pager, Rect(0, 0, 300, 100), true, Rect(137, 0, 26, 100)},  // never above 26 points
      {Icons::Generic, Rect(0, 0, 200, 200), true, Rect(70, 70, 60, 60)},
      {42, Rect(0, 0, 200, 200), true, Rect(70, 70, 60, 60)},  // unknown identifiers: generic
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.icon << " in " << c.frame.width() << "x" << c.frame.height());
    auto layer = Icons::layerForIcon(c.icon, c.frame, white);
    // No layer is the answer for a frame that is too small. This must agree with the table before
    // the layer is used.
    ASSERT_EQ(static_cast<bool>(layer), c.drawn);
    if (!layer) continue;
    EXPECT_EQ(layer->frame(), c.frame);
    EXPECT_EQ(layer->fillColor(), white->CGColor());
    EXPECT_EQ(layer->strokeColor(), white->CGColor());
    // The path is in the layer's own coordinates. Comparing it with the frame below works because
    // every frame in the table starts at (0, 0).
    Rect bounds = layer->path()->boundingBox();
    EXPECT_GE(bounds.minX(), c.box.minX() - 1e-6);
    EXPECT_GE(bounds.minY(), c.box.minY() - 1e-6);
    EXPECT_LE(bounds.maxX(), c.box.maxX() + 1e-6);
    EXPECT_LE(bounds.maxY(), c.box.maxY() + 1e-6);
    // The icon keeps its proportions, so only one side has to fill the box, and which one depends
    // on the icon's shape.
    EXPECT_TRUE(std::abs(bounds.width() - c.box.width()) < 1e-6 ||
                std::abs(bounds.height() - c.box.height()) < 1e-6)
        << "scaled until one side fills its room";
    EXPECT_NEAR(bounds.midX(), c.frame.midX(), 1e-6) << "centred";
    EXPECT_NEAR(bounds.midY(), c.frame.midY(), 1e-6);
  }
}

// The ten drawings side by side, for a person to look at; each one leaves marks on its tile.
TEST(WireframeIconsTest, EveryDrawingDrawsSomething) {
  // Map appears here although no view in EachViewGetsItsIcon leads to it.
  const std::uint64_t icons[] = {Icons::Slider,  Icons::Switch, Icons::DatePicker, Icons::Stepper,
                                 Icons::Pager,   Icons::Map,    Icons::Image,      Icons::Text,
                                 Icons::Browser, Icons::Generic};
  const double tile = 72;
  auto root = phone::CALayer::layer();
  for (std::size_t i = 0; i < std::size(icons); ++i) {
    auto box = phone::CALayer::layer();
    const std::size_t column = i % 5, line = i / 5;  // five tiles a row
    box->setFrame(Rect(static_cast<double>(column) * tile, static_cast<double>(line) * tile, tile, tile));
    box->setBackgroundColor(phone::CGColor::deviceRGB(0.9, 0.9, 0.92, 1));
    auto icon = Icons::layerForIcon(icons[i], Rect(0, 0, tile, tile), phone::UIColor::darkGrayColor());
    ASSERT_TRUE(icon) << icons[i];
    box->addSublayer(icon);
    root->addSublayer(box);
  }
  // Five columns by two lines make 360 by 144 points, or 720 by 288 pixels at scale 2. An eleventh
  // icon would need a third line here.
  phone::UIGraphicsBeginImageContextWithOptions(phone::Size{5 * tile, 2 * tile}, true, 2.0);
  root->renderInContext(*phone::UIGraphicsGetCurrentContext());
  auto sheet = phone::UIGraphicsGetImageFromCurrentImageContext();
  // Ended before the assertion, so a failed image does not leave the context open for later tests.
  phone::UIGraphicsEndImageContext();
  ASSERT_TRUE(sheet);
  WireframeTest::keep(sheet, "icons");
  for (std::size_t i = 0; i < std::size(icons); ++i) {
    const std::size_t column = i % 5, line = i / 5;
    // The image is measured in pixels, twice the points used for layout: the cell of icon 7 starts
    // at (288, 144) and is 144 wide.
    Rect cell(static_cast<double>(column) * tile * 2, static_cast<double>(line) * tile * 2, tile * 2,
              tile * 2);
    // The tile's background in bytes: 0.9 * 255 rounds to 230 and 0.92 * 255 to 235. More than 200
    // of the cell's 20736 pixels must differ from it.
    EXPECT_GT(WireframeTest::pixelsOtherThan(sheet, cell, {230, 230, 235}), 200) << icons[i];
  }
}

}  // namespace
}  // namespace vistrel::testing
