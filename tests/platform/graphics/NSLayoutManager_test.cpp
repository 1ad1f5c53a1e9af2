/*
 * Lays out attributed text in containers of set width, height and line limit, then checks the line
 * fragments and the pixels drawn from them. Two helpers build the styled text and a layout manager
 * around it; the tests vary one setting at a time and compare the lines. Exact widths depend on
 * the font, so most geometry is checked by relations between lines or with a small tolerance. The
 * drawing tests render into an image and measure how much of a region has a given colour. Reuse of
 * earlier layouts and drawing from several threads are covered as well.
 */
#include "platform/graphics/NSLayoutManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "PixelTestSupport.h"
#include "platform/graphics/TextLayout.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIGraphics.h"

namespace phone {
namespace {

const char* kLongText = "The quick brown fox jumps over the lazy dog while the cat watches from the fence";

// The break mode and alignment set here belong to the paragraph style, separate from the
// container's own break mode in layoutFor.
NSAttributedStringRef text(const std::string& s, double size = 17,
                           NSLineBreakMode mode = NSLineBreakMode::ByWordWrapping,
                           NSTextAlignment alignment = NSTextAlignment::Natural) {
  auto style = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
  style->lineBreakMode = mode;
  style->alignment = alignment;
  return std::make_shared<NSAttributedString>(
      s, Dictionary{{Value(NSFontAttributeName), Value(UIFont::systemFontOfSize(size))},
                    {Value(NSParagraphStyleAttributeName), Value(style)}});
}

// A height of 1e300 is in effect unlimited, so only the width and maxLines shape the result, and a
// maxLines of 0 means no limit. Padding is set to 0 so that used widths can be compared directly
// with the container width.
NSLayoutManagerRef layoutFor(NSAttributedStringRef s, double width, std::size_t maxLines = 0,
                             NSLineBreakMode containerMode = NSLineBreakMode::ByWordWrapping) {
  auto container = std::make_shared<NSTextContainer>(Size{width, 1e300});
  container->lineFragmentPadding = 0;
  container->maximumNumberOfLines = maxLines;
  container->lineBreakMode = containerMode;
  return NSLayoutManager::layoutManager(std::move(s), container);
}

TEST(NSLayoutManagerTest, WrapsIntoStackedLinesThatCoverTheText) {
  auto s = text(kLongText);
  auto lm = layoutFor(s, 150);
  const auto& lines = lm->lineFragments();
  ASSERT_GE(lines.size(), 4u);
  // Both values carry over from line to line: each fragment must start at the character and the
  // height where the one before it ended, which rules out gaps and overlaps.
  std::size_t next = 0;
  double y = 0;
  for (const auto& l : lines) {
    EXPECT_EQ(l.range.location, next);
    next = l.range.max();
    EXPECT_DOUBLE_EQ(l.rect.minY(), y);
    EXPECT_EQ(l.rect.width(), 150);
    EXPECT_GT(l.usedRect.width(), 0);
    // Half a point of slack allows for rounding in glyph widths.
    EXPECT_LE(l.usedRect.maxX(), 150.5);
    EXPECT_NEAR(l.rect.height(), UIFont::systemFontOfSize(17)->lineHeight(), 1.0);
    y = l.rect.maxY();
  }
  EXPECT_EQ(next, s->length());
  EXPECT_EQ(lm->glyphRangeForTextContainer(), (NSRange{0, s->length()}));
  // After the loop y is the bottom of the last line, which must equal the total used height.
  EXPECT_DOUBLE_EQ(lm->usedRectForTextContainer().height(), y);
}

TEST(NSLayoutManagerTest, LineFragmentsForAWidthALineCountAndABreakMode) {
  auto all = NSLayoutManager::lineFragmentsForText(text(kLongText), 150, 0, NSLineBreakMode::ByWordWrapping);
  auto two =
      NSLayoutManager::lineFragmentsForText(text(kLongText), 150, 2, NSLineBreakMode::ByTruncatingTail);
  ASSERT_GT(all.size(), 2u);
  ASSERT_EQ(two.size(), 2u);
  // The limit and the truncating mode leave the first line as it was; only the last line shown may
  // differ.
  EXPECT_EQ(two[0].range, all[0].range);
  EXPECT_EQ(two[0].usedRect, all[0].usedRect);
  EXPECT_GT(two[1].range.length, all[1].range.length);  // the rest of the text, truncated
  auto padded = NSLayoutManager::lineFragmentsForText(text("Hi"), 150, 0, NSLineBreakMode::ByWordWrapping, 5);
  ASSERT_EQ(padded.size(), 1u);
  // Padding of 5 applies on both sides, so the used width grows by 10.
  EXPECT_NEAR(padded[0].usedRect.width(),
              layoutFor(text("Hi"), 150)->lineFragments()[0].usedRect.width() + 10, 0.01);
}

TEST(NSLayoutManagerTest, LineLimitAndTruncationOfTheLastLine) {
  auto s = text(kLongText);
  auto clipped = layoutFor(s, 150, 2, NSLineBreakMode::ByClipping);
  ASSERT_EQ(clipped->numberOfLines(), 2u);
  // With clipping, the second line ends at its normal break and the remaining text belongs to no
  // line.
  EXPECT_LT(clipped->lineFragments()[1].range.max(), s->length());

  auto truncated = layoutFor(s, 150, 2, NSLineBreakMode::ByTruncatingTail);
  ASSERT_EQ(truncated->numberOfLines(), 2u);
  // The truncated line stands for all the remaining text but still fits the width.
  EXPECT_EQ(truncated->lineFragments()[1].range.max(), s->length());
  EXPECT_LE(truncated->lineFragments()[1].usedRect.width(), 150.5);
}

TEST(NSLayoutManagerTest, ParagraphBreakModesWrapAndTruncateOnlyTheLastLineShown) {
  std::size_t wrapped = layoutFor(text(kLongText), 150)->numberOfLines();
  for (auto mode : {NSLineBreakMode::ByTruncatingTail, NSLineBreakMode::ByTruncatingHead,
                    NSLineBreakMode::ByTruncatingMiddle, NSLineBreakMode::ByClipping}) {
    auto s = text(kLongText, 17, mode);
    // With no line limit a truncating paragraph mode still wraps, giving as many lines as word
    // wrapping does.
    EXPECT_EQ(layoutFor(s, 150)->numberOfLines(), wrapped) << static_cast<int>(mode);
    // Limited to two lines, the paragraph's truncating mode ends the second one.
    auto limited = layoutFor(s, 150, 2);
    ASSERT_EQ(limited->numberOfLines(), 2u);
    bool truncates = mode != NSLineBreakMode::ByClipping;
    // The container's mode is left at word wrapping here, so the cut comes from the paragraph
    // style. The range reaches the end of the text for the three truncating modes and stops short
    // for clipping.
    EXPECT_EQ(limited->lineFragments()[1].range.max() == s->length(), truncates) << static_cast<int>(mode);
  }
  EXPECT_GT(layoutFor(text(kLongText, 17, NSLineBreakMode::ByCharWrapping), 150)->numberOfLines(), 1u);
}

TEST(NSLayoutManagerTest, ContainerHeightTruncatesTheLastLineThatFits) {
  // No line limit is set: 45 points of height hold just two lines at this size, and that alone
  // makes the second line truncate.
  auto container = std::make_shared<NSTextContainer>(Size{150, 45});
  container->lineBreakMode = NSLineBreakMode::ByTruncatingTail;
  auto lm = NSLayoutManager::layoutManager(text(kLongText), container);
  ASSERT_EQ(lm->numberOfLines(), 2u);
  EXPECT_EQ(lm->lineFragments()[1].range.max(), text(kLongText)->length());
}

TEST(NSLayoutManagerTest, MalformedUtf8AndNulBytesStillLayOutEveryCharacter) {
  // The bytes ff and fe never occur in UTF-8, ed a0 80 encodes a surrogate, and e2 82 is a
  // sequence cut short. The NUL is appended as a char because building a string from a literal
  // stops at the first NUL.
  std::string bad = std::string("ab\xff\xfe cd") + '\0' + "ef \xed\xa0\x80 gh \xe2\x82";
  auto s = text(bad);
  auto lm = layoutFor(s, 300);
  ASSERT_EQ(lm->numberOfLines(), 1u);
  EXPECT_EQ(lm->lineFragments()[0].range.location, 0u);
  // Comparing with the string's own length means that layout and string must count the malformed
  // bytes in the same way.
  EXPECT_EQ(lm->lineFragments()[0].range.max(), s->length());
  EXPECT_GT(lm->lineFragments()[0].usedRect.width(), 0);
  auto image = UIGraphicsImageRenderer(Size{300, 40}, {1, false}).imageWithActions([&](auto&) {
    lm->drawGlyphsAtPoint(Point{0, 0});
  });
  EXPECT_TRUE(image);
}

TEST(NSLayoutManagerTest, EmptyTextHasNoLinesAndZeroUsedRect) {
  auto lm = layoutFor(text(""), 100);
  EXPECT_EQ(lm->numberOfLines(), 0u);
  EXPECT_EQ(lm->usedRectForTextContainer(), Rect());
  int calls = 0;
  // The range is far larger than the empty text, yet the callback must not run.
  lm->enumerateLineFragmentsForGlyphRange({0, SIZE_MAX},
                                          [&](const Rect&, const Rect&, NSRange, bool&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(NSLayoutManagerTest, ContainerHeightAndPaddingShapeTheFragments) {
  auto s = text(kLongText);
  auto container = std::make_shared<NSTextContainer>(Size{150, 45});  // room for two 17-point lines
  auto lm = NSLayoutManager::layoutManager(s, container);
  EXPECT_EQ(lm->numberOfLines(), 2u);
  EXPECT_EQ(lm->lineFragments()[0].usedRect.minX(), 0);  // padding is inside the used rect
  container->lineFragmentPadding = 0;
  container->size = Size{150, 1e300};
  // The lines for the old size have already been computed, and the container was changed behind
  // the manager's back. Invalidating makes the next query lay out again with the new height.
  lm->invalidateLayout();
  EXPECT_GT(lm->numberOfLines(), 2u);
}

TEST(NSLayoutManagerTest, AlignmentMovesTheUsedRect) {
  double left = layoutFor(text("Hi", 17, NSLineBreakMode::ByWordWrapping, NSTextAlignment::Left), 200)
                    ->lineFragments()[0]
                    .usedRect.minX();
  auto centred = layoutFor(text("Hi", 17, NSLineBreakMode::ByWordWrapping, NSTextAlignment::Center), 200)
                     ->lineFragments()[0]
                     .usedRect;
  auto right = layoutFor(text("Hi", 17, NSLineBreakMode::ByWordWrapping, NSTextAlignment::Right), 200)
                   ->lineFragments()[0]
                   .usedRect;
  EXPECT_EQ(left, 0);
  // The middle of the 200 point container is at 100, wherever the glyph widths put the two ends.
  EXPECT_NEAR(centred.midX(), 100, 0.5);
  EXPECT_NEAR(right.maxX(), 200, 0.5);
}

// Compares exactly, with no tolerance, because reused lines and lines laid out anew from equal
// input must be identical.
bool sameLines(const std::vector<NSLineFragment>& a, const std::vector<NSLineFragment>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].rect != b[i].rect || a[i].usedRect != b[i].usedRect || a[i].range != b[i].range ||
        a[i].baseline != b[i].baseline)
      return false;
  return true;
}

// Text laid out again with the same content and container (by new objects, as snapshots make them)
// reuses the lines; anything that changes them lays out afresh, to what a first layout gives.
TEST(NSLayoutManagerTest, EqualTextIsNotLaidOutAgainAndChangedTextIs) {
  // The random number changes when the test is repeated in one process, so a repeat does not find
  // its changed texts already laid out by an earlier pass.
  const std::string base = "Kept lines " + std::to_string(std::rand()) + " of a label that wraps twice";
  auto first = layoutFor(text(base), 120, 2)->lineFragments();
  ASSERT_EQ(first.size(), 2u);
  std::uint64_t before = text_layout::layoutCount();
  EXPECT_TRUE(sameLines(layoutFor(text(base), 120, 2)->lineFragments(), first));
  // An unchanged count shows that the second manager took over the earlier lines, although its
  // text and container are new objects.
  EXPECT_EQ(text_layout::layoutCount(), before);

  auto bold = text(base)->mutableCopy();
  bold->addAttribute(NSFontAttributeName, Value(UIFont::boldSystemFontOfSize(17)), NSRange{0, 4});
  struct Change {
    const char* what;
    NSAttributedStringRef text;
    double width;
    std::size_t lines;
  };
  // Each row departs from the base of 17 points, 120 wide and two lines in a single respect, so a
  // failure names the input that was not told apart.
  const Change changes[] = {
      {"text", text("New " + base), 120, 2},
      {"font", text(base, 12), 120, 2},
      {"width", text(base), 300, 2},
      {"lines", text(base), 120, 1},
      {"alignment", text(base, 17, NSLineBreakMode::ByWordWrapping, NSTextAlignment::Right), 120, 2},
      {"bold run", bold, 120, 2}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Read again on each pass, so the separate Layout built at the end of the previous pass cannot
    // upset the difference of one.
    before = text_layout::layoutCount();
    auto changed = layoutFor(c.text, c.width, c.lines)->lineFragments();
    EXPECT_EQ(text_layout::layoutCount(), before + 1);
    EXPECT_FALSE(sameLines(changed, first));
    // The lines a layout of its own gives.
    text_layout::Params params;
    params.width = c.width;
    params.maximumNumberOfLines = c.lines;
    // Built directly, without a layout manager. The params left at their defaults have to agree
    // with the container that layoutFor sets up, since the lines are compared exactly.
    text_layout::Layout fresh(*c.text, params);
    std::vector<NSLineFragment> expected;
    for (const auto& l : fresh.lines()) expected.push_back({l.rect, l.usedRect, l.range, l.baseline});
    EXPECT_TRUE(sameLines(changed, expected));
  }
}

TEST(UIFontTest, MetricsFollowSizeAndWeight) {
  auto f = UIFont::systemFontOfSize(20);
  EXPECT_GT(f->ascender(), 10);
  // The descender is measured from the baseline, so it is negative.
  EXPECT_LT(f->descender(), 0);
  EXPECT_GT(f->lineHeight(), 20);
  EXPECT_LT(f->lineHeight(), 30);
  EXPECT_TRUE(UIFont::boldSystemFontOfSize(20)->isBold());
  // A -Bold suffix in the font name is enough to make the font bold.
  EXPECT_TRUE(UIFont::fontWithName("DejaVu Sans-Bold", 12)->isBold());
  EXPECT_TRUE(f->isEqual(*UIFont::systemFontOfSize(20)));
  auto regular =
      std::make_shared<NSAttributedString>("Wide words", Dictionary{{Value(NSFontAttributeName), Value(f)}});
  auto bold = std::make_shared<NSAttributedString>(
      "Wide words", Dictionary{{Value(NSFontAttributeName), Value(UIFont::boldSystemFontOfSize(20))}});
  EXPECT_GT(bold->size().width, regular->size().width);
}

// Fraction of pixels in a point rect whose colour is near `want` (alpha ignored when not drawn).
double coverage(const CGImage& img, const Rect& r, double scale, const std::array<double, 3>& want) {
  int hits = 0, total = 0;
  // Steps one pixel at a time in point units; multiplying by the scale gives the pixel index. At
  // scale 2, x = 10.5 reads pixel 21.
  for (double y = r.minY(); y < r.maxY(); y += 1.0 / scale) {
    for (double x = r.minX(); x < r.maxX(); x += 1.0 / scale) {
      auto c = img.colorAt(static_cast<std::size_t>(x * scale), static_cast<std::size_t>(y * scale));
      ++total;
      // The wide tolerance lets partly blended glyph edges count. The alpha test keeps undrawn
      // pixels from passing as black; they still add to the total.
      if (c[3] > 0.5 && std::fabs(c[0] - want[0]) < 0.35 && std::fabs(c[1] - want[1]) < 0.35 &&
          std::fabs(c[2] - want[2]) < 0.35)
        ++hits;
    }
  }
  // An empty rect has no pixels and gives 0 instead of dividing by zero.
  return total ? double(hits) / total : 0;
}

TEST(TextDrawingTest, GlyphsAppearInTheirRunColoursOnlyWhereTheTextIs) {
  auto s = std::make_shared<NSMutableAttributedString>(
      "RED BLUE", Dictionary{{Value(NSFontAttributeName), Value(UIFont::boldSystemFontOfSize(20))},
                             {Value(NSForegroundColorAttributeName), Value(UIColor::redColor())}});
  s->addAttribute(NSForegroundColorAttributeName, Value(UIColor::blueColor()), {4, 4});
  auto lm = layoutFor(s, 300);
  ASSERT_EQ(lm->numberOfLines(), 1u);
  double width = lm->lineFragments()[0].usedRect.width();

  UIGraphicsImageRendererFormat format;
  format.scale = 2;
  auto image = UIGraphicsImageRenderer(Size{300, 60}, format).imageWithActions([&](auto& rc) {
    rc.CGContext().setFillColor(CGColor::deviceGray(1, 1));
    // The white background makes pixels without text opaque, so they can be matched against white
    // below.
    rc.fillRect(Rect(0, 0, 300, 60));
    lm->drawGlyphsAtPoint(Point{10, 20});
  });
  const CGImage& img = *image->CGImage();
  double lineH = lm->lineFragments()[0].rect.height();
  // The stretch from 40% to 55% of the width is left out, since where the red word ends and the
  // blue one starts depends on the glyph widths.
  Rect redPart(10, 20, width * 0.4, lineH), bluePart(10 + width * 0.55, 20, width * 0.4, lineH);
  // Glyphs fill only part of their box, so a small share proves that they were drawn, while the
  // other colour must be absent altogether.
  EXPECT_GT(coverage(img, redPart, 2, {1, 0, 0}), 0.05);
  EXPECT_EQ(coverage(img, redPart, 2, {0, 0, 1}), 0);
  EXPECT_GT(coverage(img, bluePart, 2, {0, 0, 1}), 0.05);
  EXPECT_EQ(coverage(img, bluePart, 2, {1, 0, 0}), 0);
  // Above, below and right of the text stays white.
  EXPECT_EQ(coverage(img, Rect(0, 0, 300, 18), 2, {1, 1, 1}), 1.0);
  EXPECT_EQ(coverage(img, Rect(0, 22 + lineH, 300, 60 - 22 - lineH), 2, {1, 1, 1}), 1.0);
  EXPECT_EQ(coverage(img, Rect(14 + width, 0, 300 - 14 - width, 60), 2, {1, 1, 1}), 1.0);
}

TEST(TextDrawingTest, DrawInRectClipsToTheRectAndUsesBlackByDefault) {
  NSAttributedString s(kLongText,
                       Dictionary{{Value(NSFontAttributeName), Value(UIFont::systemFontOfSize(17))}});
  // Nothing is painted behind the text, so undrawn pixels stay clear and coverage does not take
  // them for black.
  auto image = UIGraphicsImageRenderer(Size{200, 100}, {1, false}).imageWithActions([&](auto&) {
    s.drawInRect(Rect(10, 10, 100, 30));
  });
  const CGImage& img = *image->CGImage();
  EXPECT_GT(coverage(img, Rect(10, 10, 100, 30), 1, {0, 0, 0}), 0.03);
  // The rect ends at 40; starting at 41 leaves one pixel for a blended edge.
  EXPECT_EQ(coverage(img, Rect(0, 41, 200, 59), 1, {0, 0, 0}), 0);   // below the rect: clipped
  EXPECT_EQ(coverage(img, Rect(111, 0, 89, 100), 1, {0, 0, 0}), 0);  // right of the rect
  Rect bounds = s.boundingRectWithSize(Size{100, 1e300});
  EXPECT_LE(bounds.width(), 100.5);
  // Measured without a height limit, the text needs more than twice the 30 points it was drawn
  // into, so the drawing above really had something to clip.
  EXPECT_GT(bounds.height(), 60);
}

TEST(TextDrawingTest, DrawInRectLimitsLinesAndTruncatesTheLast) {
  NSAttributedString s(kLongText,
                       Dictionary{{Value(NSFontAttributeName), Value(UIFont::systemFontOfSize(17))}});
  auto image = UIGraphicsImageRenderer(Size{200, 200}, {1, false}).imageWithActions([&](auto&) {
    // The rect has room for many more lines, so it is the limit of two, not clipping, that keeps
    // the area below empty.
    s.drawInRect(Rect(0, 0, 150, 200), 2, NSLineBreakMode::ByTruncatingTail);
  });
  double lineH = UIFont::systemFontOfSize(17)->lineHeight();
  EXPECT_GT(coverage(*image->CGImage(), Rect(0, lineH, 150, lineH), 1, {0, 0, 0}), 0.03);
  EXPECT_EQ(coverage(*image->CGImage(), Rect(0, 2 * lineH + 1, 200, 200 - 2 * lineH - 1), 1, {0, 0, 0}), 0);
}

// Snapshot queues draw text off the main thread; every thread gets the same pixels.
TEST(TextDrawingTest, ThreadsLayOutAndDrawTheSameText) {
  // Each call builds its own string, layout manager and renderer, so the threads share nothing
  // created by the test except the constant text.
  auto draw = [] {
    auto s = std::make_shared<NSAttributedString>(
        kLongText, Dictionary{{Value(NSFontAttributeName), Value(UIFont::systemFontOfSize(15))},
                              {Value(NSForegroundColorAttributeName), Value(UIColor::blueColor())}});
    auto lm = layoutFor(s, 180);
    return UIGraphicsImageRenderer(Size{200, 120}, {2, true}).imageWithActions([&](auto&) {
      lm->drawGlyphsAtPoint(Point{0, 0});
    });
  };
  UIImageRef results[4];
  std::vector<std::thread> threads;
  // The captured r refers to the array element, not to a loop variable that goes away, so each
  // thread writes to its own slot.
  for (auto& r : results) threads.emplace_back([&r, draw] { r = draw(); });
  // The results may be read only after the joins, which make the threads' writes visible here.
  for (auto& t : threads) t.join();
  UIImageRef here = draw();
  for (auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->CGImage()->dataLength(), here->CGImage()->dataLength());
    // Compares byte for byte, so even the blended edges must agree with the drawing made on this
    // thread.
    EXPECT_EQ(0, std::memcmp(r->CGImage()->data(), here->CGImage()->data(), here->CGImage()->dataLength()));
  }
}

}  // namespace
}  // namespace phone
