/*
 * Turns the host's URL-session tasks into network request events. observe() files a task under its
 * address and attaches an observer to its "state"; each change is read on the announcing thread
 * and passed to the queue, where handleState keeps the start time and, on completion, tracks the
 * event and ends the observation. Two mutexes split the shared state: filterMutex covers the
 * filters, their raw arguments and the record check, taskMutex covers the two task maps, and the
 * code here never holds both at once. Filters are published as whole snapshots that are replaced,
 * not edited.
 */
#include "src/events/VTURLSessionTasksObserver.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/network/NSURLSessionTask.h"
#include "src/core/VTHelper.h"
#include "src/core/VTRecordingState.h"
#include "src/events/network/VTModelNetworkRequestEvent.h"
#include "src/events/network/VTRegularExpression.h"
#include "src/events/network/VTURLSessionHooks.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

constexpr const char* kStateKey = "state";

// Works byte by byte, so "X-Token" becomes "X-TOKEN". The lambda takes unsigned char because
// std::toupper is undefined for the negative values a plain char may hold.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::vector<VTURLSessionTasksObserver::RegexRef> defaultHeaderPatterns() {
  std::vector<VTURLSessionTasksObserver::RegexRef> out;
  for (const char* p : {".*csrf.*", ".*token.*", ".*auth.*", ".*key.*", ".*cookie.*"})
    if (auto r = VTRegularExpression::withPattern(p, true)) out.push_back(std::move(r));
  return out;
}

// Answers false without an active session or without settings, so tasks made outside a recording
// are not watched.
bool defaultRecordNetwork() {
  auto session = VTRecordingState::shared()->activeSession();
  if (!session) return false;
  auto settings = session->sessionSettings();
  return settings && settings->recordNetwork();
}

struct ObserverState {
  std::shared_ptr<phone::DispatchQueue> queue =
      phone::DispatchQueue::create("com.Vistel.Vistrel.SessionObserverQueue");
  std::shared_ptr<VTURLSessionTasksObserver> observer = std::make_shared<VTURLSessionTasksObserver>();

  std::mutex filterMutex;
  // Never null once constructed, which lets setHeaderFilters copy from it unchecked. Readers may
  // keep the snapshot after the lock is released, since an update swaps the pointer.
  std::shared_ptr<const VTURLSessionTasksObserver::Filters> filters;
  phone::Value rawHeaders, rawUrls, rawQueries;
  std::function<bool()> recordCheck;

  // Task bookkeeping. Keyed by address: a task stays alive while it is in `tasks`, and its start time is
  // dropped when it leaves, so an address is never mistaken for a later task's.
  std::mutex taskMutex;
  std::map<const phone::NSURLSessionTask*, std::shared_ptr<phone::NSURLSessionTask>> tasks;
  // Clock reading at which a task was first seen running since it was created or last suspended.
  std::map<const phone::NSURLSessionTask*, double> taskValues;

  ObserverState() {
    auto f = std::make_shared<VTURLSessionTasksObserver::Filters>();
    f->regexHeaderFilters = defaultHeaderPatterns();
    filters = std::move(f);
  }
};

ObserverState& state() {
  // Never destroyed: hooks and queue work may still reach it while the process exits.
  static ObserverState* s = new ObserverState();
  return *s;
}

// Sorts list elements into plain names (upper-cased) and patterns; other kinds are ignored.
void addNamesAndPatterns(const phone::Array& items, std::vector<std::string>& names,
                         std::vector<VTURLSessionTasksObserver::RegexRef>& patterns) {
  // Appends without clearing or looking for duplicates; a caller that wants replacement must empty
  // both lists first.
  for (const auto& item : items) {
    if (const std::string* s = item.stringIf()) {
      names.push_back(upper(*s));
    } else if (item.isObject()) {
      if (auto r = item.objectAs<VTRegularExpression>()) patterns.push_back(std::move(r));
    }
  }
}

// A start of 0 means that no running state was on record when the task completed. A null event is
// simply not tracked.
void completeTask(const std::shared_ptr<phone::NSURLSessionTask>& task, double start) {
  VTHelper::guardedVoid("VTURLSessionTasksObserver", "observeValueForKeyPath:ofObject:change:context:", [&] {
    auto event = VTModelNetworkRequestEvent::eventFromTask(*task, start);
    if (event) event->trackEvent();
  });
}

// Runs on the observer queue with the state and clock reading taken when the change was announced, so a
// task that finishes quickly still has its real start.
void handleState(const std::shared_ptr<phone::NSURLSessionTask>& task, phone::NSURLSessionTaskState taskState,
                 double at) {
  auto& s = state();
  const phone::NSURLSessionTask* key = task.get();
  switch (taskState) {
    case phone::NSURLSessionTaskStateRunning: {
      std::lock_guard lock(s.taskMutex);
      // emplace leaves an existing entry alone: running announced at 10.0 and again at 10.4 keeps
      // 10.0.
      s.taskValues.emplace(key, at);
      return;
    }
    case phone::NSURLSessionTaskStateSuspended: {
      std::lock_guard lock(s.taskMutex);
      // Forgets the start so that the next resume sets a new one: running at 10, suspended at 12
      // and running at 20 gives a start of 20.
      s.taskValues.erase(key);
      return;
    }
    // Not the end yet: the start time stays on record for the completed state that follows a
    // cancellation.
    case phone::NSURLSessionTaskStateCanceling:
      return;
    case phone::NSURLSessionTaskStateCompleted:
      break;
  }
  double start = 0;
  bool observed = false;
  {
    // Both entries go under one lock, but the event and the observer removal come after it.
    // std::mutex is not recursive, so code called from there could otherwise deadlock by entering
    // observe().
    std::lock_guard lock(s.taskMutex);
    if (auto it = s.taskValues.find(key); it != s.taskValues.end()) {
      start = it->second;
      s.taskValues.erase(it);
    }
    // True only for the call that takes the task out, so the observer is not removed a second
    // time. The caller's shared_ptr keeps the task alive from here on.
    observed = s.tasks.erase(key) > 0;
  }
  completeTask(task, start);
  if (observed) {
    try {
      phone::removeObserver(*task, *s.observer, kStateKey);
    } catch (...) {
      // Already gone: nothing left to stop.
    }
  }
}

}  // namespace

std::shared_ptr<VTURLSessionTasksObserver> VTURLSessionTasksObserver::shared() {
  return state().observer;
}

phone::DispatchQueue& VTURLSessionTasksObserver::observerQueue() {
  return *state().queue;
}

void VTURLSessionTasksObserver::setRecordNetworkCheck(std::function<bool()> check) {
  auto& s = state();
  std::lock_guard lock(s.filterMutex);
  s.recordCheck = std::move(check);
}

void VTURLSessionTasksObserver::observe(const std::shared_ptr<phone::NSURLSessionTask>& task) {
  if (!task) return;
  auto& s = state();
  std::function<bool()> check;
  {
    // Copied out so that the check runs without the lock and may itself call the setters of this
    // class.
    std::lock_guard lock(s.filterMutex);
    check = s.recordCheck;
  }
  // Starts as false, so a check that fails to give an answer leaves the task unwatched.
  bool record = false;
  VTHelper::guardedVoid("VTURLSessionTasksObserver",
                        "observe:", [&] { record = check ? check() : defaultRecordNetwork(); });
  if (!record) return;
  {
    std::lock_guard lock(s.taskMutex);
    // A task already in the map has its observer; a second one would announce every change twice.
    if (!s.tasks.emplace(task.get(), task).second) return;
  }
  // Registered before the task goes back to the host, so its first resume is never missed.
  try {
    // Options 0 ask for neither an initial call nor the old and new values; the callback reads the
    // state from the task itself.
    phone::addObserver(*task, *s.observer, kStateKey, 0, nullptr);
  } catch (...) {
    std::lock_guard lock(s.taskMutex);
    // Undoes the entry, which would otherwise keep an unobserved task alive and counted.
    s.tasks.erase(task.get());
  }
}

std::size_t VTURLSessionTasksObserver::observedTaskCount() {
  auto& s = state();
  std::lock_guard lock(s.taskMutex);
  return s.tasks.size();
}

void VTURLSessionTasksObserver::observeValueForKeyPath(const std::string&, phone::Object* object,
                                                       const phone::Dictionary&, void*) {
  auto* raw = dynamic_cast<phone::NSURLSessionTask*>(object);
  if (!raw) return;
  // Announced on the host's thread: a task that is not held by a shared_ptr is left alone, never thrown at.
  auto owner = raw->weak_from_this().lock();
  if (!owner) return;
  auto task = std::static_pointer_cast<phone::NSURLSessionTask>(owner);
  // State and time are taken together: running at 10.0 and completed at 10.2 stay two separate
  // readings even if the queue gets to the first one at 10.5.
  phone::NSURLSessionTaskState taskState = task->state();
  double at = phone::Clock::shared().mediaTime();
  // The captured shared_ptr keeps the task alive until its block has run, and the serial queue
  // preserves the order of the changes.
  state().queue->async([task, taskState, at] { handleState(task, taskState, at); });
}

void VTURLSessionTasksObserver::setHeaderFilters(const phone::Value& headerFilters,
                                                 const phone::Value& urlFilters,
                                                 const phone::Value& urlQueryFilters) {
  auto& s = state();
  std::lock_guard lock(s.filterMutex);
  // The raw arguments are overwritten on every call, even those of an ignored kind, so they can
  // differ from the accumulated lists.
  s.rawHeaders = headerFilters;
  s.rawUrls = urlFilters;
  s.rawQueries = urlQueryFilters;
  // Works on a copy, so a reader holding the previous snapshot never sees a half-made update.
  auto next = std::make_shared<Filters>(*s.filters);
  // An empty list still counts as given and removes the default patterns too; a value that is not
  // a list leaves the header filters as they were.
  if (const phone::Array* a = headerFilters.arrayIf()) {
    next->stringHeaderFilters.clear();
    next->regexHeaderFilters.clear();
    addNamesAndPatterns(*a, next->stringHeaderFilters, next->regexHeaderFilters);
  }
  if (const phone::Dictionary* d = urlFilters.dictionaryIf()) {
    for (const auto& [key, value] : *d) {
      const std::string* replacement = value.stringIf();
      if (!replacement) continue;
      if (const std::string* text = key.stringIf()) {
        // Only the text to look for is upper-cased; the replacement keeps its case.
        next->stringURLFilters.push_back({upper(*text), *replacement});
      } else if (key.isObject()) {
        if (auto r = key.objectAs<VTRegularExpression>()) next->regexURLFilters.push_back({r, *replacement});
      }
    }
  }
  if (const phone::Array* q = urlQueryFilters.arrayIf())
    addNamesAndPatterns(*q, next->stringURLQueryParamFilters, next->regexURLQueryParamFilters);
  s.filters = std::move(next);
}

// Clears the filters and raw arguments but leaves the record check in place.
void VTURLSessionTasksObserver::resetFiltersForTesting() {
  auto& s = state();
  std::lock_guard lock(s.filterMutex);
  auto f = std::make_shared<Filters>();
  f->regexHeaderFilters = defaultHeaderPatterns();
  s.filters = std::move(f);
  s.rawHeaders = s.rawUrls = s.rawQueries = phone::Value();
}

std::shared_ptr<const VTURLSessionTasksObserver::Filters> VTURLSessionTasksObserver::filters() {
  auto& s = state();
  std::lock_guard lock(s.filterMutex);
  return s.filters;
}

phone::Value VTURLSessionTasksObserver::headerFilters() {
  auto& s = state();
  std::lock_guard lock(s.filterMutex);
  return s.rawHeaders;
}
phone::Value VTURLSessionTasksObserver::urlFilters() {
  auto& s = state();
  std::lock_guard lock(s.filterMutex);
  return s.rawUrls;
}
phone::Value VTURLSessionTasksObserver::urlQueryFilters() {
  auto& s = state();
  std::lock_guard lock(s.filterMutex);
  return s.rawQueries;
}

void VTURLSessionTasksObserver::installHooks() {
  // Builds the shared state before the hooks go in, so the first hooked task finds it ready.
  state();
  installURLSessionTaskHooks();
}

}  // namespace vistrel
