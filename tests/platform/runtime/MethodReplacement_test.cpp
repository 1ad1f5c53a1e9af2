/*
 * Exercises the swapping of method implementations at run time: a plain exchange and its reversal,
 * a class method, a guarded replacement that reports once per call, and wrapping while other
 * threads are calling. A replacement sits on the class that defines the method, so subclasses that
 * inherit it are affected too. Each one calls the implementation it displaced, so repeated
 * replacements form a chain with the newest running first. They belong to the class and not to a
 * test, and stay in force unless the old implementation is put back, as the first test does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/Runtime.h"

using namespace phone;

namespace {

// A host delegate hierarchy: the base defines the selection method, one subclass overrides it and
// calls super, another inherits it.
class ListDelegateBase : public Object {
  VT_RUNTIME_CLASS(ListDelegateBase, Object)
 public:
  static void registerMethods(Class& cls) {
    cls.addMethod<&ListDelegateBase::didSelect>("list:didSelectRow:");
  }
  void didSelect(Object*, int row) { selected.push_back(row); }
  std::vector<int> selected;
};

class OverridingDelegate : public ListDelegateBase {
  VT_RUNTIME_CLASS(OverridingDelegate, ListDelegateBase)
 public:
  static void registerMethods(Class& cls) {
    cls.addMethod<&OverridingDelegate::didSelectOverride>("list:didSelectRow:");
  }
  void didSelectOverride(Object* list, int row) {
    // The search starts above this class and finds whatever is installed on the base at that
    // moment, a replacement included. Adding 100 marks rows that came through the override: row 3
    // is stored as 103.
    sendSuper<void(Object*, int)>(this, runtimeClass(), sel_registerName("list:didSelectRow:"), list,
                                  row + 100);
  }
};

class InheritingDelegate : public ListDelegateBase {
  VT_RUNTIME_CLASS(InheritingDelegate, ListDelegateBase)
};

class Counter : public Object {
  VT_RUNTIME_CLASS(Counter, Object)
 public:
  static void registerMethods(Class& cls) {
    cls.addMethod<&Counter::add>("add:");
    cls.addClassMethod<&Counter::make>("counterWithStart:");
  }
  // Returns the new total, so a test can read the effect of a changed argument straight from the
  // call.
  int add(int n) { return value += n; }
  static ObjectRef make(int start) {
    auto c = std::make_shared<Counter>();
    c->value = start;
    return c;
  }
  int value = 0;
};

class Worker : public Object {
  VT_RUNTIME_CLASS(Worker, Object)
 public:
  static void registerMethods(Class& cls) { cls.addMethod<&Worker::work>("work"); }
  // Relaxed order is enough, because only the total matters and it is read after the threads have
  // been joined.
  void work() { done.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int> done{0};
};

using SelectSig = void(Object*, int);
const SEL kSelect = sel_registerName("list:didSelectRow:");

// The guarded replacement as the SDK performs it on discovered classes.
Class* baseClassWithSelectorImplementation(Class* cls, SEL sel) {
  // Each list holds only the class's own methods, so the first hit on the way up is the class that
  // defines the selector. The result is null when the whole chain lacks it.
  for (Class* c = cls; c; c = class_getSuperclass(c))
    for (Method* m : class_copyMethodList(c))
      if (method_getName(m) == sel) return c;
  return nullptr;
}

const char kInsideKey[] = "__inside__";
std::vector<std::string> g_reports;
std::vector<std::string> g_replaced;

void guardedReplace(Class* cls) {
  Class* base = baseClassWithSelectorImplementation(cls, kSelect);
  if (!base) return;
  // Built from the defining class and not from the one passed in, so two subclasses that inherit
  // the same method share one flag. Without that the method would be wrapped twice.
  std::string flag = base->name() + "->" + sel_getName(kSelect);
  for (auto& f : g_replaced)
    if (f == flag) return;
  g_replaced.push_back(flag);
  hookMethod<SelectSig>(class_getInstanceMethod(base, kSelect),
                        [](const TypedImp<SelectSig>& previous, Object* self, Object* list, int row) {
                          // The mark sits on the receiver and means that an outer replaced method
                          // is already running for it. This happens when an override calls super;
                          // the inner call then passes straight through and makes no second
                          // report.
                          if (objc_getAssociatedObject(self, kInsideKey).boolValue())
                            return previous(self, list, row);
                          // Has to be set before the previous implementation runs, because the
                          // nested super call happens inside it.
                          objc_setAssociatedObject(self, kInsideKey, true, OBJC_ASSOCIATION_COPY);
                          previous(self, list, row);
                          // Uses the row as the outermost caller gave it: for an override called
                          // with 3 the report says 3, although the base receives 103.
                          g_reports.push_back(self->className() + ":" + std::to_string(row));
                          // Clearing the mark lets the next separate call on the same object be
                          // reported again.
                          objc_setAssociatedObject(self, kInsideKey, Value(), OBJC_ASSOCIATION_COPY);
                        });
}

}  // namespace

TEST(MethodReplacement, SetImplementationReturnsPreviousWhichStillWorks) {
  SEL add = sel_registerName("add:");
  Method* m = class_getInstanceMethod(Counter::runtimeClass(), add);
  IMP original = method_getImplementation(m);
  // The block captures nothing and reads this when called. It cannot be filled in earlier, since
  // the previous implementation is only returned once the hook is installed.
  static IMP previous = nullptr;
  static int hookCalls = 0;
  IMP hook = imp_implementationWithBlock<int(int)>([](Object* self, int n) {
    ++hookCalls;
    // Calls the saved implementation directly; a send of the same selector would land in this hook
    // again and never end.
    return imp_call<int(int)>(previous, self, sel_registerName("add:"), n * 10);
  });
  previous = method_setImplementation(m, hook);
  EXPECT_EQ(previous, original);
  EXPECT_EQ(method_getImplementation(m), hook);

  auto c = std::make_shared<Counter>();
  // The hook turns 2 into 20 before the original adds it to 0.
  EXPECT_EQ(send<int(int)>(c.get(), add, 2), 20);
  EXPECT_EQ(hookCalls, 1);
  // Putting the original back ends the hook.
  EXPECT_EQ(method_setImplementation(m, previous), hook);
  // Without the hook the argument is no longer multiplied: 20 + 1 = 21.
  EXPECT_EQ(send<int(int)>(c.get(), add, 1), 21);
  EXPECT_EQ(hookCalls, 1);
}

TEST(MethodReplacement, ClassMethodCanBeReplaced) {
  SEL make = sel_registerName("counterWithStart:");
  Method* m = class_getClassMethod(Counter::runtimeClass(), make);
  ASSERT_NE(m, nullptr);
  static int seen = -1;
  hookMethod<ObjectRef(int)>(m, [](const TypedImp<ObjectRef(int)>& previous, Object* self, int start) {
    seen = start;
    // For a class method the receiver is the class object itself.
    EXPECT_EQ(self, Counter::runtimeClass());
    // Passes on 5 where the caller gave 4, so the finished object shows that the original ran with
    // the changed argument.
    return previous(self, start + 1);
  });
  ObjectRef made = send<ObjectRef(int)>(Counter::runtimeClass(), make, 4);
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(std::static_pointer_cast<Counter>(made)->value, 5);
}

TEST(MethodReplacement, GuardedReplacementOnDefiningClassReportsOncePerCall) {
  // Only the reports are cleared. The list of replaced methods has to stay, because the
  // replacements it records remain installed.
  g_reports.clear();
  auto inheriting = std::make_shared<InheritingDelegate>();
  auto overriding = std::make_shared<OverridingDelegate>();
  auto plainBase = std::make_shared<ListDelegateBase>();
  Object list;

  // The inheriting subclass does not define the method: its superclass's method is replaced.
  guardedReplace(InheritingDelegate::runtimeClass());
  EXPECT_EQ(g_replaced, (std::vector<std::string>{"ListDelegateBase->list:didSelectRow:"}));
  guardedReplace(ListDelegateBase::runtimeClass());  // the same pair again: nothing more
  EXPECT_EQ(g_replaced.size(), 1u);

  send<SelectSig>(inheriting.get(), kSelect, &list, 1);
  send<SelectSig>(plainBase.get(), kSelect, &list, 2);  // every instance of the base is affected
  // The report names the receiver's own class, although the replacement sits on the base.
  EXPECT_EQ(g_reports, (std::vector<std::string>{"InheritingDelegate:1", "ListDelegateBase:2"}));
  EXPECT_EQ(inheriting->selected, (std::vector<int>{1}));

  // The override is replaced as well; its super call reaches the replaced base method, which sees the
  // inside flag and only runs the previous implementation.
  guardedReplace(OverridingDelegate::runtimeClass());
  EXPECT_EQ(g_replaced.size(), 2u);
  g_reports.clear();
  // The outer replacement marks the object, the override sends 103 to the base, and the base
  // replacement sees the mark and stays silent. One report and one stored row remain.
  send<SelectSig>(overriding.get(), kSelect, &list, 3);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"OverridingDelegate:3"}));
  EXPECT_EQ(overriding->selected, (std::vector<int>{103}));
  EXPECT_TRUE(objc_getAssociatedObject(overriding.get(), kInsideKey).isNull());
}

TEST(MethodReplacement, HookInstalledWhileOtherThreadsCallNeverLosesACall) {
  auto w = std::make_shared<Worker>();
  SEL work = sel_registerName("work");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.reserve(3);
  std::atomic<long> calls{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      while (!stop.load()) {
        send<void()>(w.get(), work);
        // Counted after the send has returned, so this number never runs ahead of the calls that
        // were completed.
        calls.fetch_add(1);
      }
    });
  std::atomic<int> wrapped{0};
  // Each round wraps the one before, so a call made after the last round passes through all 20
  // wrappers and raises the wrapped count by 20, but the work count by just 1.
  for (int i = 0; i < 20; ++i)
    hookMethod<void()>(class_getInstanceMethod(Worker::runtimeClass(), work),
                       [&wrapped](const TypedImp<void()>& previous, Object* self) {
                         wrapped.fetch_add(1, std::memory_order_relaxed);
                         previous(self);
                       });
  // Enough calls after the last installation that some surely went through the wrappers.
  long installedAt = calls.load();
  while (calls.load() < installedAt + 2000) std::this_thread::yield();
  stop = true;
  // The totals are comparable only after the join, since a thread could otherwise sit between
  // doing the work and counting the call.
  for (auto& t : threads) t.join();
  // Every call reached the original, whatever number of wrappers it passed.
  EXPECT_EQ(w->done.load(), calls.load());
  EXPECT_GT(wrapped.load(), 0);
}
