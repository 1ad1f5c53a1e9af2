#pragma once

#include <mutex>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/UIColor.h"
#include "src/capture/VTPrivacyRecordingMask.h"

namespace vistrel {

// Which views are masked in recordings. Views, classes (with their subclasses) and protocols (with the
// classes adopting them) are listed as always sensitive (blacklisted) or never sensitive (whitelisted).
// The answer for a view's run-time class is cached until a class or protocol list changes. Safe from any
// thread; the host's calls and the overlay-tree walk come from the main thread.
//
// At start: UITextView, UITextField and WKWebView are sensitive, so is every class adopting the marker
// protocol VTSensitiveData; classes adopting VTNonSensitiveData are not.

// Makes the lists once (later calls do nothing).
void initializeSensitiveViews();

// `object` is a view, a class or a protocol; anything else is ignored.
void registerBlacklistedObject_implementation(const phone::Value& object);
void unregisterBlacklistedObject_implementation(const phone::Value& object);
void registerWhitelistedObject_implementation(const phone::Value& object);
void unregisterWhitelistedObject_implementation(const phone::Value& object);
// What is listed now (views, classes, protocols), for diagnostics.
phone::Array blacklistedObjects();
phone::Array whitelistedObjects();

// Classification: listed views first, then the cache, then the nearest listed protocol up the class
// chain (a blacklisted one wins a tie), then the most specific listed class.
bool isSensitive(const phone::ObjectRef& view);

// isSensitive for the many views of one tree walk, under one hold of the lists' lock (from the first
// question to the reader's end). Lives no longer than the walk and is used on its thread alone; a view not
// owned by a shared pointer is asked anew each time, as isSensitive does.
class VTSensitivityReader {
 public:
  VTSensitivityReader();
  ~VTSensitivityReader();
  VTSensitivityReader(const VTSensitivityReader&) = delete;
  VTSensitivityReader& operator=(const VTSensitivityReader&) = delete;
  bool isSensitive(const phone::Object& view);
  // Ends the hold early (the next question takes it again).
  void release();

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Forgets every cached answer and asks for a new snapshot.
void resetCache();
void cacheSensitivity(bool sensitive, const phone::ObjectRef& view);

// The view's own marks: vtSensitive answers isSensitive; setting it lists the view itself.
bool vtSensitive(const phone::ObjectRef& view);
void setVtSensitive(const phone::ObjectRef& view, bool sensitive);
// The view's overlay colour, or the default sensitive overlay colour when it has none.
phone::UIColorRef vtOverlay(const phone::ObjectRef& view);
void setVtOverlay(const phone::ObjectRef& view, const phone::ObjectRef& color);

// The facade's forms of the above.
void setViewSensitive(const phone::ObjectRef& view, bool sensitive);
bool isViewSensitive(const phone::ObjectRef& view);
void setViewOverlayColor(const phone::ObjectRef& view, const phone::ObjectRef& color);

// The default overlay colour of sensitive views (a UIColor); a colour equal to the current one changes
// nothing, another one asks for a new snapshot.
void setBlacklistedItemsColor_implementation(const phone::ObjectRef& color);
void setSensitiveOverlayColor(const phone::ObjectRef& color);
phone::ObjectRef blacklistedItemsColor();

}  // namespace vistrel
