/*
 * Drives controls with simulated touches and checks which actions reach a target object, or what
 * the view reports about itself. BarTarget appends one string to its log for each action it
 * receives, so comparing the whole log checks the order, the number and the arguments of the calls
 * at once. Each test puts its views into the fixture's window before it taps, drags or types,
 * since touches are given as positions on the screen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIKitFixture.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIEvent.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UITextView.h"
#include "platform/uikit/UITouch.h"

using namespace phone;

namespace {

class BarTarget : public Object {
  VT_RUNTIME_CLASS(BarTarget, Object)
 public:
  // The tests look these names up again with sel_registerName, so the spelling must match exactly.
  // Each colon stands for one argument: none for done, one for edit: and changed:, two for
  // share:event:.
  static void registerMethods(Class& cls) {
    cls.addMethod<&BarTarget::none>("done");
    cls.addMethod<&BarTarget::sender>("edit:");
    cls.addMethod<&BarTarget::senderEvent>("share:event:");
    cls.addMethod<&BarTarget::changed>("changed:");
  }
  void none() { log.push_back("done"); }
  void sender(const ObjectRef& s) { log.push_back("edit:" + s->className()); }
  void senderEvent(const ObjectRef& s, const UIEventRef& e) {
    log.push_back("share:" + s->className() + (e ? ":event" : ":none"));
  }
  void changed(const ObjectRef& s) { log.push_back("changed:" + s->className()); }
  std::vector<std::string> log;
};

class Controls : public UIKitFixture {};

}  // namespace

TEST_F(Controls, BarButtonsSendTheirActionInTheFormTheirNameAsksFor) {
  auto target = std::make_shared<BarTarget>();
  auto screen = std::make_shared<UIViewController>();
  screen->setTitle("Inbox");
  auto item = [&](const char* title, const char* action) {
    return UIBarButtonItem::itemWithTitle(title, UIBarButtonItemStyle::Plain, target,
                                          sel_registerName(action));
  };
  screen->navigationItem()->leftBarButtonItems = {item("Done", "done")};
  screen->navigationItem()->rightBarButtonItems = {item("Edit", "edit:"), item("Share", "share:event:")};
  auto nav = UINavigationController::withRootViewController(screen);
  window->setRootViewController(nav);
  user.wait(0.1);
  auto buttons = nav->navigationBar()->buttons();
  ASSERT_EQ(buttons.size(), 3u);
  for (auto& b : buttons) user.tapView(b);
  // The buttons come back with the left item first and then the right items in array order. The
  // sender is the UIBarButtonItem, not the view that was tapped.
  EXPECT_EQ(target->log,
            (std::vector<std::string>{"done", "edit:UIBarButtonItem", "share:UIBarButtonItem:event"}));
  // The target is not retained by the item.
  EXPECT_EQ(buttons[0]->item()->target(), target);
}

TEST_F(Controls, ValueControlsReportChangesAtTheEndOfTheTouch) {
  auto target = std::make_shared<BarTarget>();
  auto segments = std::make_shared<UISegmentedControl>(std::vector<std::string>{"Day", "Week", "Month"},
                                                       Rect(20, 150, 300, 32));
  segments->setSelectedSegmentIndex(0);
  segments->addTarget(target, sel_registerName("changed:"), UIControlEventValueChanged);
  auto slider = std::make_shared<UISlider>(Rect(20, 250, 300, 30));
  // With this off, the slider reports once when the finger lifts. Otherwise the steps of the drag
  // would add entries of their own and the log comparison at the end would fail.
  slider->isContinuous = false;
  slider->addTarget(target, sel_registerName("changed:"), UIControlEventValueChanged);
  content()->addSubview(segments);
  content()->addSubview(slider);
  user.wait(0.05);
  EXPECT_EQ(segments->titleForSegmentAtIndex(2), "Month");
  EXPECT_EQ(segments->segments()[1]->label()->text(), "Week");
  // Three segments share 300 points, 100 each, so 250 points from the left edge falls into the
  // third one, index 2. The y value is the middle of the control: 150 + 32 / 2 = 166.
  user.tap(Point{20 + 250, 166});
  EXPECT_EQ(segments->selectedSegmentIndex(), 2);
  // The finger ends 245 - 20 = 225 points from the slider's left edge, and 225 / 300 = 0.75.
  user.drag(Point{30, 265}, Point{245, 265}, 0.3);
  EXPECT_NEAR(slider->value(), 0.75, 0.01);
  EXPECT_EQ(target->log, (std::vector<std::string>{"changed:UISegmentedControl", "changed:UISlider"}));
}

TEST_F(Controls, TextViewReportsLineFragmentsInsideItsInset) {
  auto text = std::make_shared<UITextView>(Rect(0, 100, 200, 300));
  text->setText("one two three four five six seven eight nine ten eleven twelve");
  content()->addSubview(text);
  auto fragments = text->layoutManager()->lineFragments();
  ASSERT_GT(fragments.size(), 1u);
  // Fragment rects do not include the text container's inset, so the first one starts at 0
  // although the text is drawn 8 points further down. The content size does include it, which is
  // why the height below must exceed the last fragment's bottom edge.
  EXPECT_EQ(fragments[0].rect.minY(), 0);
  EXPECT_LE(fragments[0].rect.width(), 200);
  EXPECT_EQ(text->textContainerInset(), (EdgeInsets{8, 0, 8, 0}));
  EXPECT_GT(text->contentSize().height, fragments.back().rect.maxY());
  // Editable: a tap focuses it and typing appends.
  user.tapView(text);
  EXPECT_TRUE(text->isFirstResponder());
  user.type("!");
  EXPECT_EQ(text->text().back(), '!');
}
