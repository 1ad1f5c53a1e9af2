#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIBezierPath.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

namespace phone {
namespace {

using Rgba = std::array<double, 4>;
const Rgba kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kWhite{1, 1, 1, 1};

::testing::AssertionResult near(const Rgba& got, const Rgba& want, double tolerance = 0.03) {
  for (int i = 0; i < 4; ++i)
    if (std::fabs(got[i] - want[i]) > tolerance)
      return ::testing::AssertionFailure()
             << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ")";
  return ::testing::AssertionSuccess();
}

UIViewRef colored(const Rect& frame, UIColorRef color) {
  auto v = std::make_shared<UIView>(frame);
  v->setBackgroundColor(std::move(color));
  return v;
}

// Draws `view` the way the native snapshot does: an opaque image context of its size at `scale`.
UIImageRef snapshot(UIView& view, double scale = 2.0) {
  Size size = view.bounds().size;
  UIGraphicsBeginImageContextWithOptions(size, true, scale);
  bool drawn = view.drawViewHierarchyInRect(Rect(Point{}, size), false);
  UIImageRef image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return drawn ? image : nullptr;
}

Rgba at(const UIImageRef& img, double x, double y) {
  return img->CGImage()->colorAt(static_cast<std::size_t>(x * img->scale()),
                                 static_cast<std::size_t>(y * img->scale()));
}

class CircleView : public UIView {
 public:
  using UIView::UIView;
  void drawRect(const Rect& rect) override {
    auto ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(UIColor::blueColor()->CGColor());
    UIBezierPath::bezierPathWithOvalInRect(rect)->fill();
  }
};

TEST(UIViewDrawingTest, DrawsBackgroundsClippingAlphaHiddenAndTransforms) {
  auto root = colored(Rect(0, 0, 200, 200), UIColor::whiteColor());
  auto clip = colored(Rect(10, 10, 50, 50), UIColor::greenColor());
  clip->setClipsToBounds(true);
  clip->addSubview(colored(Rect(25, 25, 100, 100), UIColor::redColor()));  // clipped at 60
  root->addSubview(clip);
  auto hidden = colored(Rect(100, 10, 50, 50), UIColor::redColor());
  hidden->setHidden(true);
  root->addSubview(hidden);
  auto faded = colored(Rect(10, 100, 50, 50), UIColor::blueColor());
  faded->setAlpha(0.5);
  root->addSubview(faded);
  auto turned = colored(Rect(100, 140, 80, 10), UIColor::redColor());  // centre (140, 145)
  turned->setTransform(AffineTransform::makeRotation(M_PI / 2));
  root->addSubview(turned);

  auto img = snapshot(*root);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->CGImage()->width(), 400u);
  EXPECT_TRUE(near(at(img, 20, 20), kGreen));
  EXPECT_TRUE(near(at(img, 50, 50), kRed));
  EXPECT_TRUE(near(at(img, 70, 70), kWhite));   // outside the clip
  EXPECT_TRUE(near(at(img, 120, 30), kWhite));  // hidden view
  EXPECT_TRUE(near(at(img, 30, 120), Rgba{0.5, 0.5, 1, 1}));
  EXPECT_TRUE(near(at(img, 140, 110), kRed));  // vertical now
  EXPECT_TRUE(near(at(img, 105, 145), kWhite));
}

class ThrowingView : public UIView {
 public:
  using UIView::UIView;
  void drawRect(const Rect&) override { throw std::runtime_error("host bug"); }
};

TEST(UIViewDrawingTest, AThrowingDrawRectLeavesNoContextBehind) {
  auto root = colored(Rect(0, 0, 50, 50), UIColor::whiteColor());
  root->addSubview(std::make_shared<ThrowingView>(Rect(0, 0, 10, 10)));
  UIGraphicsBeginImageContextWithOptions(Size{50, 50}, true, 1);
  auto ctx = UIGraphicsGetCurrentContext();
  EXPECT_THROW(root->drawViewHierarchyInRect(Rect(0, 0, 50, 50), false), std::runtime_error);
  EXPECT_EQ(UIGraphicsGetCurrentContext(), ctx);
  UIGraphicsEndImageContext();
  EXPECT_FALSE(UIGraphicsGetCurrentContext());
  // The tree is not left locked: another thread can still draw it.
  std::thread([&] {
    UIGraphicsBeginImageContextWithOptions(Size{50, 50}, true, 1);
    root->subviews().front()->removeFromSuperview();
    EXPECT_TRUE(root->drawViewHierarchyInRect(Rect(0, 0, 50, 50), false));
    UIGraphicsEndImageContext();
  }).join();
}

TEST(UIViewDrawingTest, RoundedBorderedViewsAndCustomDrawRect) {
  auto root = colored(Rect(0, 0, 100, 100), UIColor::whiteColor());
  auto card = colored(Rect(10, 10, 80, 40), UIColor::greenColor());
  card->layer()->setCornerRadius(10);
  card->layer()->setBorderWidth(2);
  card->layer()->setBorderColor(CGColor::deviceRGB(1, 0, 0, 1));
  root->addSubview(card);
  auto circle = std::make_shared<CircleView>(Rect(10, 60, 30, 30));
  root->addSubview(circle);
  auto img = snapshot(*root);
  EXPECT_TRUE(near(at(img, 11, 11), kWhite));  // rounded corner
  EXPECT_TRUE(near(at(img, 50, 11), kRed));    // border
  EXPECT_TRUE(near(at(img, 50, 30), kGreen));
  EXPECT_TRUE(near(at(img, 25, 75), kBlue));   // centre of the drawn circle
  EXPECT_TRUE(near(at(img, 11, 61), kWhite));  // outside the circle
}

TEST(UIViewDrawingTest, DrawsIntoTheGivenRectAndNeedsAContext) {
  auto root = colored(Rect(0, 0, 100, 100), UIColor::redColor());
  root->addSubview(colored(Rect(50, 0, 50, 100), UIColor::blueColor()));
  EXPECT_FALSE(root->drawViewHierarchyInRect(Rect(0, 0, 100, 100), false));  // no current context

  UIGraphicsBeginImageContextWithOptions(Size{100, 100}, true, 1);
  EXPECT_TRUE(root->drawViewHierarchyInRect(Rect(0, 50, 50, 50), false));  // half size, bottom left
  auto img = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_TRUE(near(at(img, 10, 75), kRed));
  EXPECT_TRUE(near(at(img, 40, 75), kBlue));
  EXPECT_TRUE(near(at(img, 75, 75), Rgba{0, 0, 0, 1}));  // untouched opaque black
  EXPECT_TRUE(near(at(img, 10, 25), Rgba{0, 0, 0, 1}));
}

// Share of pixels in a point rect that are darker than `threshold` grey (text is dark on light).
double inked(const UIImageRef& img, const Rect& r, double threshold = 0.5) {
  int hits = 0, total = 0;
  double step = 1.0 / img->scale();
  for (double y = r.minY(); y < r.maxY(); y += step)
    for (double x = r.minX(); x < r.maxX(); x += step) {
      auto c = at(img, x, y);
      ++total;
      if ((c[0] + c[1] + c[2]) / 3 < threshold) ++hits;
    }
  return total ? double(hits) / total : 0;
}

CGImageRef quadrants() {
  auto ctx = CGContext::createBitmap(40, 40, 1.0, true);
  ctx->setFillColor(CGColor::deviceRGB(1, 0, 0, 1));
  ctx->fillRect(Rect(0, 0, 20, 40));
  ctx->setFillColor(CGColor::deviceRGB(0, 0, 1, 1));
  ctx->fillRect(Rect(20, 0, 20, 40));
  return ctx->makeImage();
}

TEST(UIViewDrawingTest, ControlStatesChangeTheirDrawing) {
  auto root = colored(Rect(0, 0, 200, 200), UIColor::whiteColor());
  auto off = std::make_shared<UISwitch>(Rect(10, 10, 51, 31));
  root->addSubview(off);
  auto spinning = std::make_shared<UIActivityIndicatorView>();
  spinning->setFrame(Rect(100, 10, 20, 20));
  spinning->startAnimating();
  root->addSubview(spinning);
  auto stopped = std::make_shared<UIActivityIndicatorView>();
  stopped->setFrame(Rect(150, 10, 20, 20));
  root->addSubview(stopped);
  auto cell = std::make_shared<UITableViewCell>();
  cell->setFrame(Rect(0, 100, 200, 44));
  cell->setSelected(true);
  root->addSubview(cell);
  auto img = snapshot(*root);
  // Off: grey track on the right, knob on the left.
  EXPECT_TRUE(near(at(img, 52, 25.5), Rgba{233 / 255.0, 233 / 255.0, 235 / 255.0, 1}));
  EXPECT_TRUE(near(at(img, 24, 25.5), kWhite));
  // A running spinner has grey spokes; a stopped one that hides is not drawn.
  EXPECT_LT(inked(img, Rect(100, 10, 20, 20), 0.9), 0.5);
  EXPECT_GT(inked(img, Rect(100, 10, 20, 20), 0.95), 0.02);
  EXPECT_EQ(inked(img, Rect(150, 10, 20, 20), 0.99), 0);
  // A selected row is shaded.
  EXPECT_TRUE(near(at(img, 100, 120), Rgba{209 / 255.0, 209 / 255.0, 214 / 255.0, 1}));
}

TEST(UIViewDrawingTest, SliderSegmentsAndScrolledTextView) {
  auto root = colored(Rect(0, 0, 300, 300), UIColor::whiteColor());
  auto slider = std::make_shared<UISlider>(Rect(10, 10, 200, 30));
  slider->setValue(0.75);
  root->addSubview(slider);
  auto segments = std::make_shared<UISegmentedControl>(std::vector<std::string>{"Day", "Week", "Month"},
                                                       Rect(10, 60, 240, 32));
  segments->setSelectedSegmentIndex(1);
  root->addSubview(segments);
  auto notes = std::make_shared<UITextView>(Rect(10, 110, 280, 100));
  std::string text;
  for (int i = 0; i < 12; ++i) text += "Line " + std::to_string(i) + " of the notes\n";
  notes->setText(text);
  root->addSubview(notes);
  root->layoutIfNeeded();
  auto img = snapshot(*root);
  if (const char* dir = std::getenv("VT_DRAWING_DUMP"))
    img->CGImage()->writePNG(std::string(dir) + "/controls.png");
  // Slider: blue track left of the thumb (at 75 %), grey right of it, white thumb.
  Rgba blue{0, 122 / 255.0, 1, 1};
  EXPECT_TRUE(near(at(img, 40, 25), blue));
  EXPECT_TRUE(near(at(img, 200, 25), Rgba{229 / 255.0, 229 / 255.0, 234 / 255.0, 1}));
  double thumb = 10 + 14 + (200 - 28) * 0.75;
  EXPECT_TRUE(near(at(img, thumb, 25), kWhite));
  // Segments: the selected middle one is a white tile on the control's grey, with its title.
  EXPECT_TRUE(near(at(img, 20, 64), Rgba{0.93, 0.93, 0.93, 1}));
  EXPECT_TRUE(near(at(img, 100, 64), kWhite));
  EXPECT_GT(inked(img, Rect(10, 60, 80, 32)), 0.02);
  EXPECT_GT(inked(img, Rect(90, 60, 80, 32)), 0.02);
  // Text view: text from the top inset; scrolled, the first lines leave the view.
  EXPECT_GT(inked(img, Rect(10, 118, 100, 20)), 0.05);
  notes->setContentOffset(Point{0, 40}, false);
  auto scrolled = snapshot(*root);
  EXPECT_GT(inked(scrolled, Rect(10, 110, 100, 100)), 0.02);
  EXPECT_NE(inked(scrolled, Rect(10, 118, 100, 20)), inked(img, Rect(10, 118, 100, 20)));
  EXPECT_EQ(inked(scrolled, Rect(10, 212, 280, 80)), 0);  // nothing drawn below the view
}

// Snapshots are drawn on a snapshot queue while the main thread keeps changing the screen.
TEST(UIViewDrawingTest, DrawingOffTheMainThreadWhileTheTreeChanges) {
  auto root = colored(Rect(0, 0, 200, 100), UIColor::whiteColor());
  auto label = std::make_shared<UILabel>(Rect(10, 10, 180, 30));
  root->addSubview(label);
  std::atomic<bool> done{false};
  std::thread drawer([&] {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(snapshot(*root, 1.0));
    done = true;
  });
  for (int i = 0; !done; ++i) {
    label->setText("Count " + std::to_string(i));
    auto extra = colored(Rect(i % 100, 50, 20, 20), UIColor::redColor());
    root->addSubview(extra);
    extra->removeFromSuperview();
  }
  drawer.join();
}

// A host's list data source: five plain rows with a disclosure chevron.
class RowSource : public Object {
  VT_RUNTIME_CLASS(RowSource, Object)
 public:
  static void registerMethods(Class& cls) {
    cls.addMethod<&RowSource::rows>("tableView:numberOfRowsInSection:");
    cls.addMethod<&RowSource::cell>("tableView:cellForRowAtIndexPath:");
  }
  std::int64_t rows(const UITableViewRef&, std::int64_t) { return 5; }
  UITableViewCellRef cell(const UITableViewRef&, const NSIndexPath& ip) {
    auto c = std::make_shared<UITableViewCell>();
    c->textLabel()->setText("Row number " + std::to_string(ip.row + 1));
    c->accessoryType = UITableViewCellAccessoryType::DisclosureIndicator;
    return c;
  }
};

TEST(UIViewDrawingTest, RealisticScreenShowsBarTextImageSwitchAndBackground) {
  auto window = std::make_shared<UIWindow>(Rect(0, 0, 375, 812));
  window->setBackgroundColor(UIColor::whiteColor());
  auto bar = std::make_shared<UINavigationBar>(Rect(0, 44, 375, 44));
  auto item = std::make_shared<UINavigationItem>();
  item->title = "Profile";
  bar->showItem(item, "", nullptr);
  window->addSubview(bar);
  auto title = std::make_shared<UILabel>(Rect(16, 100, 343, 30));
  title->setText("Good morning");
  title->setFont(UIFont::boldSystemFontOfSize(24));
  window->addSubview(title);
  auto body = std::make_shared<UILabel>(Rect(16, 140, 343, 80));
  body->setText("Your order is on its way and will arrive tomorrow before noon, weather permitting.");
  body->setNumberOfLines(0);
  body->setTextColor(UIColor::darkGrayColor());
  window->addSubview(body);
  auto photo = std::make_shared<UIImageView>(Rect(16, 240, 120, 80));
  photo->setImage(UIImage::imageWithCGImage(quadrants(), 1.0));
  photo->setContentMode(UIViewContentMode::ScaleAspectFit);  // 80 x 80, centred: x 36...116
  window->addSubview(photo);
  auto toggle = std::make_shared<UISwitch>(Rect(300, 260, 51, 31));
  toggle->setOn(true);
  window->addSubview(toggle);
  auto email = std::make_shared<UITextField>(Rect(16, 340, 343, 36));
  email->setBorderStyle(UITextBorderStyle::RoundedRect);
  email->setText("ada@example.com");
  window->addSubview(email);
  auto search = std::make_shared<UITextField>(Rect(16, 390, 343, 36));
  search->setPlaceholder("Search");
  window->addSubview(search);
  auto source = std::make_shared<RowSource>();
  auto list = std::make_shared<UITableView>(Rect(0, 440, 375, 300));
  list->setDataSource(source);
  list->reloadData();
  window->addSubview(list);
  auto signIn = UIButton::buttonWithType(UIButtonType::System);
  signIn->setFrame(Rect(16, 750, 343, 44));
  signIn->setTitle("Sign in");
  window->addSubview(signIn);
  window->setHidden(false);  // windows start hidden
  window->layoutIfNeeded();

  auto img = snapshot(*window, 3.0);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->CGImage()->width(), 1125u);
  EXPECT_EQ(img->CGImage()->height(), 2436u);
  if (const char* dir = std::getenv("VT_DRAWING_DUMP"))
    img->CGImage()->writePNG(std::string(dir) + "/screen.png");

  // The bar: its grey, its title near the middle, plain ends.
  EXPECT_TRUE(near(at(img, 10, 50), Rgba{0.97, 0.97, 0.97, 1}));
  EXPECT_GT(inked(img, Rect(140, 50, 95, 32)), 0.05);
  EXPECT_EQ(inked(img, Rect(0, 46, 120, 40)), 0);
  // The labels: ink where their text is, none in the empty part of their frames.
  Rect titleText = title->drawingTextRect();
  EXPECT_GT(inked(img, Rect(16, 100 + titleText.minY(), 150, titleText.height())), 0.1);
  EXPECT_EQ(inked(img, Rect(260, 100, 99, 30)), 0);  // "Good morning" ends well before
  Rect bodyText = body->drawingTextRect();
  EXPECT_GT(bodyText.height(), 40);  // wrapped onto several lines
  EXPECT_GT(inked(img, Rect(16, 140 + bodyText.minY(), 343, bodyText.height()), 0.8), 0.05);
  EXPECT_EQ(inked(img, Rect(16, 140, 343, bodyText.minY() - 1), 0.8), 0);
  // The image, aspect fit: red left half, blue right half, the view's empty sides show the window.
  EXPECT_TRUE(near(at(img, 50, 280), kRed));
  EXPECT_TRUE(near(at(img, 100, 280), kBlue));
  EXPECT_TRUE(near(at(img, 20, 280), kWhite));
  // The switch, on: green track on the left, white knob on the right.
  EXPECT_TRUE(near(at(img, 310, 275.5), Rgba{52 / 255.0, 199 / 255.0, 89 / 255.0, 1}));
  EXPECT_TRUE(near(at(img, 336, 275.5), kWhite));
  // The text field: its text inside the field, plain field elsewhere; the placeholder in grey.
  Rect fieldText = email->textRectForBounds(email->bounds());
  EXPECT_GT(inked(img, Rect(16 + fieldText.minX(), 340 + 8, 140, 20)), 0.05);
  EXPECT_EQ(inked(img, Rect(200, 342, 150, 32)), 0);
  EXPECT_TRUE(near(at(img, 300, 358), kWhite));
  EXPECT_GT(inked(img, Rect(16, 398, 70, 20), 0.9), 0.05);
  EXPECT_EQ(inked(img, Rect(16, 398, 70, 20), 0.3), 0);  // placeholder grey, never black
  // The list: each row's text, a separator under it, a chevron at its end, plain row elsewhere.
  for (int row = 0; row < 5; ++row) {
    double top = 440 + row * 44.0;
    EXPECT_GT(inked(img, Rect(16, top + 10, 120, 24)), 0.05) << row;
    EXPECT_EQ(inked(img, Rect(200, top + 4, 130, 36)), 0) << row;
    EXPECT_LT(at(img, 200, top + 43.9)[0], 0.95) << row;
    EXPECT_LT(at(img, 358, top + 19)[0], 0.9) << row;  // on the chevron's upper stroke
  }
  EXPECT_TRUE(near(at(img, 5, 440 + 5 * 44.0 + 20), kWhite));  // below the last row
  // The button: its title in the tint colour, centred.
  int blueish = 0;
  for (double y = 752; y < 792; y += 1.0 / 3)
    for (double x = 140; x < 235; x += 1.0 / 3) {
      auto c = at(img, x, y);
      if (c[2] > 0.8 && c[0] < 0.6) ++blueish;
    }
  EXPECT_GT(blueish, 50);
  EXPECT_EQ(inked(img, Rect(16, 752, 100, 40), 0.9), 0);
  // Background everywhere else.
  for (Point p : {Point{200, 300}, Point{10, 745}, Point{370, 805}, Point{200, 230}})
    EXPECT_TRUE(near(at(img, p.x, p.y), kWhite)) << p.x << "," << p.y;
}

}  // namespace
}  // namespace phone
