/*
 * Checks how protocols attach to runtime classes. class_conformsToProtocol answers for one class's
 * own list, including what the listed protocols incorporate, while conformsToProtocol also climbs
 * the superclasses and accepts an instance. The small classes serve mainly as metadata, and
 * registerMethods is where one of them declares its adoption. Protocols and classes are found by
 * name in shared tables, so a protocol that one test adds to Unmarked stays there for later tests.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"

using namespace phone;

namespace {

class MarkedBase : public Object {
  VT_RUNTIME_CLASS(MarkedBase, Object)
 public:
  static void registerMethods(Class& cls) { cls.addProtocol("TestSensitiveMarker"); }
};

class MarkedChild : public MarkedBase {
  VT_RUNTIME_CLASS(MarkedChild, MarkedBase)
};

class Unmarked : public Object {
  VT_RUNTIME_CLASS(Unmarked, Object)
};

}  // namespace

TEST(Protocol, AdoptionBySuperclassCountsOnlyThroughTheChain) {
  Protocol* marker = NSProtocolFromString("TestSensitiveMarker");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(protocol_getName(marker), std::string("TestSensitiveMarker"));
  // The class itself only.
  EXPECT_TRUE(class_conformsToProtocol(MarkedBase::runtimeClass(), marker));
  EXPECT_FALSE(class_conformsToProtocol(MarkedChild::runtimeClass(), marker));
  // Through superclasses.
  EXPECT_TRUE(conformsToProtocol(MarkedChild::runtimeClass(), marker));
  auto child = std::make_shared<MarkedChild>();
  EXPECT_TRUE(conformsToProtocol(child.get(), marker));
  EXPECT_FALSE(conformsToProtocol(Unmarked::runtimeClass(), marker));
}

TEST(Protocol, IncorporatedProtocolsAndLateAdoption) {
  Protocol* base = Protocol::define("TestBaseProtocol");
  Protocol* derived = Protocol::define("TestDerivedProtocol", {base});
  // Defining a known name again, even without its list, gives back the same object, so protocols
  // can be compared by pointer.
  EXPECT_EQ(Protocol::define("TestDerivedProtocol"), derived);
  EXPECT_TRUE(class_addProtocol(Unmarked::runtimeClass(), derived));
  // False here means that the class already lists the protocol.
  EXPECT_FALSE(class_addProtocol(Unmarked::runtimeClass(), derived));
  // base was never added to the class itself; it is reached through derived.
  EXPECT_TRUE(class_conformsToProtocol(Unmarked::runtimeClass(), base));
  EXPECT_FALSE(class_conformsToProtocol(rootClass(), base));
  EXPECT_EQ(NSProtocolFromString("NeverDefinedProtocol"), nullptr);
}

TEST(Protocol, ProtocolsAndClassesAreTellableApartAsObjects) {
  Protocol* p = Protocol::define("TestTellApart");
  EXPECT_EQ(object_getClass(p)->name(), "Protocol");
  EXPECT_FALSE(object_isClass(p));
  EXPECT_TRUE(object_isClass(Unmarked::runtimeClass()));
  auto u = std::make_shared<Unmarked>();
  EXPECT_FALSE(object_isClass(u.get()));
  // Classes held in values compare by identity.
  Value a(Unmarked::runtimeClass()->shared_from_this());
  EXPECT_EQ(a, Value(NSClassFromString("Unmarked")->shared_from_this()));
}
