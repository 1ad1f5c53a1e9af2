/*
 * Checks how a label measures, places and colours its text, and how an image view hands its image
 * to its layer. The label tests use the measuring and attributed-text calls directly and need no
 * window. The image test observes the layer's contents key, so it covers both the stored value and
 * the notification for each change.
 */
#include <gtest/gtest.h>

#include "UIKitFixture.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

using namespace phone;

namespace {

class ContentsWatcher : public Object, public KeyValueObserver {
  VT_RUNTIME_CLASS(ContentsWatcher, Object)
 public:
  void observeValueForKeyPath(const std::string&, Object*, const Dictionary&, void*) override { ++changes; }
  int changes = 0;
};

}  // namespace

TEST(UILabel, TextRectGrowsWithLinesUpToTheLimit) {
  auto label = std::make_shared<UILabel>(Rect(0, 0, 120, 200));
  label->setText("A rather long sentence that needs several lines at this width");
  Rect one = label->textRectForBounds(label->bounds(), 1);
  Rect three = label->textRectForBounds(label->bounds(), 3);
  Rect all = label->textRectForBounds(label->bounds(), 0);
  EXPECT_EQ(one.origin, (Point{0, 0}));
  EXPECT_LE(one.width(), 120);
  // The slack is half a line, so three lines pass at 2.5 to 3.5 times the height of one.
  EXPECT_NEAR(three.height(), one.height() * 3, one.height() * 0.5);
  EXPECT_GT(all.height(), three.height());
  EXPECT_LE(all.height(), 200);
  // Vertically centred where it is drawn.
  label->setNumberOfLines(1);
  Rect drawn = label->drawingTextRect();
  EXPECT_NEAR(drawn.midY(), 100, 1);
  // Measuring is unaffected by centring: this rect still starts at the top left, while the drawn
  // one sits around y = 100, the middle of 200 points.
  EXPECT_EQ(label->textRectForBounds(label->bounds(), 1), one);
  label->setText("");
  EXPECT_EQ(label->textRectForBounds(label->bounds(), 0).size, (Size{0, 0}));
}

TEST(UILabel, AttributedRunsKeepTheirColoursAndTakeTheLabelsDefaults) {
  auto label = std::make_shared<UILabel>(Rect(0, 0, 300, 40));
  label->setTextColor(UIColor::blueColor());
  auto text = std::make_shared<NSMutableAttributedString>("red and plain");
  // Covers characters 0 to 2, the word "red"; index 5, read below, lies in the next word and must
  // fall back to the label's blue.
  text->addAttribute(NSForegroundColorAttributeName, Value(UIColor::redColor()), NSRange{0, 3});
  label->setAttributedText(text);
  EXPECT_EQ(label->text(), "red and plain");
  auto shown = label->effectiveAttributedText();
  auto colorAt = [&](std::size_t i) {
    return shown->attributeAtIndex(NSForegroundColorAttributeName, i).objectAs<UIColor>();
  };
  EXPECT_TRUE(colorAt(0)->isEqual(*UIColor::redColor()));
  EXPECT_TRUE(colorAt(5)->isEqual(*UIColor::blueColor()));
  EXPECT_TRUE(shown->attributeAtIndex(NSFontAttributeName, 5).objectAs<UIFont>());
}

TEST(UIImageView, ImageBecomesTheLayerContentsObservably) {
  UIGraphicsBeginImageContextWithOptions(Size{4, 2}, true, 1);
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_TRUE(image);
  auto view = std::make_shared<UIImageView>(Rect(0, 0, 40, 20));
  auto watcher = std::make_shared<ContentsWatcher>();
  addObserver(*view->layer(), *watcher, "contents", 0, nullptr);
  view->setImage(image);
  EXPECT_EQ(view->layer()->contents(), image->CGImage());
  EXPECT_EQ(view->sizeThatFits(Size{}), (Size{4, 2}));
  view->setImage(nullptr);
  EXPECT_EQ(view->layer()->contents(), nullptr);
  // One change for setting the image and one for clearing it; registering with options 0 adds
  // none.
  EXPECT_EQ(watcher->changes, 2);
  removeObserver(*view->layer(), *watcher, "contents");
  EXPECT_FALSE(view->isUserInteractionEnabled());
}
