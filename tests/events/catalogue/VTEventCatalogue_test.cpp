/*
 * Pins what the event models write out: one dictionary for the session recording, another for
 * analytics, and the archived form that restores an event. The tests fill model fields by hand and
 * compare the results, so no hooks or real session are involved. The fixture's sink stands behind
 * the models and supplies the global properties used by the crash report check. Key lists are
 * compared as ordered vectors, so moving a key fails a test just as dropping one does. The last
 * test sends a mixed list of events through archive bytes and through copy().
 */
#include <gtest/gtest.h>

#include "src/events/VTModelCustomEvent.h"
#include "src/events/VTModelKeyboardEvent.h"
#include "src/events/VTModelPrivacyEvent.h"
#include "src/events/VTModelSelectorEvent.h"
#include "src/events/VTModelTouchEvent.h"
#include "src/events/VTModelVCEvent.h"
#include "src/session/VTArchive.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel {
namespace {

using testing::SessionTest;

// Keeps the dictionary's own key order, which lets the callers pin the order as well as the set of
// keys.
std::vector<std::string> keysOf(const phone::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& k : d.keys()) out.push_back(k.string());
  return out;
}

class CatalogueTest : public SessionTest {};

TEST_F(CatalogueTest, NavigationExitDictionaries) {
  auto e = std::make_shared<VTModelVCEvent>();
  e->vcClass = "CheckoutController";
  e->type = VTModelVCEvent::Exit;
  e->duration = 1500;
  auto rec = e->eventRecordingDictionary();
  // An exit ends both forms with "duration". The two forms name the same exit differently: state
  // "stop" with type "view_controller" here, type "url_exit" in analytics.
  EXPECT_EQ(keysOf(rec),
            (std::vector<std::string>{"time", "id", "props", "vc_class_name", "state", "type", "duration"}));
  EXPECT_EQ(rec["state"], phone::Value("stop"));
  EXPECT_EQ(rec["type"], phone::Value("view_controller"));
  auto an = e->eventAnalyticsDictionary();
  EXPECT_EQ(keysOf(an),
            (std::vector<std::string>{"time", "id", "props", "sourceType", "type", "pageUrl", "duration"}));
  EXPECT_EQ(an["type"], phone::Value("url_exit"));
  EXPECT_EQ(an["duration"], phone::Value(1500));
  EXPECT_EQ(e->eventType(), VTEventTypeNavigation);
  // The flag alone moves the event to another type bit, so a tracking mask can keep host-reported
  // navigation while dropping automatic navigation.
  e->isCustom = true;
  EXPECT_EQ(e->eventType(), VTEventTypeCustomNavigation);
}

TEST_F(CatalogueTest, SelectorFramesAndElements) {
  auto e = std::make_shared<VTModelSelectorEvent>();
  e->selectorName = "buy:";
  e->vcClass = "ShopController";
  // With no viewFrame both frame keys are left out, not written as a zero rectangle.
  EXPECT_FALSE(e->eventRecordingDictionary().contains("frame"));
  EXPECT_FALSE(e->eventRecordingDictionary().contains("view_frame"));
  // One rectangle fills both keys: Rect(10, 20, 30, 40) gives "w" 30 under "frame" and under
  // "view_frame".
  e->viewFrame = phone::Rect(10, 20, 30, 40);
  auto rec = e->eventRecordingDictionary();
  EXPECT_EQ(rec["frame"], rec["view_frame"]);
  EXPECT_EQ(rec["frame"]["w"], phone::Value(30));
  EXPECT_EQ(e->eventType(), VTEventTypeClick);

  // Without a selector name the elements are the controller hierarchy, in its own order.
  e->selectorName = "";
  e->vcClassHierarchy = {"A", "B"};
  EXPECT_EQ(e->elements(), (std::vector<std::string>{"A", "B"}));
  // An empty selector name ends the recording form right after "type".
  EXPECT_EQ(keysOf(e->eventRecordingDictionary()), (std::vector<std::string>{"time", "id", "props", "type"}));
  // vcClass still holds "ShopController" here, yet it does not stand in for the missing hierarchy.
  // Analytics then carries an empty array.
  e->vcClassHierarchy.clear();
  EXPECT_TRUE(e->elements().empty());
  EXPECT_EQ(e->eventAnalyticsDictionary()["elements"], phone::Value(phone::Array{}));

  auto focus = std::make_shared<VTModelFocusEvent>();
  EXPECT_EQ(focus->type, "focus");
  EXPECT_EQ(focus->eventType(), VTEventTypeFocus);
  // The event type follows the type string, so a word the model does not know gives
  // VTEventTypeNone, where the default gave a click.
  e->type = "other";
  EXPECT_EQ(e->eventType(), VTEventTypeNone);
}

TEST_F(CatalogueTest, TouchOrientationAndOthers) {
  auto t = std::make_shared<VTModelTouchEvent>();
  // The recorded id is the identifier with a "t" in front, so "3" becomes "t3". Touches also carry
  // no "props", unlike the events above.
  t->identifier = "3";
  t->x = 120;
  t->y = 45;
  t->setTimestamp(777);
  auto rec = t->eventRecordingDictionary();
  EXPECT_EQ(keysOf(rec), (std::vector<std::string>{"id", "x", "y", "time"}));
  EXPECT_EQ(rec["id"], phone::Value("t3"));
  EXPECT_EQ(rec["time"], phone::Value(777));

  auto o = std::make_shared<VTModelOrientationEvent>();
  // The recorded number is not always the field: 1 is written as 0, while 2 goes out unchanged.
  o->orientation = 1;
  EXPECT_EQ(o->eventRecordingDictionary()["orientation"], phone::Value(0));
  o->orientation = 2;
  EXPECT_EQ(o->eventRecordingDictionary()["orientation"], phone::Value(2));

  // A keyboard event with no frame still writes one, all zeros, where a selector event would omit
  // the key.
  auto k = std::make_shared<VTModelKeyboardEvent>();
  k->type = "hide";
  EXPECT_EQ(k->eventRecordingDictionary()["frame"],
            phone::Value(phone::Dictionary{{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}));

  auto rage = std::make_shared<VTModelRageClickEvent>();
  EXPECT_FALSE(rage->eventRecordingDictionary().contains("vc_class_name"));
  rage->pageURL = "HomeController";
  EXPECT_EQ(rage->eventAnalyticsDictionary()["type"], phone::Value("rage_click"));
  EXPECT_EQ(rage->eventAnalyticsDictionary()["pageUrl"], phone::Value("HomeController"));

  // A null object still yields an event, of type "unknown". That word stays out of the analytics
  // type, which is "privacy_violation".
  auto p = VTModelPrivacyEvent::eventWithObject(nullptr);
  EXPECT_EQ(p->type, "unknown");
  EXPECT_EQ(p->eventAnalyticsDictionary()["type"], phone::Value("privacy_violation"));

  auto crash = std::make_shared<VTModelCrashReport>();
  // The length counts UTF-16 units: "boom " is 5 and the emoji, four bytes in UTF-8, is a
  // surrogate pair of 2, which makes 7. Counting bytes would give 9.
  crash->crashReportString = "boom \xF0\x9F\x92\xA5";
  // Set so the check below can show that global properties stay out of a crash report's props.
  sink->global = phone::Dictionary{{"plan", "gold"}};
  auto an = crash->eventAnalyticsDictionary();
  EXPECT_TRUE(an["value"].isNull());
  // Tells a key present with a null value from a key that is absent.
  EXPECT_TRUE(an.contains("value"));
  EXPECT_FALSE(an["props"].dictionary().contains("plan"));
  EXPECT_EQ(an["props"]["crashReportLength"], phone::Value(7));
  EXPECT_EQ(crash->eventType(), VTEventTypeNone);
}

TEST_F(CatalogueTest, ArchiveRoundTripsEveryClass) {
  auto sel = std::make_shared<VTModelSelectorEvent>();
  sel->selectorName = "tap:";
  sel->vcClass = "VC";
  sel->instanceClass = "UIButton";
  sel->vcClassHierarchy = {"VC", "Nav"};
  sel->viewFrame = phone::Rect(1, 2, 3, 4);
  sel->duration = 9;
  auto vc = std::make_shared<VTModelVCEvent>();
  vc->vcClass = "Home";
  vc->type = VTModelVCEvent::Exit;
  vc->duration = 5;
  auto custom = std::make_shared<VTModelCustomEvent>();
  custom->eventName = "bought";
  custom->duration = 42;
  auto orient = std::make_shared<VTModelOrientationEvent>();
  orient->orientation = 4;
  auto touch = std::make_shared<VTModelTouchEvent>();
  touch->identifier = "7";
  touch->x = -3;
  auto kb = std::make_shared<VTModelKeyboardEvent>();
  kb->type = "show";
  kb->frame = phone::Rect(0, 500, 375, 312);

  // The last four are default-built, so unset fields have to survive the round trip too.
  std::vector<VTModelEventRef> events{sel,
                                      vc,
                                      custom,
                                      orient,
                                      touch,
                                      kb,
                                      std::make_shared<VTModelFocusEvent>(),
                                      std::make_shared<VTModelRageClickEvent>(),
                                      std::make_shared<VTModelPrivacyEvent>(),
                                      std::make_shared<VTModelCrashReport>()};
  for (const auto& e : events) {
    phone::Value archived = e->archivedValue();
    // Archives go through the cache's bytes.
    auto bytes = VTArchive::dataWithRootValue(archived);
    ASSERT_TRUE(bytes) << e->className();
    // The call is made on the base class, so the archived value itself must say which class to
    // rebuild.
    auto back =
        VTModelEvent::eventWithArchivedValue(VTArchive::rootValueWithData(*bytes).value_or(phone::Value()));
    ASSERT_TRUE(back) << e->className();
    EXPECT_EQ(back->className(), e->className());
    // The recording form holds the time and, for these events, an id, so a restored event must
    // bring back its own and not draw new ones. The same holds for the copy below.
    EXPECT_EQ(back->eventRecordingDictionary(), e->eventRecordingDictionary()) << e->className();
    auto copy = e->copy();
    EXPECT_EQ(copy->className(), e->className());
    EXPECT_EQ(copy->eventRecordingDictionary(), e->eventRecordingDictionary()) << e->className();
  }
  // Reads the field itself, since the recording dictionary does not always show the orientation as
  // stored.
  auto back = std::dynamic_pointer_cast<VTModelOrientationEvent>(
      VTModelEvent::eventWithArchivedValue(orient->archivedValue()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->orientation, 4);
}

}  // namespace
}  // namespace vistrel
