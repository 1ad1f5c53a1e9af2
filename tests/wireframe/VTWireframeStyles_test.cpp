/*
 * Builds one screen of text, controls, an image, bars and overlays, turns it into wireframes with
 * rendering method 2, 3 or 4, and checks both the drawn pixels and the layers cached per view. The
 * fixture adds its views in an order that matters, because some checks prove that bars and
 * popovers win over walk order. The reuse tests build, change a view and build again; the cache
 * outlives a build, so earlier calls in a test decide what later ones reuse. Sample points come
 * from the fixture's frames, so moving a view means moving its samples.
 */
#include <gtest/gtest.h>

#include "WireframeTestSupport.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIKitInternalViews.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITabBar.h"
#include "platform/uikit/UITextField.h"
#include "src/capture/VTSensitiveViews.h"
#include "src/wireframe/VTImageAverageColor.h"
#include "src/wireframe/VTScreenWireframeKinds.h"
#include "src/wireframe/VTWireframeColors.h"
#include "src/wireframe/VTWireframeViewCache.h"

namespace vistrel::testing {
namespace {

using phone::Rect;
using phone::UIColor;

// kCard must match the card background set in SetUp, where green 128.0 / 255 reads back as 128.
// kTile is the blueprint's tile colour before its alpha is applied.
constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kCard{0, 128, 255},
    kTile{32, 92, 140};

// Pixels are written in blue, green, red, alpha order with full alpha, and rows are packed at w *
// 4 bytes. A single colour makes the expected average exact: it is the colour passed in.
phone::UIImageRef solidImage(int r, int g, int b, std::size_t w = 8, std::size_t h = 8) {
  std::vector<std::uint8_t> px(w * h * 4);
  for (std::size_t i = 0; i < w * h; ++i) {
    px[i * 4 + 0] = static_cast<std::uint8_t>(b);
    px[i * 4 + 1] = static_cast<std::uint8_t>(g);
    px[i * 4 + 2] = static_cast<std::uint8_t>(r);
    px[i * 4 + 3] = 255;
  }
  return phone::UIImage::imageWithCGImage(phone::CGImage::createWithPixels(px.data(), w, h, w * 4, true));
}

// The alpha is read but dropped, so for a translucent colour the caller has to supply it to over()
// itself, as with 0.16 for the default fill.
Rgb rgbOf(const phone::UIColorRef& c) {
  double r = 0, g = 0, b = 0, a = 0;
  c->getRed(&r, &g, &b, &a);
  return {static_cast<int>(std::lround(r * 255)), static_cast<int>(std::lround(g * 255)),
          static_cast<int>(std::lround(b * 255))};
}

// A shop-like screen with one view of each kind the styles tell apart.
class WireframeStylesTest : public WireframeTest {
 protected:
  void SetUp() override {
    WireframeTest::SetUp();
    auto content = root->view();
    card = add<phone::UIView>(Rect(20, 100, 200, 80));
    card->setBackgroundColor(UIColor::colorWithRed(0, 128.0 / 255, 1, 1));
    label = add<phone::UILabel>(Rect(20, 200, 300, 30));
    label->setText("Hello wireframe");
    label->setTextColor(UIColor::redColor());
    emptyField = add<phone::UITextField>(Rect(20, 250, 200, 30));
    // Unmasked explicitly, so that the empty-field check sees a field without text rather than a
    // mask tile.
    setViewSensitive(emptyField, false);
    password = add<phone::UITextField>(Rect(240, 250, 130, 30));
    password->setSecureTextEntry(true);
    password->setText("correct horse");
    // The zero size leaves the switch at its own size. The icon checks sample x 26 to 65 and y 306
    // to 325, which must stay inside it.
    toggle = std::make_shared<phone::UISwitch>(Rect(20, 300, 0, 0));
    content->addSubview(toggle);
    thinSlider = add<phone::UISlider>(Rect(100, 300, 200, 10));
    image = add<phone::UIImageView>(Rect(250, 100, 100, 80));
    image->setImage(solidImage(200, 40, 40));
    tabBar = std::make_shared<phone::UITabBar>(Rect(0, 760, 390, 84));
    content->addSubview(tabBar);
    // This frame is in the tab bar's coordinates: y 10 to 30 in a bar at y 760 is 770 to 790 in
    // the window, hence the sample at y 780.
    tabLabel = std::make_shared<phone::UILabel>(Rect(10, 10, 120, 20));
    tabLabel->setText("Shop");
    tabLabel->setTextColor(UIColor::blueColor());
    tabBar->addSubview(tabLabel);
    // Content after the bar in walk order still lies under it.
    underBar = add<phone::UIView>(Rect(0, 700, 390, 100));
    // The view spans y 700 to 800 and the bar starts at 760, so green must show at 740 and the
    // bar's colour at 780.
    underBar->setBackgroundColor(UIColor::greenColor());
    // Black surrounds the popover by 20 points on each side, so a rounded corner reveals black
    // instead of the white window.
    backdrop = add<phone::UIView>(Rect(40, 380, 240, 190));
    backdrop->setBackgroundColor(UIColor::blackColor());
    popover = std::make_shared<phone::UIPopoverView>(Rect(60, 400, 200, 150));
    content->addSubview(popover);
    // Lies wholly inside the popover and is added after it; drawing in plain walk order would
    // leave red at (175, 460).
    underPopover = add<phone::UIView>(Rect(150, 450, 50, 20));
    underPopover->setBackgroundColor(UIColor::redColor());
    dimming = std::make_shared<phone::UIDimmingView>(Rect(300, 600, 60, 60));
    content->addSubview(dimming);
    faded = add<phone::UIView>(Rect(300, 300, 60, 60));
    faded->setBackgroundColor(UIColor::whiteColor());
    faded->setAlpha(0.3);
  }

  // Appends to the root view, so the order of calls is the order of siblings in the walk. Frames
  // are in the root view's coordinates.
  template <class V>
  std::shared_ptr<V> add(const Rect& frame) {
    auto v = std::make_shared<V>(frame);
    root->view()->addSubview(v);
    return v;
  }

  std::shared_ptr<phone::UIView> card, underBar, backdrop, underPopover, faded;
  std::shared_ptr<phone::UILabel> label, tabLabel;
  std::shared_ptr<phone::UITextField> emptyField, password;
  std::shared_ptr<phone::UISwitch> toggle;
  std::shared_ptr<phone::UISlider> thinSlider;
  std::shared_ptr<phone::UIImageView> image;
  std::shared_ptr<phone::UITabBar> tabBar;
  std::shared_ptr<phone::UIPopoverView> popover;
  std::shared_ptr<phone::UIDimmingView> dimming;
};

TEST_F(WireframeStylesTest, ColourWireframeShowsTheScreensStructure) {
  auto screen = build(3);
  // An ASSERT, since the pixel checks below mean nothing for another kind of wireframe.
  ASSERT_TRUE(std::dynamic_pointer_cast<VTColouredScreenWireframe>(screen));
  auto frame = draw(*screen);
  keep(frame, "colour");
  EXPECT_EQ(rgb(frame, 5, 50), kWhite) << "the window's own colour";
  EXPECT_EQ(rgb(frame, 120, 140), kCard) << "a view keeps its background colour";

  // One red bar where the label's line of text is, nothing right of it.
  EXPECT_EQ(rgb(frame, 30, 215), kRed);
  EXPECT_EQ(rgb(frame, 300, 215), kWhite);
  EXPECT_EQ(rgb(frame, 30, 201), kWhite) << "the bar has the line's height, not the label's";
  EXPECT_EQ(pixelsOtherThan(frame, Rect(20, 250, 200, 30), kWhite), 0) << "an empty field draws no bar";
  // A sensitive field is one tile of its overlay colour: no bars, nothing of the text's length.
  EXPECT_EQ(pixelsOtherThan(frame, Rect(242, 252, 126, 26), kBlack), 0) << "masked";

  // Controls: a default-fill tile; the switch carries its icon, the 10-point slider has no room for one.
  Rgb fill = over(rgbOf(VTWireframeColors::vtDefaultFillColor()), 0.16, kWhite);
  EXPECT_TRUE(near(rgb(frame, 22, 302), fill));
  // The area holds 39 * 19 = 741 pixels; asking for more than 40 proves an icon is there without
  // fixing its exact shape.
  EXPECT_GT(pixelsOtherThan(frame, Rect(26, 306, 39, 19), fill), 40) << "switch icon";
  EXPECT_TRUE(near(rgb(frame, 200, 305), fill));
  EXPECT_EQ(pixelsOtherThan(frame, Rect(103, 302, 194, 6), fill), 0) << "no icon on a thin slider";

  // Bars are drawn over content, popovers over everything, with round corners.
  EXPECT_EQ(rgb(frame, 5, 780), rgbOf(VTWireframeColors::vtTabbarColor())) << "tab bar over later content";
  EXPECT_EQ(rgb(frame, 5, 740), kGreen);
  EXPECT_EQ(rgb(frame, 14, 780), (Rgb{0, 0, 255})) << "the tab bar's label";
  Rgb popupColour = rgbOf(VTWireframeColors::vtPopupColor());
  EXPECT_EQ(rgb(frame, 175, 460), popupColour) << "popover over later content";
  // With radius 12 the corner's circle is centred at (72, 412). The middle of this pixel is about
  // 14.8 points away, so it lies outside the popover; (66, 430) is below the curve and inside.
  EXPECT_EQ(rgb(frame, 61, 401), kBlack) << "corner radius 12";
  EXPECT_EQ(rgb(frame, 66, 430), popupColour);
  // Blended colours are compared with near() because rounding may differ by a step; opaque ones
  // are compared exactly.
  EXPECT_TRUE(near(rgb(frame, 330, 630), over(rgbOf(VTWireframeColors::vtDimmingColor()), 0.8, kWhite)));
  EXPECT_EQ(screen->barsWireframes.size(), 2u);
  EXPECT_EQ(screen->popupWireframes.size(), 1u);
}

TEST_F(WireframeStylesTest, ImagesTurnIntoTheirAverageColourOnceItIsKnown) {
  // Drops any change raised while the fixture was set up, so the check after drain() covers only
  // what follows.
  VTChangesDetector::resetHasChanged();
  auto first = snapshot(3);
  Rgb fill = over(rgbOf(VTWireframeColors::vtDefaultFillColor()), 0.16, kWhite);
  EXPECT_TRUE(near(rgb(first, 300, 140), fill)) << "a placeholder tile until the average is computed";
  EXPECT_EQ(VTWireframeViewCache::of(*image)->vtWireframeType, 2);
  drain();
  EXPECT_TRUE(VTChangesDetector::hasChanged()) << "the next tick takes a snapshot with the real colour";
  auto second = snapshot(3);
  EXPECT_TRUE(near(rgb(second, 300, 140), (Rgb{200, 40, 40}))) << "flat patch of the image's average";
  auto patch = VTWireframeViewCache::of(*image)->vtCachedShapeLayer;
  // Only the effect on the cache matters here, so the wireframe is neither kept nor drawn.
  build(3);
  EXPECT_EQ(VTWireframeViewCache::of(*image)->vtCachedShapeLayer, patch) << "same image, same patch";

  // A new image is not shown in the old image's colour while its own is computed.
  image->setImage(solidImage(20, 200, 20));
  // Taken before drain() on purpose: the old average is already known, and this shows that it is
  // not reused for another image.
  EXPECT_TRUE(near(rgb(snapshot(3), 300, 140), fill));
  drain();
  EXPECT_TRUE(near(rgb(snapshot(3), 300, 140), (Rgb{20, 200, 20})));
}

TEST_F(WireframeStylesTest, BlueprintDrawsEveryViewAsATranslucentTileWithAWhiteBorder) {
  auto frame = snapshot(2);
  keep(frame, "blueprint");
  // Tiles are translucent and stack up, so each expectation starts from the one below: black gives
  // (27, 78, 119) for the window, and that gives (31, 90, 137) for the content view.
  Rgb windowTile = over(kTile, 0.85, kBlack);
  Rgb contentTile = over(kTile, 0.85, windowTile);  // the root controller's view
  EXPECT_TRUE(near(rgb(frame, 10, 60), contentTile, 1));
  EXPECT_TRUE(near(rgb(frame, 120, 140), over(kTile, 0.85, contentTile), 1)) << "alpha 1.0 gives 0.85";
  // Needs the tolerance of 1: blue is 138 at alpha 0.3 and 140 at 0.85, which the default
  // tolerance of 2 would not tell apart.
  EXPECT_TRUE(near(rgb(frame, 330, 330), over(kTile, 0.3, contentTile), 1)) << "alpha 0.3 stays 0.3";
  // The card covers x 20 to 220, so columns 20 and 219 are its first and last.
  EXPECT_EQ(rgb(frame, 20, 140), kWhite) << "border";
  EXPECT_EQ(rgb(frame, 219, 140), kWhite) << "border";
  Rgb switchTile = over(kTile, 0.85, contentTile);
  EXPECT_EQ(pixelsOtherThan(frame, Rect(26, 306, 39, 19), switchTile), 0)
      << "no icons in the plain blueprint";
}

TEST_F(WireframeStylesTest, AnnotatedBlueprintPutsIconsOnControlsTextAndImages) {
  auto frame = snapshot(4);
  keep(frame, "annotated-blueprint");
  Rgb contentTile = over(kTile, 0.85, over(kTile, 0.85, kBlack));
  Rgb tile = over(kTile, 0.85, contentTile);
  EXPECT_GT(pixelsOtherThan(frame, Rect(26, 306, 39, 19), tile), 40) << "switch icon";
  EXPECT_GT(pixelsOtherThan(frame, Rect(256, 106, 88, 68), tile), 40) << "image icon";
  EXPECT_GT(pixelsOtherThan(frame, Rect(21, 201, 298, 28), tile), 40) << "text icon";
  // The rectangle is inset by 4 points so that the white border does not count as an icon.
  EXPECT_EQ(pixelsOtherThan(frame, Rect(24, 104, 192, 72), tile), 0) << "a plain view has none";
  EXPECT_EQ(pixelsOtherThan(frame, Rect(103, 302, 194, 6), tile), 0) << "no room on a thin slider";

  // Resizing a control redraws its icon; a still one keeps its layer.
  auto before = VTWireframeViewCache::of(*toggle)->vtCachedShapeLayer;
  build(4);
  EXPECT_EQ(VTWireframeViewCache::of(*toggle)->vtCachedShapeLayer, before);
  // Only the size changes; the origin stays, so the new layer is due to the size alone.
  toggle->setFrame(Rect(20, 300, 80, 40));
  build(4);
  auto after = VTWireframeViewCache::of(*toggle)->vtCachedShapeLayer;
  ASSERT_NE(after, before);
  ASSERT_EQ(after->sublayers().size(), 1u);
  // The icon's layer fills the whole control and has a zero origin because its frame is relative
  // to the control's own layer.
  EXPECT_EQ(after->sublayers()[0]->frame(), Rect(0, 0, 80, 40));
}

TEST_F(WireframeStylesTest, LayersAreReusedUntilTheirInputsOrTheMethodChange) {
  build(3);
  // The cache entry is held across builds: its layer is replaced, while the entry itself stays
  // with the view.
  auto cache = VTWireframeViewCache::of(*label);
  auto bars = cache->vtCachedShapeLayer;
  auto cardLayer = VTWireframeViewCache::of(*card)->vtCachedShapeLayer;
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->sublayers().size(), 1u);
  build(3);
  EXPECT_EQ(cache->vtCachedShapeLayer, bars) << "same text, same size";
  label->setText("Hello wireframe, now on two lines of a label that wraps");
  // Zero lifts the line limit; with a label's default of one line the longer text could not give
  // two bars.
  label->setNumberOfLines(0);
  build(3);
  auto rebuilt = cache->vtCachedShapeLayer;
  EXPECT_NE(rebuilt, bars) << "new text";
  EXPECT_EQ(rebuilt->sublayers().size(), 2u);
  label->setFrame(Rect(20, 200, 320, 40));
  build(3);
  EXPECT_NE(cache->vtCachedShapeLayer, rebuilt) << "new size";
  // A cached tile keeps its colour until the method changes.
  card->setBackgroundColor(UIColor::redColor());
  // The view is already red here, yet the old blue is expected: a background change alone does not
  // rebuild the tile.
  EXPECT_EQ(rgb(snapshot(3), 120, 140), kCard);
  EXPECT_EQ(VTWireframeViewCache::of(*card)->vtCachedShapeLayer, cardLayer);

  auto blueprint = build(2);
  EXPECT_NE(VTWireframeViewCache::of(*card)->vtCachedShapeLayer, cardLayer) << "every layer rebuilt";
  EXPECT_EQ(VTWireframeViewCache::of(*card)->vtCachedLayerRenderingMethod, 2u);
  // The blueprint build stored its layers under method 2, so returning to 3 is another method
  // change, and the tile picks up the red set earlier.
  EXPECT_EQ(rgb(snapshot(3), 120, 140), kRed) << "back in colour, the tile is made afresh";
}

TEST_F(WireframeStylesTest, MasksFollowTheViewsSensitivity) {
  build(3);
  auto cache = VTWireframeViewCache::of(*password);
  EXPECT_TRUE(cache->vtMasked);
  EXPECT_TRUE(cache->vtCachedShapeLayer->sublayers().empty());
  // An explicit false overrides the masking that secure entry brings. The cached flag follows only
  // at the next build, so the snapshot must come before the checks.
  setViewSensitive(password, false);
  auto frame = snapshot(3);
  EXPECT_FALSE(cache->vtMasked);
  EXPECT_EQ(cache->vtCachedShapeLayer->sublayers().size(), 1u) << "shown again: the dots' bar";
  setViewOverlayColor(image, UIColor::greenColor());
  setViewSensitive(image, true);
  EXPECT_EQ(rgb(snapshot(3), 300, 140), kGreen) << "a sensitive image shows its overlay, not its colour";
}

TEST_F(WireframeStylesTest, SkippedViewsAndTheirSubtrees) {
  auto hidden = add<phone::UIView>(Rect(0, 0, 50, 50));
  hidden->setBackgroundColor(UIColor::redColor());
  hidden->setHidden(true);
  auto hiddenChild = std::make_shared<phone::UIView>(Rect(0, 0, 10, 10));
  hiddenChild->setBackgroundColor(UIColor::redColor());
  hidden->addSubview(hiddenChild);
  // Scrolled out of the window: a clipping view hides its subtree, a plain one does not.
  auto clipping = add<phone::UIView>(Rect(-500, 0, 100, 100));
  clipping->setClipsToBounds(true);
  // At x 520 inside a parent at -500, the child lands at window x 20, well within the screen
  // although its parent is not.
  auto clippedChild = std::make_shared<phone::UIView>(Rect(520, 10, 10, 10));
  clippedChild->setBackgroundColor(UIColor::redColor());
  clipping->addSubview(clippedChild);
  auto open = add<phone::UIView>(Rect(-500, 0, 100, 100));
  auto openChild = std::make_shared<phone::UIView>(Rect(520, 10, 10, 10));
  openChild->setBackgroundColor(UIColor::greenColor());
  open->addSubview(openChild);

  auto screen = build(3);
  std::vector<phone::Rect> frames;
  for (const auto& w : screen->enumerator()) frames.push_back(w->frame);
  auto has = [&](const Rect& r) { return std::find(frames.begin(), frames.end(), r) != frames.end(); };
  EXPECT_FALSE(has(Rect(0, 0, 50, 50)));
  EXPECT_FALSE(has(Rect(0, 0, 10, 10))) << "the hidden view's subviews are not visited";
  // Both children have the same window frame, so finding it proves nothing; the count must be one,
  // and the green pixel below tells which child it was.
  std::size_t visibleChildren = 0;
  for (const auto& r : frames) visibleChildren += r == Rect(20, 10, 10, 10);
  EXPECT_EQ(visibleChildren, 1u) << "only the child of the non-clipping view";
  EXPECT_EQ(rgb(draw(*screen), 25, 15), kGreen);
  // Every view takes its walk index, drawn or not: window, content, 13 views, 1 tab bar subview...
  std::int64_t walked = 0;
  // Repeats the walk's rule independently. A hidden view, the clipping view, labels and controls
  // are counted themselves, but their subviews get visit == false and add nothing. A std::function
  // is used because the lambda calls itself by name.
  std::function<void(const phone::UIView&, bool)> count = [&](const phone::UIView& v, bool visit) {
    if (!visit) return;
    ++walked;
    bool into = !v.isHidden() && &v != clipping.get() && !dynamic_cast<const phone::UILabel*>(&v) &&
                !dynamic_cast<const phone::UIControl*>(&v);
    for (const auto& s : v.subviews()) count(*s, into);
  };
  count(*window, true);
  EXPECT_EQ(screen->index, walked);
}

}  // namespace
}  // namespace vistrel::testing
