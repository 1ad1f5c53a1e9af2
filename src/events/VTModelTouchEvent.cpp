/*
 * Covers single touch positions and rage clicks. A touch enters the recording as a small
 * dictionary of its own, while a rage click extends the generic stub with the class of the screen
 * it happened on. A rage click made through traceEventWithTouch is filled from the touch and
 * tracked before the caller receives it.
 */
#include "src/events/VTModelTouchEvent.h"

#include "platform/runtime/Class.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIView.h"
#include "src/core/VTHelper.h"
#include "src/events/VTEventArchiveSupport.h"

namespace vistrel {

phone::Dictionary VTModelTouchEvent::eventRecordingDictionary() {
  phone::Dictionary d;
  VTHelper::guardedVoid(className(), "eventRecordingDictionary", [&] {
    // The prefix is added on output only, and the archive keeps the bare identifier: "7" is
    // written as "t7" both before and after a round trip.
    d.set("id", "t" + identifier);
    d.set("x", x);
    d.set("y", y);
    d.set("time", timestamp());
  });
  return d;
}

phone::Dictionary VTModelTouchEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  d.set("type", "touch");
  return d;
}

void VTModelTouchEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  coder.set("x", x);
  coder.set("y", y);
  coder.set("id", identifier);
}

void VTModelTouchEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  // A missing coordinate becomes 0 and then looks the same as a touch at the edge.
  x = event_archive::integer(coder, "x").value_or(0);
  y = event_archive::integer(coder, "y").value_or(0);
  identifier = event_archive::string(coder, "id").value_or("");
}

std::shared_ptr<VTModelEvent> VTModelTouchEvent::makeInstance() const {
  auto e = std::make_shared<VTModelTouchEvent>();
  e->x = x;
  e->y = y;
  e->identifier = identifier;
  return e;
}

std::shared_ptr<VTModelRageClickEvent> VTModelRageClickEvent::traceEventWithTouch(
    const phone::ObjectRef& touch) {
  auto event = std::make_shared<VTModelRageClickEvent>();
  VTHelper::guardedVoid("VTModelRageClickEvent", "traceEventWithTouch:", [&] {
    // A null object or one that is not a UITouch gives null here. The event then keeps a tap count
    // of 0 and no page, but is still tracked below.
    auto t = std::dynamic_pointer_cast<phone::UITouch>(touch);
    if (t) {
      event->tapCount = t->tapCount();
      if (auto view = t->view()) {
        // When no controller is found for the view, pageURL stays unset and the dictionaries leave
        // out its key.
        if (auto controller =
                VTHelper::parentViewControllerForView(std::static_pointer_cast<phone::Object>(view)))
          event->pageURL = phone::object_getClassName(controller.get());
      }
    }
    // Comes after the fields are filled, so that tracking sees them. A caller that tracks the
    // returned event again would send it to both lists a second time.
    event->trackEvent();
  });
  return event;
}

phone::Dictionary VTModelRageClickEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  if (pageURL) d.set("vc_class_name", *pageURL);
  return d;
}

phone::Dictionary VTModelRageClickEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  d.set("type", type);
  if (pageURL) d.set("pageUrl", *pageURL);
  return d;
}

void VTModelRageClickEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  coder.set("type", type);
  // Written only when set, so that decoding gives back an unset page and not an empty name.
  if (pageURL) coder.set("pageURL", *pageURL);
}

void VTModelRageClickEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  // Falls back to the same word the constructor uses.
  type = event_archive::string(coder, "type").value_or("rage_click");
  pageURL = event_archive::string(coder, "pageURL");
}

std::string VTModelRageClickEvent::description() const {
  // The platform's default description, not the event's: the debugging format starts with it.
  // NOLINTNEXTLINE(bugprone-parent-virtual-call)
  return phone::Object::description() + "\n" + className() + ":\ntype = " + type +
         "\ntimestamp = " + std::to_string(timestamp()) + "\npageURL = " + pageURL.value_or("(null)");
}

std::shared_ptr<VTModelEvent> VTModelRageClickEvent::makeInstance() const {
  auto e = std::make_shared<VTModelRageClickEvent>();
  e->type = type;
  e->tapCount = tapCount;
  e->pageURL = pageURL;
  return e;
}

}  // namespace vistrel
