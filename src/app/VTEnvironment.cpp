/*
 * Holds the one environment of the process behind a mutex. The platform's is made on the first
 * read, and again on the next read after null was set.
 */
#include "src/app/VTEnvironment.h"

#include <mutex>

#include "src/app/VTPlatformEnvironment.h"

namespace vistrel {

namespace {
std::mutex gMutex;
std::shared_ptr<VTEnvironment> gEnvironment;
}  // namespace

std::shared_ptr<VTEnvironment> VTEnvironment::current() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gEnvironment) gEnvironment = std::make_shared<VTPlatformEnvironment>();
  return gEnvironment;
}

void VTEnvironment::setCurrent(std::shared_ptr<VTEnvironment> environment) {
  std::lock_guard<std::mutex> lock(gMutex);
  gEnvironment = std::move(environment);
}

}  // namespace vistrel
