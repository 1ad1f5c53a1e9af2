// Cost of drawing one full-screen frame (375 x 812 points at 3x) as a native snapshot would: a layer
// tree of cards with text, an image, and the striped masks over sensitive areas.

#include <benchmark/benchmark.h>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/NSLayoutManager.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/quartz/CALayerRendering.h"

namespace phone {
namespace {

constexpr double kWidth = 375, kHeight = 812, kScale = 3;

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
  picture->setMasksToBounds(true);
  root->addSublayer(picture);
  for (int i = 0; i < 8; ++i) {
    auto card = CALayer::layer();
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

CGPatternRef stripes() {
  return CGPattern::create(Rect(0, 0, 32, 32), AffineTransform::identity(), 32, 32,
                           CGPattern::Tiling::ConstantSpacing, false, [](CGContext& c) {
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
    auto container = std::make_shared<NSTextContainer>(Size{327, 44});
    container->maximumNumberOfLines = 1;
    container->lineBreakMode = NSLineBreakMode::ByTruncatingTail;
    rows.push_back(NSLayoutManager::layoutManager(rowText(i), container));
  }
  for (auto _ : state) {
    UIGraphicsBeginImageContextWithOptions(Size{kWidth, kHeight}, true, kScale);
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    root->renderInContext(*ctx);
    for (int i = 0; i < 8; ++i) rows[i]->drawGlyphsAtPoint(Point{24, 334.0 + i * 60});
    ctx->setFillPattern(pattern, CGColor::deviceGray(0.27, 1));
    ctx->fillRect(Rect(16, 740, 343, 44));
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
    auto container = std::make_shared<NSTextContainer>(Size{120, 1e300});
    container->lineFragmentPadding = 0;
    auto lm = NSLayoutManager::layoutManager(text, container);
    benchmark::DoNotOptimize(lm->lineFragments().size());
  }
}
BENCHMARK(BM_TextLineFragments)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace phone
BENCHMARK_MAIN();
