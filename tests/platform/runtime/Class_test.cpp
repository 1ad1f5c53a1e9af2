/*
 * Covers the class registry, method lookup and message sending. Classes register C++ functions
 * under selector names, and a send searches from the receiver's class upwards until it finds one.
 * The small hierarchy supplies the cases that matter: a class that defines methods, one that
 * overrides and calls its superclass, and one that only inherits. Failed lookups and mismatched
 * signatures are expected to surface as NSException, so callers can catch them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"

using namespace phone;

namespace {

// A small hierarchy as hosts and the platform define them.
class Animal : public Object {
  VT_RUNTIME_CLASS(Animal, Object)
 public:
  // The order of registration shows in the method list. The class method goes to the metaclass,
  // which is why that list does not contain it.
  static void registerMethods(Class& cls) {
    cls.addMethod<&Animal::speak>("speak");
    // The selector need not resemble the C++ name; callers reach the function by selector and
    // signature alone.
    cls.addMethod<&Animal::describe>("describeWith:count:");
    cls.addClassMethod<&Animal::kingdom>("kingdom");
  }
  std::string speakEntry() { return send<std::string()>(this, sel_registerName("speak")); }
  std::string speak() {
    calls.push_back("Animal.speak");
    return "...";
  }
  std::string describe(const std::string& prefix, int count) const { return prefix + std::to_string(count); }
  static std::string kingdom() { return "animalia"; }
  std::vector<std::string> calls;
};

class Dog : public Animal {
  VT_RUNTIME_CLASS(Dog, Animal)
 public:
  // Sharing the selector with Animal is what makes this an override for messages; the C++
  // functions themselves are not virtual.
  static void registerMethods(Class& cls) { cls.addMethod<&Dog::speakOverride>("speak"); }
  // Calls its superclass's implementation through the run time, so a replacement there is seen.
  std::string speakOverride() {
    calls.push_back("Dog.speak");
    // Names Dog and not the receiver's class. For a Puppy, a search starting above the receiver's
    // class would find this same method again and never end.
    return "woof" + sendSuper<std::string()>(this, Dog::runtimeClass(), sel_registerName("speak"));
  }
};

// Inherits everything; registers nothing of its own.
class Puppy : public Dog {
  VT_RUNTIME_CLASS(Puppy, Dog)
};

}  // namespace

TEST(RuntimeClass, RegisteredByNameWithSuperclassChain) {
  // The lookup by name comes first, so the class must be registered without this test having
  // touched it.
  Class* puppy = NSClassFromString("Puppy");
  ASSERT_NE(puppy, nullptr);
  EXPECT_EQ(puppy, Puppy::runtimeClass());
  EXPECT_EQ(class_getSuperclass(puppy), Dog::runtimeClass());
  // Object is registered under the platform's name for the root class, and the chain ends there
  // with null.
  EXPECT_EQ(class_getSuperclass(Animal::runtimeClass()), NSClassFromString("NSObject"));
  EXPECT_EQ(class_getSuperclass(rootClass()), nullptr);
  EXPECT_STREQ(class_getName(puppy), "Puppy");
  EXPECT_EQ(NSClassFromString("NoSuchClass"), nullptr);

  auto p = std::make_shared<Puppy>();
  EXPECT_EQ(object_getClass(p.get()), puppy);
  EXPECT_EQ(p->className(), "Puppy");
  EXPECT_TRUE(isKindOfClass(p.get(), Animal::runtimeClass()));
  // The kind test walks up the superclass chain, while the member test accepts only the exact
  // class.
  EXPECT_FALSE(isMemberOfClass(p.get(), Animal::runtimeClass()));
  EXPECT_FALSE(object_isClass(p.get()));
  EXPECT_TRUE(object_isClass(puppy));
  EXPECT_TRUE(puppy->metaclass()->isMetaClass());
}

TEST(RuntimeClass, OwnMethodListsAndInheritedLookup) {
  SEL speak = sel_registerName("speak");
  auto names = [](Class* c) {
    std::vector<std::string> out;
    for (Method* m : class_copyMethodList(c)) out.push_back(sel_getName(method_getName(m)));
    return out;
  };
  EXPECT_EQ(names(Animal::runtimeClass()), (std::vector<std::string>{"speak", "describeWith:count:"}));
  EXPECT_EQ(names(Dog::runtimeClass()), (std::vector<std::string>{"speak"}));
  EXPECT_TRUE(names(Puppy::runtimeClass()).empty());
  // Inherited lookup lands on the nearest defining class.
  EXPECT_EQ(class_getInstanceMethod(Puppy::runtimeClass(), speak)->owner, Dog::runtimeClass());
  EXPECT_EQ(class_getInstanceMethod(Animal::runtimeClass(), sel_registerName("nope")), nullptr);
  EXPECT_FALSE(class_respondsToSelector(Animal::runtimeClass(), sel_registerName("nope")));

  auto a = std::make_shared<Animal>();
  EXPECT_EQ(send<std::string(const std::string&, int)>(a.get(), sel_registerName("describeWith:count:"),
                                                       std::string("n="), 3),
            "n=3");
}

TEST(RuntimeClass, ClassMethodsAreFoundOnTheMetaclassAndInherited) {
  SEL kingdom = sel_registerName("kingdom");
  Method* m = class_getClassMethod(Puppy::runtimeClass(), kingdom);
  ASSERT_NE(m, nullptr);
  // The search began at Puppy but ends on Animal's metaclass: metaclasses inherit along the same
  // chain as their classes.
  EXPECT_EQ(m->owner, Animal::runtimeClass()->metaclass());
  EXPECT_EQ(class_getInstanceMethod(Animal::runtimeClass(), kingdom), nullptr);
  // A class is itself a receiver, and a send to it is looked up on its metaclass.
  EXPECT_EQ(send<std::string()>(Puppy::runtimeClass(), kingdom), "animalia");
}

TEST(RuntimeClass, UnknownSelectorAndWrongSignatureRaiseNSException) {
  auto a = std::make_shared<Animal>();
  try {
    send<void()>(a.get(), sel_registerName("fly"));
    // Reached only if the send returned without throwing.
    FAIL();
  } catch (const NSException& e) {
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_NE(e.reason().find("-[Animal fly]: unrecognized selector"), std::string::npos);
  }
  // The selector exists, but it was registered as returning a string. The mismatch must be refused
  // and not called through the wrong function type.
  EXPECT_THROW(send<int()>(a.get(), sel_registerName("speak")), NSException);
  Method* m = class_getInstanceMethod(Animal::runtimeClass(), sel_registerName("speak"));
  // Replacement is checked in the same way: a block returning void cannot take the place of a
  // method returning a string.
  EXPECT_THROW(method_setImplementation(m, imp_implementationWithBlock<void()>([](Object*) {})), NSException);
}

TEST(RuntimeClass, ObjectsWithoutRegisteredClassAnswerTheirName) {
  // Declares no run-time class and only answers a name; the run time is expected to supply a class
  // of that name directly below the root.
  struct Plain : Object {
    std::string className() const override { return "PlainHostThing"; }
  };
  auto p = std::make_shared<Plain>();
  Class* c = object_getClass(p.get());
  EXPECT_EQ(c->name(), "PlainHostThing");
  EXPECT_EQ(c->superclass(), rootClass());
  Object o;
  EXPECT_EQ(object_getClass(&o), rootClass());
}

TEST(RuntimeClass, SelectorsAreInterned) {
  // Equal names yield the same pointer, so selectors can be compared with ==.
  EXPECT_EQ(sel_registerName("a:b:"), NSSelectorFromString("a:b:"));
  EXPECT_EQ(NSStringFromSelector(sel_registerName("a:b:")), "a:b:");
  // Each colon stands for one argument, so "a:b:" takes two.
  EXPECT_EQ(sel_registerName("a:b:")->argumentCount, 2);
}
