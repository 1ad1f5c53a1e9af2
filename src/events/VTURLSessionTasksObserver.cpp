#include "src/events/VTURLSessionTasksObserver.h"

#include <mutex>

namespace vistrel {

namespace {
std::mutex gMutex;
phone::Value gHeaders, gUrls, gQueries;
}  // namespace

void VTURLSessionTasksObserver::setHeaderFilters(const phone::Value& headerFilters,
                                                 const phone::Value& urlFilters,
                                                 const phone::Value& urlQueryFilters) {
  std::lock_guard<std::mutex> lock(gMutex);
  gHeaders = headerFilters;
  gUrls = urlFilters;
  gQueries = urlQueryFilters;
}

phone::Value VTURLSessionTasksObserver::headerFilters() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gHeaders;
}
phone::Value VTURLSessionTasksObserver::urlFilters() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gUrls;
}
phone::Value VTURLSessionTasksObserver::urlQueryFilters() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gQueries;
}

}  // namespace vistrel
