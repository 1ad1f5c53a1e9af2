/*
 * Covers key-value observing: who is told of a change, when, and with which dictionary. Recognizer
 * announces its state by putting the assignment between a will call and a did call, and the
 * observers record or count what reaches them. A registration is told apart by observed object,
 * observer, key path and context, and removing one that does not exist raises an exception.
 * Registrations own neither side, so objects and observers may die without being unregistered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"

using namespace phone;

namespace {

class Recognizer : public Object {
  VT_RUNTIME_CLASS(Recognizer, Object)
 public:
  static void registerMethods(Class& cls) {
    // This getter is how the current value is read by key. The will and did calls carry no values,
    // so the old and new entries depend on it.
    cls.addProperty("state", [](const Object& o) { return Value(static_cast<const Recognizer&>(o).state); });
  }
  void setState(int s) {
    // Must come before the assignment, while the old value can still be read; the matching did
    // call must follow it, so that the new value is seen.
    willChangeValueForKey(*this, "state");
    state = s;
    didChangeValueForKey(*this, "state");
  }
  int state = 0;
};

struct Seen {
  std::string keyPath;
  Dictionary change;
  void* context;
};

class Watcher : public Object, public KeyValueObserver {
  VT_RUNTIME_CLASS(Watcher, Object)
 public:
  void observeValueForKeyPath(const std::string& keyPath, Object*, const Dictionary& change,
                              void* context) override {
    seen.push_back({keyPath, change, context});
  }
  std::vector<Seen> seen;
};

// Lacks the observer interface, so an attempt to register it must be refused with an exception.
class NotAnObserver : public Object {
  VT_RUNTIME_CLASS(NotAnObserver, Object)
};

class SelfRemover : public Object, public KeyValueObserver {
  VT_RUNTIME_CLASS(SelfRemover, Object)
 public:
  void observeValueForKeyPath(const std::string& keyPath, Object* object, const Dictionary&, void*) override {
    ++told;
    // Unregisters from inside the callback, while the notifying object may still have other
    // observers to tell.
    removeObserver(*object, *this, keyPath);
  }
  int told = 0;
};

// Only the addresses of these two serve as contexts; their values are not read.
int kContextA;
int kContextB;

}  // namespace

TEST(KeyValueObserving, OptionsShapeTheChangeDictionary) {
  auto r = std::make_shared<Recognizer>();
  auto w = std::make_shared<Watcher>();
  r->state = 1;
  addObserver(*r, *w, "state",
              NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld | NSKeyValueObservingOptionInitial |
                  NSKeyValueObservingOptionPrior,
              &kContextA);
  // Initial: at once, with the new value only.
  ASSERT_EQ(w->seen.size(), 1u);
  EXPECT_EQ(w->seen[0].change["new"].integerValue(), 1);
  EXPECT_FALSE(w->seen[0].change.contains("old"));
  EXPECT_EQ(w->seen[0].context, &kContextA);

  r->setState(3);
  // One initial notice plus two for the single change: the prior one and the ordinary one.
  ASSERT_EQ(w->seen.size(), 3u);
  // Prior: before the change, with the old value.
  EXPECT_TRUE(w->seen[1].change["notificationIsPrior"].boolValue());
  EXPECT_EQ(w->seen[1].change["old"].integerValue(), 1);
  EXPECT_FALSE(w->seen[1].change.contains("new"));
  EXPECT_EQ(w->seen[2].change["old"].integerValue(), 1);
  EXPECT_EQ(w->seen[2].change["new"].integerValue(), 3);
  EXPECT_EQ(w->seen[2].change["kind"].integerValue(), 1);
  removeObserver(*r, *w, "state", &kContextA);
  EXPECT_EQ(observationCount(*r), 0u);
}

TEST(KeyValueObserving, NoOptionsStillNotifiesAndContextsSeparateRegistrations) {
  auto r = std::make_shared<Recognizer>();
  auto w = std::make_shared<Watcher>();
  addObserver(*r, *w, "state", 0, &kContextA);
  // The same observer and key with another context make a second registration, so one change
  // brings two notices, in the order of registration.
  addObserver(*r, *w, "state", NSKeyValueObservingOptionNew, &kContextB);
  r->setState(2);
  ASSERT_EQ(w->seen.size(), 2u);
  EXPECT_EQ(w->seen[0].change.size(), 1u);  // kind only
  EXPECT_EQ(w->seen[1].context, &kContextB);
  // Takes away only the registration with this context; the other goes on being told.
  removeObserver(*r, *w, "state", &kContextB);
  w->seen.clear();
  r->setState(4);
  ASSERT_EQ(w->seen.size(), 1u);
  EXPECT_EQ(w->seen[0].context, &kContextA);
  // Other keys are not announced to it.
  willChangeValueForKey(*r, "view");
  didChangeValueForKey(*r, "view");
  EXPECT_EQ(w->seen.size(), 1u);
  // Without a context the call still finds the remaining registration, although that was added
  // with one.
  removeObserver(*r, *w, "state");
}

TEST(KeyValueObserving, RemovingAnUnregisteredObserverIsACatchableError) {
  auto r = std::make_shared<Recognizer>();
  auto w = std::make_shared<Watcher>();
  try {
    removeObserver(*r, *w, "state", &kContextA);
    FAIL();
  } catch (const NSException& e) {
    EXPECT_EQ(e.name(), NSRangeException);
    EXPECT_NE(e.reason().find("not registered as an observer"), std::string::npos);
  }
  addObserver(*r, *w, "state", 0, &kContextA);
  EXPECT_THROW(removeObserver(*r, *w, "state", &kContextB), NSException);  // wrong context
  // The failed attempt above must leave the registration untouched, so the right context still
  // works.
  EXPECT_NO_THROW(removeObserver(*r, *w, "state", &kContextA));
  EXPECT_THROW(removeObserver(*r, *w, "state", &kContextA), NSException);  // twice
  auto n = std::make_shared<NotAnObserver>();
  EXPECT_THROW(addObserver(*r, *n, "state", 0, nullptr), NSException);
}

TEST(KeyValueObserving, DeadObserversAndObjectsLeaveNothingBehind) {
  auto r = std::make_shared<Recognizer>();
  {
    auto w = std::make_shared<Watcher>();
    // Not removed by hand. The registration must neither keep the observer alive nor call it after
    // it has gone.
    addObserver(*r, *w, "state", NSKeyValueObservingOptionNew, nullptr);
  }
  EXPECT_NO_THROW(r->setState(1));  // the observer is gone: nobody is told
  auto w = std::make_shared<Watcher>();
  {
    auto doomed = std::make_shared<Recognizer>();
    addObserver(*doomed, *w, "state", 0, nullptr);
  }
  // May be placed at the address the doomed object had, so records left behind under that address
  // would show up here.
  auto fresh = std::make_shared<Recognizer>();
  EXPECT_EQ(observationCount(*fresh), 0u);
  fresh->setState(5);
  EXPECT_TRUE(w->seen.empty());
}

TEST(KeyValueObserving, ObserverMayRemoveItselfWhileBeingTold) {
  auto r = std::make_shared<Recognizer>();
  auto w = std::make_shared<SelfRemover>();
  auto other = std::make_shared<Watcher>();
  // The self-removing observer is registered first, so the list shrinks before the second one is
  // reached. The second must still hear of both changes.
  addObserver(*r, *w, "state", 0, nullptr);
  addObserver(*r, *other, "state", 0, nullptr);
  r->setState(1);
  r->setState(2);
  EXPECT_EQ(w->told, 1);
  EXPECT_EQ(other->seen.size(), 2u);
  EXPECT_EQ(valueForKey(*r, "state").integerValue(), 2);
  // An unknown key reads as null and does not throw.
  EXPECT_TRUE(valueForKey(*r, "unknown").isNull());
}
