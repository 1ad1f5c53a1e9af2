/*
 * Checks that the keyboard follows the focus: it comes up when a text field becomes first
 * responder and goes away when the field resigns, leaves its window or is destroyed. The fixture
 * puts two fields on the screen and records the keyboard notifications, with their end frames, in
 * two lists that the tests compare after moving the focus. The keyboard manager, the notification
 * center and the current first responder are shared by all tests in the process, so observers have
 * to be removed again after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIKitFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/NSValue.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIKeyboardManager.h"
#include "platform/uikit/UINotifications.h"
#include "platform/uikit/UITextField.h"

using namespace phone;

namespace {

class Keyboard : public UIKitFixture {
 protected:
  void SetUp() override {
    UIKitFixture::SetUp();
    first = std::make_shared<UITextField>(Rect(20, 120, 350, 40));
    second = std::make_shared<UITextField>(Rect(20, 180, 350, 40));
    content()->addSubview(first);
    content()->addSubview(second);
    auto& center = NotificationCenter::defaultCenter();
    for (const char* name :
         {UIKeyboardWillShowNotification, UIKeyboardDidShowNotification, UIKeyboardWillHideNotification,
          UIKeyboardDidHideNotification, UIKeyboardDidChangeFrameNotification})
      tokens.push_back(center.addObserver(name, nullptr, [this](const Notification& n) {
        // Both lists grow together, so an entry in ends has the same index as its name in seen
        // until a test clears only one of them. A notification without a frame adds the null rect
        // to keep them in step.
        seen.push_back(n.name);
        ends.push_back(rectFromValue(n.userInfo.get(UIKeyboardFrameEndUserInfoKey)).value_or(Rect::null()));
      }));
  }
  void TearDown() override {
    // The callbacks hold this, so they must be gone before the fixture is destroyed. Removing them
    // first also keeps notifications sent during the base teardown out of the lists.
    for (auto t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
    UIKitFixture::TearDown();
  }
  std::shared_ptr<UITextField> first, second;
  std::vector<NotificationCenter::Token> tokens;
  std::vector<std::string> seen;
  std::vector<Rect> ends;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(Keyboard, ShowsWhenATextFieldTakesTheFocusAndHidesWhenItLeaves) {
  user.tapView(first);
  EXPECT_TRUE(first->isFirstResponder());
  EXPECT_TRUE(first->isEditing());
  EXPECT_EQ(seen, (Names{UIKeyboardWillShowNotification, UIKeyboardDidShowNotification,
                         UIKeyboardDidChangeFrameNotification}));
  Rect screen = UIScreen::mainScreen().bounds();
  // The keyboard spans the full width at the bottom edge. On a screen 844 points high its top
  // would lie at 844 - 336 = 508.
  EXPECT_EQ(ends[0], Rect(0, screen.height() - 336, screen.width(), 336));
  EXPECT_EQ(UIKeyboardManager::shared().frame(), ends[0]);
  // The keyboard has a window of its own, listed by the application but never key.
  auto kw = UIKeyboardManager::shared().keyboardWindow();
  ASSERT_TRUE(kw);
  auto windows = UIApplication::sharedApplication().windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), kw), windows.end());
  EXPECT_EQ(UIApplication::sharedApplication().keyWindow(), window);
  EXPECT_EQ(kw->rootViewController()->className(), "UIInputWindowController");

  seen.clear();
  first->resignFirstResponder();
  EXPECT_EQ(seen, (Names{UIKeyboardWillHideNotification, UIKeyboardDidHideNotification,
                         UIKeyboardDidChangeFrameNotification}));
  EXPECT_FALSE(UIKeyboardManager::shared().isShown());
}

TEST_F(Keyboard, MovingBetweenFieldsKeepsItUpAndAnnouncesItAgain) {
  user.tapView(first);
  seen.clear();
  user.tapView(second);
  EXPECT_FALSE(first->isFirstResponder());
  EXPECT_TRUE(second->isFirstResponder());
  // The first field resigns on the way, yet no hide is announced because the focus moves straight
  // on. The frame stays the same, so there is no change-of-frame notification either.
  EXPECT_EQ(seen, (Names{UIKeyboardWillShowNotification, UIKeyboardDidShowNotification}));
  EXPECT_EQ(ends[0], ends[1]);
}

TEST_F(Keyboard, TypingGoesToTheFocusedFieldWithEditingNotifications) {
  int changes = 0;
  // Passing first as the object limits the observer to changes in that field.
  auto token = NotificationCenter::defaultCenter().addObserver(UITextFieldTextDidChangeNotification, first,
                                                               [&](const Notification&) { ++changes; });
  user.tapView(first);
  user.type("héllo");
  EXPECT_EQ(first->text(), "héllo");
  // The text is six bytes long in UTF-8 but has five characters, and each typed character is
  // announced once.
  EXPECT_EQ(changes, 5);
  user.deleteBackward();
  EXPECT_EQ(first->text(), "héll");
  first->setSecureTextEntry(true);
  // One bullet for each character of the remaining text: "héll" has four characters in five bytes.
  EXPECT_EQ(first->displayedText(), "\u2022\u2022\u2022\u2022");
  user.pressReturn();
  EXPECT_FALSE(first->isFirstResponder());
  EXPECT_FALSE(UIKeyboardManager::shared().isShown());
  NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(Keyboard, FieldsOutsideAWindowCannotTakeTheFocus) {
  auto loose = std::make_shared<UITextField>(Rect(0, 0, 100, 30));
  EXPECT_FALSE(loose->becomeFirstResponder());
  EXPECT_TRUE(seen.empty());
  // Leaving the window gives the focus up.
  EXPECT_TRUE(first->becomeFirstResponder());
  first->removeFromSuperview();
  EXPECT_FALSE(first->isFirstResponder());
  EXPECT_FALSE(UIKeyboardManager::shared().isShown());
}

TEST_F(Keyboard, ViewFocusChangesPassThroughTheViewsOwnReplaceableMethods) {
  // Static because nothing in this test takes the replacements out again. They may run after the
  // test has returned, when a local vector would no longer exist.
  static std::vector<std::string> calls;
  for (const char* name : {"becomeFirstResponder", "resignFirstResponder"}) {
    std::string n = name;
    // One signature type serves both selectors, as both take no arguments and return a bool.
    hookMethod<UIResponder::BecomeFirstResponderSig>(
        class_getInstanceMethod(UIView::runtimeClass(), sel_registerName(name)),
        [n](const TypedImp<UIResponder::BecomeFirstResponderSig>& previous, Object* self) {
          // The earlier implementation runs first, so the log shows the state after the call, and
          // its result is passed on so that callers see no difference.
          bool ok = previous(self);
          calls.push_back(
              n + (static_cast<UIResponder*>(self)->isFirstResponder() ? " now first" : " not first"));
          return ok;
        });
  }
  calls.clear();
  user.tapView(first);
  user.tapView(second);
  // The second field's becoming resigns the first one on the way.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"becomeFirstResponder now first", "resignFirstResponder not first",
                                      "becomeFirstResponder now first"}));
  // Controllers are responders too, but the views' replacement does not see them.
  calls.clear();
  root->becomeFirstResponder();
  EXPECT_TRUE(calls.empty());
}

TEST_F(Keyboard, TextRectsFollowTheBorderStyle) {
  first->setBorderStyle(UITextBorderStyle::None);
  EXPECT_EQ(first->textRectForBounds(Rect(0, 0, 100, 30)), Rect(0, 0, 100, 30));
  first->setBorderStyle(UITextBorderStyle::RoundedRect);
  // The rounded border takes 7 points on the left and right and 4 at the top and bottom: 100 - 14
  // = 86 and 30 - 8 = 22.
  EXPECT_EQ(first->textRectForBounds(Rect(0, 0, 100, 30)), Rect(7, 4, 86, 22));
}

TEST_F(Keyboard, AFocusedFieldThatGoesAwayTakesTheKeyboardWithIt) {
  // A window of its own, held only by the test, so that it can be destroyed while the fixture's
  // window stays.
  auto other = std::make_shared<UIWindow>();
  other->setHidden(false);
  auto loose = std::make_shared<UITextField>(Rect(20, 300, 100, 30));
  other->addSubview(loose);
  ASSERT_TRUE(loose->becomeFirstResponder());
  seen.clear();
  // Destroyed with its window, never resigned.
  other.reset();
  // The window's tree and this variable both refer to the field, so both must let go before it is
  // destroyed.
  loose.reset();
  EXPECT_FALSE(UIKeyboardManager::shared().isShown());
  EXPECT_EQ(UIResponder::currentFirstResponder(), nullptr);
  // Stops the test here if nothing was announced, because front() must not be called on an empty
  // vector.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), UIKeyboardWillHideNotification);
}
