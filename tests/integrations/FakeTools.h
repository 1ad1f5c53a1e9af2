/*
 * Gives code that finds analytics libraries by class name something to find and call. Each fake
 * publishes its methods under selectors in registerMethods, so callers reach them through the
 * runtime without these C++ types. Most calls go straight to the shared log, but AMPIdentify
 * gathers its operations until Amplitude receives it. The Segment fakes log nothing: a test wraps
 * a payload in a context, runs it through the middleware's block and looks at what was passed on.
 */
#pragma once

// Stand-ins for the host's analytics libraries, registered under their class names. Every call they
// receive is written to toolLog() as "Class.selector args".

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "src/integrations/VTSegmentMiddleware.h"

namespace vistrel::testing {

// One list serves every source file that includes this header. It is returned by reference so a
// test can empty it, and it has no lock, so calls must not overlap.
inline std::vector<std::string>& toolLog() {
  static std::vector<std::string> log;
  return log;
}

// Text is shown as it is, and other values through their description.
inline std::string show(const phone::Value& v) {
  return v.isString() ? v.string() : v.description();
}

// The class itself as an object, which can stand as the receiver of class methods; null when no
// class has that name.
inline phone::ObjectRef classObject(const char* name) {
  phone::Class* cls = phone::NSClassFromString(name);
  return cls ? cls->shared_from_this() : nullptr;
}

class FIRCrashlytics : public phone::Object {
  VT_RUNTIME_CLASS(FIRCrashlytics, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addMethod<&FIRCrashlytics::setCustomValue>("setCustomValue:forKey:");
  }
  void setCustomValue(const phone::Value& value, const std::string& key) {
    // The key is written first although the selector takes the value first: the value gold for
    // plan ends in plan=gold.
    toolLog().push_back("FIRCrashlytics.setCustomValue " + key + "=" + show(value));
  }
};

class FIRAnalytics : public phone::Object {
  VT_RUNTIME_CLASS(FIRAnalytics, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addClassMethod<&FIRAnalytics::setUserProperty>("setUserPropertyString:forName:");
  }
  static void setUserProperty(const std::string& value, const std::string& name) {
    toolLog().push_back("FIRAnalytics.setUserProperty " + name + "=" + value);
  }
};

class MixpanelPeople : public phone::Object {
  VT_RUNTIME_CLASS(MixpanelPeople, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addMethod<&MixpanelPeople::set>("set:to:");
    cls.addMethod<&MixpanelPeople::unset>("unset:");
  }
  void set(const std::string& property, const phone::Value& value) {
    toolLog().push_back("MixpanelPeople.set " + property + "=" + show(value));
  }
  void unset(const phone::Array& properties) {
    toolLog().push_back("MixpanelPeople.unset " + show(phone::Value(properties)));
  }
};

class Mixpanel : public phone::Object {
  VT_RUNTIME_CLASS(Mixpanel, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) { cls.addMethod<&Mixpanel::people>("people"); }
  // Returned without a check of its type, so the caller has to verify what it gets.
  phone::ObjectRef people() { return people_; }
  // Tests put a wrong object here to see it refused.
  phone::ObjectRef people_ = std::make_shared<MixpanelPeople>();
};

class AMPIdentify : public phone::Object {
  VT_RUNTIME_CLASS(AMPIdentify, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addClassMethod<&AMPIdentify::identify>("identify");
    cls.addMethod<&AMPIdentify::set>("set:value:");
    cls.addMethod<&AMPIdentify::unset>("unset:");
  }
  // A new object each time, so operations from an earlier identify do not carry over.
  static phone::ObjectRef identify() { return std::make_shared<AMPIdentify>(); }
  void set(const std::string& property, const phone::Value& value) {
    ops.push_back("set " + property + "=" + show(value));
  }
  void unset(const std::string& property) { ops.push_back("unset " + property); }
  // Kept in call order and left out of toolLog() until Amplitude.identify is given this object.
  std::vector<std::string> ops;
};

class Amplitude : public phone::Object {
  VT_RUNTIME_CLASS(Amplitude, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) { cls.addMethod<&Amplitude::identify>("identify:"); }
  void identify(const phone::ObjectRef& identify) {
    // The cast gives null for a null reference as well as for an object of another class, and both
    // are logged with the same marker.
    auto* id = dynamic_cast<AMPIdentify*>(identify.get());
    std::string ops;
    // Setting plan to gold and then unsetting age logs "set plan=gold;unset age;". The conditional
    // yields a temporary vector, which the loop keeps alive while it runs.
    for (const auto& op : id ? id->ops : std::vector<std::string>{"(not an AMPIdentify)"}) ops += op + ";";
    toolLog().push_back("Amplitude.identify " + ops);
  }
};

class Heap : public phone::Object {
  VT_RUNTIME_CLASS(Heap, phone::Object)
 public:
  // Makes every call throw, as a broken library would.
  static inline bool fail = false;
  static void registerMethods(phone::Class& cls) {
    cls.addClassMethod<&Heap::addUserProperties>("addUserProperties:");
  }
  static void addUserProperties(const phone::Dictionary& properties) {
    // Thrown before logging, so a failed call leaves no entry. The flag is static and stays set
    // until a test clears it.
    if (fail) throw std::runtime_error("heap is down");
    toolLog().push_back("Heap.addUserProperties " + show(phone::Value(properties)));
  }
};

// --- the Segment pipeline ---

class SEGBlockMiddleware : public phone::Object {
  VT_RUNTIME_CLASS(SEGBlockMiddleware, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addClassMethod<&SEGBlockMiddleware::alloc>("alloc");
    cls.addMethod<&SEGBlockMiddleware::initWithBlock>("initWithBlock:");
  }
  // Creates the shared owner that shared_from_this() in initWithBlock depends on; the block must
  // be set before run() is called.
  static phone::ObjectRef alloc() { return std::make_shared<SEGBlockMiddleware>(); }
  phone::ObjectRef initWithBlock(const SEGMiddlewareBlock& block) {
    block_ = block;
    return shared_from_this();
  }
  // What Segment does with every context: runs the block, which must hand the context on.
  std::vector<phone::ObjectRef> run(const phone::ObjectRef& context) {
    std::vector<phone::ObjectRef> passed;
    // The callback writes to a local list, so the block has to call it before returning. One entry
    // means the context was handed on once, and an empty list means it was held back.
    block_(context, [&](const phone::ObjectRef& c) { passed.push_back(c); });
    return passed;
  }

 private:
  SEGMiddlewareBlock block_;
};

class SEGContext : public phone::Object {
  VT_RUNTIME_CLASS(SEGContext, phone::Object)
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addMethod<&SEGContext::payload>("payload");
    cls.addMethod<&SEGContext::eventType>("eventType");
  }
  // Payload and type are independent, so a test can pair a type with any payload, even one that
  // does not belong to it.
  SEGContext(phone::ObjectRef payload, std::int64_t type = 0) : payload_(std::move(payload)), type_(type) {}
  phone::ObjectRef payload() { return payload_; }
  std::int64_t eventType() { return type_; }

 private:
  phone::ObjectRef payload_;
  std::int64_t type_;
};

// A payload holding named values; the run-time class decides which kind of call it is.
class SEGPayload : public phone::Object {
  VT_RUNTIME_CLASS(SEGPayload, phone::Object)
 public:
  phone::Dictionary fields;
  phone::Value field(const char* name) {
    // A text stored under "throw" makes every field read fail with that text, whichever selector
    // was called.
    if (fields.get("throw").isString()) throw std::runtime_error(fields.get("throw").string());
    return fields.get(name);
  }
};

// Defines a payload class with one method per listed name, each returning the field of that name.
// The block copies n because the loop's string is gone by the time the method is called. The
// static cast holds because the methods are registered on a class derived from SEGPayload.
#define VT_SEG_PAYLOAD(Name, ...)                                                                   \
  class Name : public SEGPayload {                                                                  \
    VT_RUNTIME_CLASS(Name, SEGPayload)                                                              \
   public:                                                                                          \
    static void registerMethods(phone::Class& cls) {                                                \
      for (const char* f : {__VA_ARGS__}) {                                                         \
        std::string n = f;                                                                          \
        cls.addMethod(phone::sel_registerName(n),                                                   \
                      phone::imp_implementationWithBlock<phone::Value()>([n](phone::Object* self) { \
                        return static_cast<SEGPayload*>(self)->field(n.c_str());                    \
                      }));                                                                          \
      }                                                                                             \
    }                                                                                               \
  };

// The lists decide which selectors a payload answers: a field such as "userId" in an alias payload
// is stored, but no method is registered to read it.
VT_SEG_PAYLOAD(SEGTrackPayload, "event", "properties")
VT_SEG_PAYLOAD(SEGScreenPayload, "name")
VT_SEG_PAYLOAD(SEGIdentifyPayload, "userId", "traits")
VT_SEG_PAYLOAD(SEGAliasPayload, "theNewId")
#undef VT_SEG_PAYLOAD

template <class P>
phone::ObjectRef payload(phone::Dictionary fields) {
  // The concrete type is lost in the returned reference, so callers tell the kinds of payload
  // apart by run-time class.
  auto p = std::make_shared<P>();
  p->fields = std::move(fields);
  return p;
}

}  // namespace vistrel::testing
