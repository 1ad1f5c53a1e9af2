/*
 * Checks how long values attached to an object by key stay alive, and how NSValue boxes compare.
 * Lifetimes are followed with a counter that Tracked raises on construction and lowers on
 * destruction, so a test can see whether anything still owns a value after its own reference has
 * ended. The box tests cover two kinds: boxes around an object, which compare by identity and do
 * not own it, and boxes around geometry, which compare by content.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"

using namespace phone;

namespace {

class Holder : public Object {
  VT_RUNTIME_CLASS(Holder, Object)
};

class Tracked : public Object, public Copying {
  VT_RUNTIME_CLASS(Tracked, Object)
 public:
  explicit Tracked(int* alive) : alive_(alive) { ++*alive_; }
  ~Tracked() override { --*alive_; }
  ObjectRef copyObject() const override {
    auto c = std::make_shared<Tracked>(alive_);
    // The copy is one generation higher, so a reader can tell the original (0) from a copy (1).
    c->generation = generation + 1;
    return c;
  }
  int generation = 0;

 private:
  // Not owned. The counter must outlive each instance and copy, which is why the tests declare it
  // before the holder: locals are destroyed in reverse order.
  int* alive_;
};

const char kKey[] = "__test_key__";
const char kOtherKey[] = "__test_other_key__";

}  // namespace

TEST(AssociatedObjects, PoliciesHoldValuesAsTheySay) {
  int alive = 0;
  auto holder = std::make_shared<Holder>();
  // Says what to expect of a policy: whether the value can still be read once the caller lets go,
  // and whether the store hands back the original (0) or a copy (1).
  struct Case {
    AssociationPolicy policy;
    bool keepsAlive;
    int generationRead;
  };
  for (Case c : {Case{OBJC_ASSOCIATION_RETAIN, true, 0}, Case{OBJC_ASSOCIATION_RETAIN_NONATOMIC, true, 0},
                 Case{OBJC_ASSOCIATION_COPY, true, 1}, Case{OBJC_ASSOCIATION_COPY_NONATOMIC, true, 1},
                 Case{AssociationPolicy::Weak, false, 0}, Case{OBJC_ASSOCIATION_ASSIGN, false, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    {
      auto value = std::make_shared<Tracked>(&alive);
      objc_setAssociatedObject(holder.get(), kKey, Value(value), c.policy);
      auto read = objc_getAssociatedObject(holder.get(), kKey).objectAs<Tracked>();
      ASSERT_TRUE(read);
      EXPECT_EQ(read->generation, c.generationRead);
      EXPECT_EQ(read.get() == value.get(), c.generationRead == 0);
    }
    // The local references ended with the block, so only the association can still own the value.
    // The weak and assign policies must read as null here, not as a dangling pointer.
    EXPECT_EQ(objc_getAssociatedObject(holder.get(), kKey).isNull(), !c.keepsAlive);
    // Storing null clears the entry and releases what it held, so the counter returns to 0 and the
    // next case starts empty.
    objc_setAssociatedObject(holder.get(), kKey, Value(), c.policy);
    EXPECT_EQ(alive, 0);
  }
}

TEST(AssociatedObjects, KeysAreAddressesAndValuesDieWithTheObject) {
  int alive = 0;
  auto holder = std::make_shared<Holder>();
  objc_setAssociatedObject(holder.get(), kKey, Value(std::make_shared<Tracked>(&alive)),
                           OBJC_ASSOCIATION_RETAIN);
  objc_setAssociatedObject(holder.get(), kOtherKey, 7, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  EXPECT_EQ(objc_getAssociatedObject(holder.get(), kOtherKey).integerValue(), 7);
  // Same text, other address: another key.
  static const char sameText[] = "__test_key__";
  EXPECT_TRUE(objc_getAssociatedObject(holder.get(), sameText).isNull());
  EXPECT_EQ(alive, 1);
  // Nobody removes the associations by hand; destroying the holder must release them.
  holder.reset();
  EXPECT_EQ(alive, 0);
  // A new object, possibly at the same address, starts clean.
  auto next = std::make_shared<Holder>();
  EXPECT_TRUE(objc_getAssociatedObject(next.get(), kOtherKey).isNull());
}

TEST(NSValue, NonretainedValueComparesByIdentity) {
  auto holder = std::make_shared<Holder>();
  auto a = NSValue::valueWithNonretainedObject(holder);
  auto b = NSValue::valueWithNonretainedObject(holder);
  EXPECT_EQ(Value(a), Value(b));
  // Equal boxes need equal hashes, or the second box would not find the entry stored under the
  // first.
  EXPECT_EQ(Value(a).hash(), Value(b).hash());
  Dictionary d;
  d.set(Value(a), 1);
  EXPECT_EQ(d.get(Value(b)).integerValue(), 1);
  // Two boxes exist and the count is still 1, so neither holds a strong reference.
  EXPECT_EQ(holder.use_count(), 1);
  EXPECT_EQ(object_getClass(a.get())->name(), "NSValue");
  holder.reset();
  EXPECT_EQ(a->nonretainedObjectValue(), nullptr);
}

TEST(NSValue, GeometryBoxesCompareByContent) {
  EXPECT_EQ(valueWithRect(Rect(1, 2, 3, 4)), valueWithRect(Rect(1, 2, 3, 4)));
  EXPECT_FALSE(valueWithRect(Rect(1, 2, 3, 4)) == valueWithRect(Rect(1, 2, 3, 5)));
  // The leading numbers agree, but a point and a rectangle are different kinds of box and so never
  // equal.
  EXPECT_FALSE(valueWithPoint(Point{1, 2}) == valueWithRect(Rect(1, 2, 0, 0)));
  EXPECT_EQ(*rectFromValue(valueWithRect(Rect(1, 2, 3, 4))), Rect(1, 2, 3, 4));
  // Unboxing gives an empty optional for another kind of geometry, and likewise for a plain
  // number.
  EXPECT_FALSE(rectFromValue(valueWithPoint(Point{1, 2})).has_value());
  EXPECT_FALSE(rectFromValue(Value(3)).has_value());
}
