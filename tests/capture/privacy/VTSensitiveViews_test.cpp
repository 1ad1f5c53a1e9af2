/*
 * Tests the decision whether a view's content must be hidden, and the colour that hides it. Two
 * lists, whitelisted and blacklisted, hold classes, protocols and single views; isSensitive()
 * works out an answer from them and caches it, and VTSensitivityReader gives the same answers
 * during one walk. A change to the lists has to drop cached answers and report to
 * VTChangesDetector, so that a new snapshot is taken. Lists, default colour and change flag
 * outlive a single test, so tests put back entries that others depend on.
 */
#include "src/capture/VTSensitiveViews.h"

#include <gtest/gtest.h>

#include "platform/runtime/Protocol.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "platform/webkit/WKWebView.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTChangesDetector.h"

namespace vistrel {
namespace {

// Host classes: a field that says it holds nothing private, and a view with two listed markers.
class PublicField : public phone::UITextField {
  VT_RUNTIME_CLASS(PublicField, phone::UITextField)
 public:
  static void registerMethods(phone::Class& cls) { cls.addProtocol("VTNonSensitiveData"); }
  using UITextField::UITextField;
};

// Adopts nothing itself, so its answer has to come from the marker on its superclass.
class SubField : public PublicField {
  VT_RUNTIME_CLASS(SubField, PublicField)
 public:
  using PublicField::PublicField;
};

// Has no marker on any level, which leaves the listed UITextField class to decide.
class PlainSubField : public phone::UITextField {
  VT_RUNTIME_CLASS(PlainSubField, phone::UITextField)
 public:
  using UITextField::UITextField;
};

// Both markers sit on the same class, so neither is nearer than the other and the tie itself is
// tested.
class TwoMarkersView : public phone::UIView {
  VT_RUNTIME_CLASS(TwoMarkersView, phone::UIView)
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addProtocol("VTSensitiveData");
    cls.addProtocol(phone::Protocol::define("TestHarmlessMarker"));
  }
  using UIView::UIView;
};

class SecretCard : public phone::UIView {
  VT_RUNTIME_CLASS(SecretCard, phone::UIView)
 public:
  static void registerMethods(phone::Class& cls) { cls.addProtocol("VTSensitiveData"); }
  using UIView::UIView;
};

class SecretCardBadge : public SecretCard {
  VT_RUNTIME_CLASS(SecretCardBadge, SecretCard)
 public:
  using SecretCard::SecretCard;
};

// A list entry holds an object reference. shared_from_this() shares the ownership the class object
// already has, where a new shared pointer would delete it a second time.
phone::Value classValue(phone::Class* c) {
  return phone::Value(c->shared_from_this());
}

class SensitiveViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VistrelController::sharedInstance();
    // Runs after the controller exists and provides the default entries, such as the text field
    // class, that the tests start from.
    initializeSensitiveViews();
  }
};

TEST_F(SensitiveViewsTest, DefaultListsDecideByClassAndNearestProtocol) {
  // Lists the harmless marker as not sensitive. Without this entry TwoMarkersView would have just
  // one listed marker, and its case would not show that the sensitive one wins.
  registerWhitelistedObject_implementation(
      phone::Value(phone::Protocol::define("TestHarmlessMarker")->shared_from_this()));
  struct Case {
    const char* name;
    phone::ObjectRef view;
    bool sensitive;
  } cases[] = {
      {"text field", std::make_shared<phone::UITextField>(), true},
      {"text field subclass", std::make_shared<PlainSubField>(), true},
      {"text view", std::make_shared<phone::UITextView>(), true},
      {"web view", std::make_shared<phone::WKWebView>(), true},
      {"label", std::make_shared<phone::UILabel>(), false},
      {"field adopting the non-sensitive marker", std::make_shared<PublicField>(), false},
      {"subclass of it", std::make_shared<SubField>(), false},
      {"view adopting the sensitive marker", std::make_shared<SecretCard>(), true},
      {"its subclass", std::make_shared<SecretCardBadge>(), true},
      {"two markers at one level, one sensitive", std::make_shared<TwoMarkersView>(), true},
  };
  // The nearest entry decides: PublicField is a text field, but its own marker comes before the
  // UITextField class above it. SecretCardBadge has no entry of its own and takes that of
  // SecretCard.
  for (const Case& c : cases) {
    EXPECT_EQ(isSensitive(c.view), c.sensitive) << c.name;
    // The cached answer is the same.
    EXPECT_EQ(isSensitive(c.view), c.sensitive) << c.name;
  }
  {
    // A snapshot's walk asks through one reader, with the same answers.
    VTSensitivityReader reader;
    for (const Case& c : cases) EXPECT_EQ(reader.isSensitive(*c.view), c.sensitive) << c.name;
  }
  EXPECT_FALSE(isSensitive(nullptr));
  // Removes the extra entry, so that the next tests see the default lists again.
  unregisterWhitelistedObject_implementation(
      phone::Value(phone::Protocol::define("TestHarmlessMarker")->shared_from_this()));
}

TEST_F(SensitiveViewsTest, ViewMarksOverrideClassesForThatInstanceOnly) {
  auto field = std::make_shared<phone::UITextField>(), other = std::make_shared<phone::UITextField>();
  auto label = std::make_shared<phone::UILabel>();
  // The mark belongs to this one object; the other field keeps the answer of its class.
  setVtSensitive(field, false);
  EXPECT_FALSE(vtSensitive(field));
  EXPECT_TRUE(vtSensitive(other));
  {
    VTSensitivityReader reader;
    EXPECT_FALSE(reader.isSensitive(*field));
    EXPECT_TRUE(reader.isSensitive(*other));
  }
  setVtSensitive(field, true);
  EXPECT_TRUE(vtSensitive(field));
  // Unmarking a label lists it as never sensitive.
  setViewSensitive(label, false);
  bool listed = false;
  // Looks for the very same label object, since a mark on a view is stored as an entry for that
  // instance.
  for (const phone::Value& v : whitelistedObjects()) listed = listed || v.object() == label;
  EXPECT_TRUE(listed);
  setViewSensitive(label, true);
  EXPECT_TRUE(isViewSensitive(label));
  // With its entry gone the label falls back to its class, which is not listed as sensitive.
  unregisterBlacklistedObject_implementation(phone::Value(label));
  EXPECT_FALSE(isViewSensitive(label));
  // Takes the field's mark out of the shared list before the test ends.
  unregisterBlacklistedObject_implementation(phone::Value(field));
}

TEST_F(SensitiveViewsTest, ChangingClassListsResetsCachedAnswers) {
  auto field = std::make_shared<phone::UITextField>();
  auto textField = classValue(phone::UITextField::runtimeClass());
  // This first question also fills the cache, so the opposite answer after the change proves that
  // the cached one was dropped.
  ASSERT_TRUE(isSensitive(field));
  VTChangesDetector::resetHasChanged();
  registerWhitelistedObject_implementation(textField);
  EXPECT_TRUE(VTChangesDetector::hasChanged());
  EXPECT_FALSE(isSensitive(field));
  // Unlisting takes the class out of classification altogether.
  unregisterWhitelistedObject_implementation(textField);
  // Whitelisting had moved the class out of the blacklist, and unlisting does not move it back. It
  // is now in neither list, hence not sensitive.
  EXPECT_FALSE(isSensitive(field));
  // This is also the default entry, so the lists end up as the other tests expect them.
  registerBlacklistedObject_implementation(textField);
  EXPECT_TRUE(isSensitive(field));
  // Registering again changes nothing and asks for nothing.
  VTChangesDetector::resetHasChanged();
  registerBlacklistedObject_implementation(textField);
  EXPECT_FALSE(VTChangesDetector::hasChanged());
}

TEST_F(SensitiveViewsTest, OtherObjectsAreIgnored) {
  auto before = blacklistedObjects().size();
  registerBlacklistedObject_implementation(phone::Value());
  // A class name as a string is not looked up; to be listed, the class object itself has to be
  // passed.
  registerBlacklistedObject_implementation(phone::Value("UITextField"));
  registerBlacklistedObject_implementation(phone::Value(phone::UIColor::redColor()));
  EXPECT_EQ(blacklistedObjects().size(), before);
}

TEST_F(SensitiveViewsTest, OverlayColoursComeFromTheViewOrTheDefault) {
  auto view = std::make_shared<phone::UIView>();
  setSensitiveOverlayColor(phone::UIColor::blackColor());
  EXPECT_TRUE(
      phone::CGColorEqualToColor(vtOverlay(view)->CGColor(), phone::UIColor::blackColor()->CGColor()));
  // The same colour again asks for no snapshot; another one does.
  VTChangesDetector::resetHasChanged();
  setBlacklistedItemsColor_implementation(phone::UIColor::blackColor());
  EXPECT_FALSE(VTChangesDetector::hasChanged());
  setBlacklistedItemsColor_implementation(phone::UIColor::blueColor());
  EXPECT_TRUE(VTChangesDetector::hasChanged());
  EXPECT_EQ(vtOverlay(view), phone::UIColor::blueColor());
  setViewOverlayColor(view, phone::UIColor::redColor());
  EXPECT_EQ(vtOverlay(view), phone::UIColor::redColor());
  // Null removes the view's own colour, and the default, blue at this point, applies again.
  setViewOverlayColor(view, nullptr);
  EXPECT_EQ(vtOverlay(view), phone::UIColor::blueColor());
  // The default colour is shared by the process, so blue must not stay behind.
  setSensitiveOverlayColor(phone::UIColor::blackColor());
}

}  // namespace
}  // namespace vistrel
