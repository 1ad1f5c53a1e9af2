#include "src/capture/VTSensitiveViews.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vistrel {

namespace {

struct ViewMarks {
  std::weak_ptr<phone::Object> view;
  bool sensitive = false;
  phone::ObjectRef overlay;
};

struct State {
  std::mutex mutex;
  phone::ObjectRef color;
  phone::Array blacklist, whitelist;
  std::map<const phone::Object*, ViewMarks> marks;
  phone::Value mask;
};

State& state() {
  static State* s = new State();
  return *s;
}

void addUnique(phone::Array& list, const phone::Value& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

void removeValue(phone::Array& list, const phone::Value& v) {
  list.erase(std::remove(list.begin(), list.end(), v), list.end());
}

// Marks of views that are gone are dropped on the next change.
ViewMarks& marksFor(State& s, const phone::ObjectRef& view) {
  std::erase_if(s.marks, [](const auto& e) { return e.second.view.expired(); });
  ViewMarks& m = s.marks[view.get()];
  m.view = view;
  return m;
}

}  // namespace

void initializeSensitiveViews() {
  state();
}

void setBlacklistedItemsColor_implementation(const phone::ObjectRef& color) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().color = color;
}

phone::ObjectRef blacklistedItemsColor() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().color;
}

void registerBlacklistedObject_implementation(const phone::Value& object) {
  if (object.isNull()) return;
  std::lock_guard<std::mutex> lock(state().mutex);
  addUnique(state().blacklist, object);
  removeValue(state().whitelist, object);
}

void unregisterBlacklistedObject_implementation(const phone::Value& object) {
  std::lock_guard<std::mutex> lock(state().mutex);
  removeValue(state().blacklist, object);
}

void registerWhitelistedObject_implementation(const phone::Value& object) {
  if (object.isNull()) return;
  std::lock_guard<std::mutex> lock(state().mutex);
  addUnique(state().whitelist, object);
  removeValue(state().blacklist, object);
}

void unregisterWhitelistedObject_implementation(const phone::Value& object) {
  std::lock_guard<std::mutex> lock(state().mutex);
  removeValue(state().whitelist, object);
}

phone::Array blacklistedObjects() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().blacklist;
}

phone::Array whitelistedObjects() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().whitelist;
}

void setViewSensitive(const phone::ObjectRef& view, bool sensitive) {
  if (!view) return;
  std::lock_guard<std::mutex> lock(state().mutex);
  marksFor(state(), view).sensitive = sensitive;
}

bool isViewSensitive(const phone::ObjectRef& view) {
  if (!view) return false;
  std::lock_guard<std::mutex> lock(state().mutex);
  auto it = state().marks.find(view.get());
  return it != state().marks.end() && !it->second.view.expired() && it->second.sensitive;
}

void setViewOverlayColor(const phone::ObjectRef& view, const phone::ObjectRef& color) {
  if (!view) return;
  std::lock_guard<std::mutex> lock(state().mutex);
  marksFor(state(), view).overlay = color;
}

void setCustomRecordingMask(const phone::Value& mask) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().mask = mask;
}

phone::Value customRecordingMask() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().mask;
}

}  // namespace vistrel
