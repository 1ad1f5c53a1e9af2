#pragma once

// The object run time: classes and selectors, method tables and replacement, protocols,
// associated objects, boxed values and key-value observation.
//
// Defining a class (platform or host): put VT_RUNTIME_CLASS(Name, Super) first in the class body and,
// for methods others may call or replace by selector, a static registerMethods(Class&) that adds them:
//
//   class ListDelegate : public phone::Object {
//     VT_RUNTIME_CLASS(ListDelegate, phone::Object)
//    public:
//     static void registerMethods(phone::Class& cls) {
//       cls.addMethod<&ListDelegate::didSelect>("tableView:didSelectRowAtIndexPath:");
//       cls.addProtocol("UITableViewDelegate");
//     }
//     void didSelect(const phone::UITableViewRef& table, const phone::NSIndexPath& indexPath);
//   };
//
// A method's signature is fixed when it is added (here void(const UITableViewRef&, const NSIndexPath&)),
// and every call and replacement must use the same one: send<Sig>(receiver, sel, args...) looks the
// implementation up through the receiver's class (a per-class cache, no lock) and makes one indirect call.
//
// Replacing: hookMethod<Sig>(method, wrapper) installs a wrapper that receives the implementation it
// replaced (a TypedImp) and calls it with the receiver and arguments; the previous implementation is
// stored in the wrapper's own state before the wrapper becomes visible. method_setImplementation is the
// plain exchange and returns the previous implementation, which imp_call<Sig> calls.
// A replacement lives in the class that defines the method (class_copyMethodList shows which), so it
// affects every instance of that class and of subclasses that inherit the method. A subclass override
// that wants its superclass's behaviour calls sendSuper<Sig>(this, OwnClass::runtimeClass(), sel, ...),
// which looks up from the superclass and therefore reaches a replacement installed there.
#include "platform/runtime/AssociatedObjects.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Implementation.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/NSException.h"
#include "platform/runtime/NSValue.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/runtime/Selector.h"
