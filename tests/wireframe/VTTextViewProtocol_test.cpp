/*
 * Tests the rectangles reported for lines of text, the averaging of text colours and the bars
 * drawn from those lines. The first two tests call VTTextViewProtocol on views that are in no
 * window, with lines gathering the reported rectangles. The last one builds a whole screen and
 * therefore needs the WireframeTest fixture. Most positions are checked as bounds or with a
 * tolerance, because they depend on font metrics.
 */
#include "src/wireframe/VTTextViewProtocol.h"

#include <gtest/gtest.h>

#include "WireframeTestSupport.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "src/wireframe/VTWireframeColors.h"
#include "src/wireframe/VTWireframeViewCache.h"

namespace vistrel::testing {
namespace {

using phone::Rect;
using phone::UIColor;

std::vector<Rect> lines(phone::UIView& view) {
  std::vector<Rect> out;
  // The block writes to a local, so this relies on the enumeration calling it before it returns.
  VTTextViewProtocol::enumerateTextLineRectsUsingBlock(view, [&](const Rect& r) { out.push_back(r); });
  return out;
}

const char* kLong = "A rather long product description that needs several lines";

TEST(TextLineRectsTest, EachTextClassReportsItsOwnLines) {
  phone::UILabel single(Rect(0, 0, 120, 30));
  single.setText(kLong);  // one line, truncated at the tail
  auto one = lines(single);
  ASSERT_EQ(one.size(), 1u) << "the first line as word wrapping lays it out";
  EXPECT_LE(one[0].maxX(), 120);
  EXPECT_GT(one[0].width(), 60);
  // The middle of a label 30 points high is 15.
  EXPECT_NEAR(one[0].midY(), 15, 1) << "centred like the drawn text";

  phone::UILabel wrapped(Rect(0, 0, 120, 200));
  wrapped.setText(kLong);
  wrapped.setNumberOfLines(0);
  auto many = lines(wrapped);
  ASSERT_GE(many.size(), 3u);
  for (std::size_t i = 1; i < many.size(); ++i) EXPECT_GT(many[i].minY(), many[i - 1].maxY()) << "bars apart";

  phone::UILabel clipped(Rect(0, 0, 120, 20));  // three lines wanted, one fits
  clipped.setText(kLong);
  clipped.setNumberOfLines(3);
  // An intersection equal to the line means that it lies wholly inside the label. A line cut away
  // completely may come as a null rectangle.
  for (const Rect& r : lines(clipped)) EXPECT_TRUE(Rect(0, 0, 120, 20).intersection(r) == r || r.isNull());

  phone::UITextField field(Rect(0, 0, 200, 40));
  EXPECT_TRUE(lines(field).empty()) << "empty text, no bar";
  field.setText("ada");
  auto typed = lines(field);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_NEAR(typed[0].midY(), 20, 0.5);
  // The bar follows the width of the three letters and not the 200 points of the field.
  EXPECT_LT(typed[0].width(), 60);

  phone::UITextView text(Rect(0, 0, 200, 300));
  text.setText("First line\nSecond line\nThird");
  auto paragraph = lines(text);
  ASSERT_EQ(paragraph.size(), 3u);
  // A UITextView has a top inset of 8 points by default.
  EXPECT_GE(paragraph[0].minY(), 8) << "below the top inset";
  // Not animated, so the new offset already holds when the lines are read again.
  text.setContentOffset(phone::Point{0, 30}, false);
  EXPECT_LT(lines(text)[1].minY(), paragraph[1].minY()) << "scrolling moves the bars";
}

TEST(TextLineRectsTest, AverageTextColours) {
  phone::UILabel label(Rect(0, 0, 100, 20));
  label.setText("plain");
  label.setTextColor(UIColor::clearColor());
  EXPECT_TRUE(VTTextViewProtocol::averageTextColor(label)->isEqual(*UIColor::labelColor()))
      << "clear: labelColor";

  auto mixed = std::make_shared<phone::NSMutableAttributedString>("aaaabbbb");
  mixed->addAttribute(phone::NSForegroundColorAttributeName, phone::Value(UIColor::redColor()), {0, 4});
  // Ranges are location and length, so this one covers the last four letters. Four red and four
  // blue letters average to 4 / 8 = 0.5 in each of the two channels.
  mixed->addAttribute(phone::NSForegroundColorAttributeName, phone::Value(UIColor::blueColor()), {4, 4});
  double r = 0, g = 0, b = 0, a = 0;
  VTTextViewProtocol::averageForegroundColor(*mixed)->getRed(&r, &g, &b, &a);
  EXPECT_DOUBLE_EQ(r, 0.5);
  EXPECT_DOUBLE_EQ(b, 0.5);
  EXPECT_DOUBLE_EQ(a, 1.0);
}

class TextBarsTest : public WireframeTest {};

TEST_F(TextBarsTest, SegmentLabelsDrawTheirBarsInTheStrokeColour) {
  auto control = std::make_shared<phone::UISegmentedControl>(std::vector<std::string>{"Day", "Week"},
                                                             Rect(20, 100, 200, 32));
  root->view()->addSubview(control);
  // The control is laid out first, because its segments need their sizes before they can place
  // their labels.
  control->layoutIfNeeded();
  for (const auto& segment : control->segments()) segment->layoutIfNeeded();
  // A segmented control is not a component: its labels are walked.
  build(3);
  // The build leaves the label's shape layer in the view cache, with one sublayer for the single
  // line of "Day".
  auto bars = VTWireframeViewCache::of(*control->segments()[0]->label())->vtCachedShapeLayer;
  ASSERT_TRUE(bars);
  ASSERT_EQ(bars->sublayers().size(), 1u);
  EXPECT_EQ(bars->sublayers()[0]->backgroundColor(), VTWireframeColors::vtDefaultStrokeColor()->CGColor());
}

}  // namespace
}  // namespace vistrel::testing
