/*
 * Compares two ways of getting a window's pixels: drawing the live tree, and capturing the tree
 * into a display list that is drawn afterwards through a draw cache. Both use the same size and
 * scale, so the bitmaps can be compared byte by byte. The caller owns the cache, hands it to one
 * frame after another and closes each with endFrame, which lets the tests see what is kept between
 * frames. Custom drawRect code runs during the capture, while the finished list can be drawn on
 * another thread.
 */
#include "platform/quartz/CALayerDisplayList.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/graphics/TextLayout.h"
#include "platform/graphics/UIBezierPath.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/quartz/CAShapeLayer.h"
#include "platform/quartz/LayerTreeLock.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"

namespace phone {
namespace {

// Shared by the live drawing, the capture, the target bitmap and the pixel lookup. These must
// agree, or the images would differ in size and pixel would read the wrong place.
constexpr double kScale = 2;

// The image has to be taken before the context is ended, because it is read from the current
// context. Begin and end are paired so that the context stack is left as it was found.
CGImageRef drawLive(UIWindow& window) {
  UIGraphicsBeginImageContextWithOptions(window.bounds().size, true, kScale);
  window.drawViewHierarchyInRect(window.bounds(), false);
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image->CGImage();
}

// Sizes are given in points and the bitmap in pixels: a window of 375 x 812 at scale 2 needs 750 x
// 1624.
CGImageRef drawList(const CALayerDisplayList& list, const Size& size, CALayerDrawCache& cache) {
  auto ctx = CGContext::createBitmap(static_cast<std::size_t>(size.width * kScale),
                                     static_cast<std::size_t>(size.height * kScale), kScale, true);
  list.draw(*ctx, cache);
  return ctx->makeImage();
}

// The capture context is new for each call, so whatever carries over from one frame to the next is
// held by the layers or by the draw cache.
CALayerDisplayListRef capture(UIWindow& window) {
  CALayerCaptureContext context;
  context.scale = kScale;
  return CALayerDisplayList::capture(*window.layer(), context);
}

// Counts bytes, not pixels, and lets each byte be off by one to absorb rounding: 100 against 101
// is equal, 100 against 102 differs. Images of different length give SIZE_MAX, so they can't pass
// as having 0 differences.
std::size_t differingBytes(const CGImage& a, const CGImage& b) {
  if (a.dataLength() != b.dataLength()) return SIZE_MAX;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.dataLength(); ++i)
    if (std::abs(int(a.data()[i]) - int(b.data()[i])) > 1) ++differing;
  return differing;
}

using Rgba = std::array<double, 4>;

// Takes points, not pixels: (170, 760) reads column 340, row 1520.
Rgba pixel(const CGImage& image, double x, double y) {
  return image.colorAt(static_cast<std::size_t>(x * kScale), static_cast<std::size_t>(y * kScale));
}

// Compares red, green and blue only and leaves alpha out. The tolerance of 0.02 is about five
// steps of an 8-bit channel.
bool near(const Rgba& a, const Rgba& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 0.02) return false;
  return true;
}

// Remembers how often and on which thread it was drawn. color is a plain field read at drawing
// time, so changing it shows nothing until setNeedsDisplay causes another drawRect.
class Badge : public UIView {
 public:
  using UIView::UIView;
  std::atomic<int> draws{0};
  std::thread::id drawnOn;
  UIColorRef color = UIColor::blueColor();
  void drawRect(const Rect& rect) override {
    ++draws;
    drawnOn = std::this_thread::get_id();
    UIGraphicsGetCurrentContext()->setFillColor(color->CGColor());
    UIBezierPath::bezierPathWithOvalInRect(rect)->fill();
  }
};

// A screen with every kind of content: cards with corners, borders, clipping, partial opacity and a
// turn; labels, a switch, a field, a button, an image, a shape layer, a custom drawing, a hidden view.
std::shared_ptr<UIWindow> busyWindow(std::shared_ptr<Badge>* badge = nullptr) {
  auto window = std::make_shared<UIWindow>(Rect(0, 0, 375, 812));
  window->setHidden(false);  // a window is hidden until shown, and a hidden tree draws nothing
  window->setBackgroundColor(UIColor::whiteColor());
  // The index picks the mix of features. Even cards clip, which matters because inner starts 10
  // points left of the card; the border width runs through 0, 1 and 2. Card 3 is half transparent,
  // unclipped and without a border, while card 4 is turned, clipped and has a border of 1.
  for (int i = 0; i < 6; ++i) {
    auto card = std::make_shared<UIView>(Rect(10, 20 + i * 120.0, 355, 110));
    card->setBackgroundColor(i % 2 ? UIColor::systemFillColor() : UIColor::yellowColor());
    card->layer()->setCornerRadius(12);
    card->layer()->setBorderWidth(i % 3);
    card->layer()->setBorderColor(CGColor::deviceRGB(0, 0, 1, 1));
    card->setClipsToBounds(i % 2 == 0);
    if (i == 3) card->setAlpha(0.5);
    if (i == 4) card->setTransform(AffineTransform::makeRotation(0.05));
    auto inner = std::make_shared<UIView>(Rect(-10, 10, 120, 60));
    inner->setBackgroundColor(UIColor::redColor());
    auto label = std::make_shared<UILabel>(Rect(130, 10, 200, 30));
    label->setText("Row " + std::to_string(i));
    auto toggle = std::make_shared<UISwitch>(Rect(290, 60, 51, 31));
    toggle->setOn(i % 2 == 1);
    auto field = std::make_shared<UITextField>(Rect(130, 60, 150, 34));
    field->setText("secret");
    field->setBorderStyle(UITextBorderStyle::RoundedRect);
    inner->addSubview(std::make_shared<UIView>(Rect(5, 5, 20, 20)));
    auto button = std::make_shared<UIButton>(Rect(20, 75, 90, 30));
    button->setTitle("Pay");
    // The order of these calls fixes the subview indices: button 0, inner 1, label 2, toggle 3,
    // field 4. A later test fetches the label by index 2, so adding a view before it would break
    // that test.
    card->addSubview(button);
    card->addSubview(inner);
    card->addSubview(label);
    card->addSubview(toggle);
    card->addSubview(field);
    window->addSubview(card);
  }
  auto picture = std::make_shared<UIImageView>(Rect(300, 730, 60, 40));
  // Fitted into 60 x 40, a 4 x 2 image grows by min(60 / 4, 40 / 2) = 15 to 60 x 30 and leaves 5
  // points free above and below.
  auto bitmap = CGContext::createBitmap(4, 2, 1, true);
  bitmap->setFillColor(CGColor::deviceRGB(0, 0.5, 0, 1));
  bitmap->fillRect(Rect(0, 0, 4, 2));
  picture->setImage(std::make_shared<UIImage>(bitmap->makeImage(), 1));
  picture->setContentMode(UIViewContentMode::ScaleAspectFit);
  window->addSubview(picture);
  auto shape = CAShapeLayer::layer();
  shape->setFrame(Rect(20, 740, 40, 40));
  shape->setPath(CGPath::createWithRoundedRect(Rect(0, 0, 40, 40), 8, 8));
  shape->setFillColor(CGColor::deviceRGB(1, 0, 1, 1));
  window->layer()->addSublayer(shape);
  auto custom = std::make_shared<Badge>(Rect(150, 740, 40, 40));
  window->addSubview(custom);
  if (badge) *badge = custom;
  // Black, as large as the window and added last, so it would cover the other content if one of
  // the two drawing paths ignored the hidden flag.
  auto hidden = std::make_shared<UIView>(Rect(0, 0, 375, 812));
  hidden->setBackgroundColor(UIColor::blackColor());
  hidden->setHidden(true);
  window->addSubview(hidden);
  // Settles the frames before the window is returned, so that capturing and live drawing start
  // from the same layout.
  window->layoutIfNeeded();
  return window;
}

// Drawing from the copy gives the same pixels as drawing the live tree.
TEST(DisplayListTest, DrawsWhatTheLiveTreeDraws) {
  auto window = busyWindow();
  CALayerDrawCache cache;
  auto list = capture(*window);
  auto live = drawLive(*window), copied = drawList(*list, window->bounds().size, cache);
  ASSERT_TRUE(live && copied);
  EXPECT_EQ(differingBytes(*live, *copied), 0u);
  // Unchanged labels are drawn from the kept layouts the next time, to the same pixels.
  EXPECT_GT(cache.size(), 0u);
  cache.endFrame();
  // This is a new capture, so the kept layouts can only be found through the cache, not through
  // the earlier list.
  auto again = drawList(*capture(*window), window->bounds().size, cache);
  EXPECT_EQ(differingBytes(*live, *again), 0u);
}

// Text whose drawing did not change is drawn from the layouts kept from earlier frames, even when labels
// swapped texts (as reused cells do) or come back after other frames; a change of text, font, colour or
// width lays out afresh and draws what the live tree draws.
TEST(DisplayListTest, LabelsAreLaidOutAgainOnlyWhenWhatTheyShowChanges) {
  auto window = std::make_shared<UIWindow>(Rect(0, 0, 200, 100));
  window->setHidden(false);
  window->setBackgroundColor(UIColor::whiteColor());
  const std::string tag = std::to_string(std::rand());
  auto a = std::make_shared<UILabel>(Rect(10, 10, 180, 30));
  auto b = std::make_shared<UILabel>(Rect(10, 50, 180, 30));
  a->setText("Alpha " + tag);
  b->setText("Beta " + tag);
  auto field = std::make_shared<UITextField>(Rect(10, 85, 180, 14));
  field->setText("Field " + tag);
  window->addSubview(a);
  window->addSubview(b);
  window->addSubview(field);
  CALayerDrawCache cache;
  // One complete frame: capture, draw, close. The cache is held by reference and lives for the
  // whole test, so the layout count around a call shows what had to be laid out again.
  auto frame = [&] {
    auto image = drawList(*capture(*window), window->bounds().size, cache);
    cache.endFrame();
    return image;
  };
  auto previous = frame();

  // The counter is a running total, so only the difference around a frame means something.
  std::uint64_t before = text_layout::layoutCount();
  auto unchanged = frame();
  EXPECT_EQ(text_layout::layoutCount(), before);
  EXPECT_EQ(differingBytes(*previous, *unchanged), 0u);

  // A screen that comes back after a few frames of another one.
  a->setHidden(true);
  for (int i = 0; i < 3; ++i) frame();
  a->setHidden(false);
  before = text_layout::layoutCount();
  EXPECT_EQ(differingBytes(*previous, *frame()), 0u);
  EXPECT_EQ(text_layout::layoutCount(), before);

  // Each label now shows the string the other one had, at the same size and in the same font. Both
  // layouts must be found again, which works only if entries are looked up by what is drawn and
  // not by which label draws it.
  a->setText("Beta " + tag);
  b->setText("Alpha " + tag);
  before = text_layout::layoutCount();
  auto swapped = frame();
  EXPECT_EQ(text_layout::layoutCount(), before);
  EXPECT_GT(differingBytes(*previous, *swapped), 0u);
  EXPECT_EQ(differingBytes(*drawLive(*window), *swapped), 0u);

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"text", [&] { a->setText("Gamma " + tag); }},
      {"font", [&] { a->setFont(UIFont::boldSystemFontOfSize(12)); }},
      {"colour", [&] { a->setTextColor(UIColor::redColor()); }},
      {"width", [&] { a->setFrame(Rect(10, 10, 60, 30)); }},
      {"field text", [&] { field->setText("Changed " + tag); }},
  };
  // The changes add up, and each frame is compared with the one just before it. By the time the
  // width shrinks, the label already shows the new text in bold and red, so the order of the table
  // matters.
  previous = swapped;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.apply();
    // Read after the setter and after the live drawing of the previous pass, so that layouts made
    // by either of them are not counted as made by frame().
    before = text_layout::layoutCount();
    auto changed = frame();
    EXPECT_GT(text_layout::layoutCount(), before);
    EXPECT_GT(differingBytes(*previous, *changed), 0u);
    EXPECT_EQ(differingBytes(*drawLive(*window), *changed), 0u);
    previous = changed;
  }
}

// Content entries outlive frames without use, but only the most recently used ones, up to the bound.
TEST(DisplayListTest, DrawCacheKeepsTheMostRecentlyUsedContentUpToItsBound) {
  CALayerDrawCache cache;
  // Twice the bound forces entries out. "text 0" is the oldest but is looked up on each pass, so
  // it stays recent; "text 1" is stored once, not used again and must go.
  const std::size_t n = 2 * CALayerDrawCache::kMaxContentEntries;
  for (std::size_t i = 0; i < n; ++i) {
    cache.storeContent("text " + std::to_string(i), std::make_shared<CALayerDrawCache::Entry>());
    EXPECT_TRUE(cache.findContent("text 0"));  // drawn in every frame
    cache.endFrame();
  }
  EXPECT_LE(cache.size(), CALayerDrawCache::kMaxContentEntries);
  EXPECT_TRUE(cache.findContent("text 0"));
  EXPECT_FALSE(cache.findContent("text 1"));
  EXPECT_TRUE(cache.findContent("text " + std::to_string(n - 1)));
  // The oldest of the newer survivors. With a bound of 4 the loop would store 0 to 7 and keep 0,
  // 5, 6 and 7, and 8 - 4 + 1 = 5.
  EXPECT_TRUE(cache.findContent("text " + std::to_string(n - CALayerDrawCache::kMaxContentEntries + 1)));
}

// The copy is a moment of the tree: later changes do not reach it, and drawing it needs no tree lock.
TEST(DisplayListTest, IsAMomentOfTheTreeDrawnWithoutTheTreeLock) {
  auto window = busyWindow();
  auto label = std::dynamic_pointer_cast<UILabel>(window->subviews().front()->subviews()[2]);
  ASSERT_TRUE(label);
  auto list = capture(*window);
  // Taken before the changes below, so it is the picture that the list must still produce after
  // them.
  auto before = drawLive(*window);
  label->setText("Changed after the capture");
  window->subviews().front()->setBackgroundColor(UIColor::blackColor());

  // Read before the thread starts, so the thread needs only the list and this copy and does not
  // touch the window.
  const Size size = window->bounds().size;
  std::promise<CGImageRef> drawn;
  auto result = drawn.get_future();
  std::thread drawer;
  {
    LayerTreeLock held;  // the main thread holds the tree while the copy is drawn elsewhere
    drawer = std::thread([&] {
      // The thread has a cache of its own and shares none with the capturing thread.
      CALayerDrawCache cache;
      drawn.set_value(drawList(*list, size, cache));
    });
    // If drawing the list needed the tree lock, it could not finish while held exists, and a plain
    // get() would wait forever. The time limit turns that into a failed check.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  drawer.join();
  EXPECT_EQ(differingBytes(*before, *result.get()), 0u);
}

// Custom drawing runs on the capturing thread, into a bitmap kept until the view asks to be redrawn.
TEST(DisplayListTest, CustomDrawingRunsWhenCapturedAndOnlyAgainAfterSetNeedsDisplay) {
  std::shared_ptr<Badge> badge;
  auto window = busyWindow(&badge);
  CALayerDrawCache cache;
  auto first = drawList(*capture(*window), window->bounds().size, cache);
  // The first frame may draw the view more than once, so the later checks count from this value
  // instead of a fixed number.
  const int draws = badge->draws;
  EXPECT_GE(draws, 1);
  EXPECT_EQ(badge->drawnOn, std::this_thread::get_id());
  // This point is the centre of the badge, whose frame is 40 x 40 at (150, 740), so it lies well
  // inside the oval.
  EXPECT_TRUE(near(pixel(*first, 170, 760), Rgba{0, 0, 1, 1}));

  drawList(*capture(*window), window->bounds().size, cache);
  EXPECT_EQ(badge->draws, draws);  // nothing changed: the kept bitmap

  badge->color = UIColor::redColor();
  // Without this call the kept bitmap would be used again and the new colour would not appear.
  badge->setNeedsDisplay();
  auto redrawn = drawList(*capture(*window), window->bounds().size, cache);
  EXPECT_EQ(badge->draws, draws + 1);
  EXPECT_TRUE(near(pixel(*redrawn, 170, 760), Rgba{1, 0, 0, 1}));
}

class ThrowingView : public UIView {
 public:
  using UIView::UIView;
  // The exception is thrown during the capture, since that is when custom drawing runs. It must be
  // caught there, before it reaches the caller.
  void drawRect(const Rect&) override { throw std::runtime_error("host bug"); }
};

TEST(DisplayListTest, AThrowingCustomDrawingCostsOnlyItsOwnPixels) {
  auto window = std::make_shared<UIWindow>(Rect(0, 0, 50, 50));
  window->setHidden(false);
  window->setBackgroundColor(UIColor::greenColor());
  window->addSubview(std::make_shared<ThrowingView>(Rect(0, 0, 10, 10)));
  CALayerDrawCache cache;
  CALayerDisplayListRef list;
  ASSERT_NO_THROW(list = capture(*window));
  auto image = drawList(*list, Size{50, 50}, cache);
  EXPECT_TRUE(near(pixel(*image, 25, 25), Rgba{0, 1, 0, 1}));
  // The context made current for the view has to be popped when drawRect throws, too. One left
  // behind would stay current for whatever code draws next on this thread.
  EXPECT_FALSE(UIGraphicsGetCurrentContext());
}

}  // namespace
}  // namespace phone
