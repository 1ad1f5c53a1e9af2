// Cost of drawing one full-screen frame (375 x 812 points at 3x) as a native snapshot would: a layer
// tree of cards with text, an image, and the striped masks over sensitive areas.

#include <benchmark/benchmark.h>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/NSLayoutManager.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/quartz/CALayerRendering.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"

namespace phone {
namespace {

// Measures three drawing costs: a layer tree with text and a pattern fill composited by hand, line
// breaking of wrapped text alone, and a snapshot of a real view hierarchy. The two frame
// benchmarks build their scene once, before the timed loop, so a pass covers opening a 3x image
// context, drawing, taking the image and closing the context. The layer scene and the view scene
// share the same generated picture, so neither needs an image file. The text benchmark instead
// rebuilds its container and layout manager in each pass.
constexpr double kWidth = 375, kHeight = 812, kScale = 3;

// Ten vertical bands of 30 fill the 300 width, red rising as blue falls: band 3 spans x 90 to 120
// with red 0.3 and blue 0.7.
CGImageRef photo() {
  auto ctx = CGContext::createBitmap(300, 200, 1.0, true);
  for (int i = 0; i < 10; ++i) {
    ctx->setFillColor(CGColor::deviceRGB(i / 10.0, 0.5, 1 - i / 10.0, 1));
    ctx->fillRect(Rect(i * 30, 0, 30, 200));
  }
  return ctx->makeImage();
}

CALayerRef screen() {
  auto root = CALayer::layer();
  root->setFrame(Rect(0, 0, kWidth, kHeight));
  root->setBackgroundColor(CGColor::deviceGray(1, 1));
  auto bar = CALayer::layer();
  bar->setFrame(Rect(0, 0, kWidth, 100));
  bar->setBackgroundColor(CGColor::deviceRGB(0.97, 0.97, 0.97, 1));
  root->addSublayer(bar);
  auto picture = CALayer::layer();
  picture->setFrame(Rect(16, 110, 343, 200));
  picture->setContents(photo());
  picture->setCornerRadius(12);
  // A corner radius alone rounds the background and border; masking is what cuts the picture's
  // contents to the rounded shape.
  picture->setMasksToBounds(true);
  root->addSublayer(picture);
  for (int i = 0; i < 8; ++i) {
    auto card = CALayer::layer();
    // A pitch of 60 with a height of 52 leaves gaps of 8; the last card spans y 740 to 792, still
    // inside the 812 screen.
    card->setFrame(Rect(16, 320 + i * 60, 343, 52));
    card->setBackgroundColor(CGColor::deviceRGB(0.93, 0.95, 1, 1));
    card->setCornerRadius(8);
    card->setBorderWidth(1);
    card->setBorderColor(CGColor::deviceGray(0.8, 1));
    root->addSublayer(card);
  }
  return root;
}

NSAttributedStringRef rowText(int i) {
  return std::make_shared<NSAttributedString>(
      "Row " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog",
      Dictionary{{Value(NSFontAttributeName), Value(UIFont::systemFontOfSize(17))},
                 {Value(NSForegroundColorAttributeName), Value(UIColor::darkGrayColor())}});
}

// The cell is 32 wide and repeats every 32, so copies meet without gaps. The pattern is
// uncoloured: it gives only the shape, and the colour comes with setFillPattern.
CGPatternRef stripes() {
  return CGPattern::create(Rect(0, 0, 32, 32), AffineTransform::identity(), 32, 32,
                           CGPattern::Tiling::ConstantSpacing, false, [](CGContext& c) {
                             // This corner triangle continues the diagonal band of the
                             // neighbouring cell. With the band below it covers 128 + 384 = 512 of
                             // the cell's 1024 square points, so stripes and gaps are equally
                             // wide.
                             c.moveToPoint(0, 16);
                             c.addLineToPoint(0, 32);
                             c.addLineToPoint(16, 32);
                             c.closePath();
                             c.moveToPoint(0, 0);
                             c.addLineToPoint(32, 32);
                             c.addLineToPoint(32, 16);
                             c.addLineToPoint(16, 0);
                             c.closePath();
                             c.fillPath();
                           });
}

void BM_FullScreenFrame(benchmark::State& state) {
  auto root = screen();
  auto pattern = stripes();
  std::vector<NSLayoutManagerRef> rows;
  for (int i = 0; i < 8; ++i) {
    // The width is the card's 343 less 8 on each side, matching the text's x of 24 against the
    // card's 16.
    auto container = std::make_shared<NSTextContainer>(Size{327, 44});
    container->maximumNumberOfLines = 1;
    container->lineBreakMode = NSLineBreakMode::ByTruncatingTail;
    rows.push_back(NSLayoutManager::layoutManager(rowText(i), container));
  }
  for (auto _ : state) {
    UIGraphicsBeginImageContextWithOptions(Size{kWidth, kHeight}, true, kScale);
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    root->renderInContext(*ctx);
    // Text goes on after the layers, or the card backgrounds would cover it. Row i starts 14 below
    // the top of card i.
    for (int i = 0; i < 8; ++i) rows[i]->drawGlyphsAtPoint(Point{24, 334.0 + i * 60});
    ctx->setFillPattern(pattern, CGColor::deviceGray(0.27, 1));
    // Drawn last, so the stripes lie over the eighth card, which starts at y 740, and its text.
    ctx->fillRect(Rect(16, 740, 343, 44));
    // The image has to be taken while the context is still current; the end call then pops it,
    // keeping begin and end balanced in each pass.
    UIImageRef frame = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenFrame)->Unit(benchmark::kMillisecond);

void BM_TextLineFragments(benchmark::State& state) {
  auto text = rowText(1);
  for (auto _ : state) {
    // The narrow width forces wrapping and the huge height never cuts lines off. Making the
    // container and manager inside the loop keeps one pass from reusing another's layout.
    auto container = std::make_shared<NSTextContainer>(Size{120, 1e300});
    container->lineFragmentPadding = 0;
    auto lm = NSLayoutManager::layoutManager(text, container);
    benchmark::DoNotOptimize(lm->lineFragments().size());
  }
}
BENCHMARK(BM_TextLineFragments)->Unit(benchmark::kMicrosecond);

// A settings-like screen of real views: bar, header image, a field and twelve rows of label and switch.
UIWindowRef settingsWindow() {
  auto window = std::make_shared<UIWindow>(Rect(0, 0, kWidth, kHeight));
  window->setBackgroundColor(UIColor::whiteColor());
  auto bar = std::make_shared<UINavigationBar>(Rect(0, 44, kWidth, 44));
  auto item = std::make_shared<UINavigationItem>();
  item->title = "Settings";
  bar->showItem(item, "", nullptr);
  window->addSubview(bar);
  auto header = std::make_shared<UIImageView>(Rect(0, 88, kWidth, 120));
  header->setImage(UIImage::imageWithCGImage(photo(), 1.0));
  // Filling 375 x 120 from a 300 x 200 image scales by 1.25 to 375 x 250, so clipping must remove
  // the 130 points of excess height.
  header->setContentMode(UIViewContentMode::ScaleAspectFill);
  header->setClipsToBounds(true);
  window->addSubview(header);
  auto field = std::make_shared<UITextField>(Rect(16, 216, 343, 36));
  field->setBorderStyle(UITextBorderStyle::RoundedRect);
  field->setPlaceholder("Search settings");
  window->addSubview(field);
  for (int i = 0; i < 12; ++i) {
    // Twelve rows of 44 from y 260 end at 788, so the whole list is on screen and gets drawn.
    auto row = std::make_shared<UIView>(Rect(0, 260 + i * 44.0, kWidth, 44));
    row->setBackgroundColor(i % 2 ? UIColor::whiteColor() : UIColor::secondarySystemBackgroundColor());
    auto label = std::make_shared<UILabel>(Rect(16, 0, 260, 44));
    label->setText("Setting number " + std::to_string(i + 1) + " with a long title");
    row->addSubview(label);
    auto toggle = std::make_shared<UISwitch>(Rect(308, 6, 51, 31));
    toggle->setOn(i % 3 == 0);
    row->addSubview(toggle);
    window->addSubview(row);
  }
  window->setHidden(false);
  // Settles layout before timing starts, so the first pass does not carry that work.
  window->layoutIfNeeded();
  return window;
}

void BM_WindowSnapshot(benchmark::State& state) {
  auto window = settingsWindow();
  for (auto _ : state) {
    UIGraphicsBeginImageContextWithOptions(Size{kWidth, kHeight}, true, kScale);
    // False draws the hierarchy as it stands, without first applying pending updates.
    window->drawViewHierarchyInRect(Rect(0, 0, kWidth, kHeight), false);
    UIImageRef frame = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace phone
BENCHMARK_MAIN();
