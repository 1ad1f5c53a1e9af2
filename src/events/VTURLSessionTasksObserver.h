#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/KeyValueObserving.h"

namespace phone {
class DispatchQueue;
class NSURLSessionTask;
}  // namespace phone

namespace vistrel {

class VTRegularExpression;

// Observes the host's URL-session tasks: every task created while the active session records network
// requests is watched through its "state" until it completes, then becomes a network request event.
// All task bookkeeping runs on one serial queue; the filters are set by the setup.
class VTURLSessionTasksObserver : public phone::Object, public phone::KeyValueObserver {
 public:
  using RegexRef = std::shared_ptr<VTRegularExpression>;
  struct RegexRewrite {
    RegexRef expression;
    std::string replacement;
  };
  struct StringRewrite {
    std::string text;  // upper case
    std::string replacement;
  };
  // One consistent copy of every filter list.
  struct Filters {
    std::vector<std::string> stringHeaderFilters;  // upper case
    std::vector<RegexRef> regexHeaderFilters;
    std::vector<StringRewrite> stringURLFilters;
    std::vector<RegexRewrite> regexURLFilters;
    std::vector<std::string> stringURLQueryParamFilters;  // upper case
    std::vector<RegexRef> regexURLQueryParamFilters;
  };

  std::string className() const override { return "VTURLSessionTasksObserver"; }

  static std::shared_ptr<VTURLSessionTasksObserver> shared();
  // Starts watching a new task, when the active session records network requests at this moment.
  static void observe(const std::shared_ptr<phone::NSURLSessionTask>& task);

  // Headers: a list of names (strings) and patterns (VTRegularExpression); a given list replaces the
  // default patterns. Addresses: a dictionary from a text or a pattern to its replacement. Query values:
  // a list like the headers'. Address and query filters only ever add up. Values of other kinds are
  // ignored.
  static void setHeaderFilters(const phone::Value& headerFilters, const phone::Value& urlFilters,
                               const phone::Value& urlQueryFilters);
  // The arguments of the last setHeaderFilters call, as given.
  static phone::Value headerFilters();
  static phone::Value urlFilters();
  static phone::Value urlQueryFilters();

  static std::shared_ptr<const Filters> filters();
  static std::vector<std::string> stringHeaderFilters() { return filters()->stringHeaderFilters; }
  static std::vector<RegexRef> regexHeaderFilters() { return filters()->regexHeaderFilters; }
  static std::vector<StringRewrite> stringURLFilters() { return filters()->stringURLFilters; }
  static std::vector<RegexRewrite> regexURLFilters() { return filters()->regexURLFilters; }
  static std::vector<std::string> stringURLQueryParamFilters() {
    return filters()->stringURLQueryParamFilters;
  }
  static std::vector<RegexRef> regexURLQueryParamFilters() { return filters()->regexURLQueryParamFilters; }

  // Replaces the seventeen task-making operations of the URL session, once per process.
  static void installHooks();

  // Whether new tasks are recorded; by default the active session's settings decide. Tests put their
  // own answer in; null restores the default.
  static void setRecordNetworkCheck(std::function<bool()> check);

  // The serial queue of the task bookkeeping (tests wait on it).
  static phone::DispatchQueue& observerQueue();
  // Tasks under observation (diagnostics and tests).
  static std::size_t observedTaskCount();

  void observeValueForKeyPath(const std::string& keyPath, phone::Object* object,
                              const phone::Dictionary& change, void* context) override;

  // Restores the default filters (tests).
  static void resetFiltersForTesting();
};

}  // namespace vistrel
