#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vistrel {

// The facts of the host application the controller decides on: application state, background tasks,
// the main window and connectivity. One seam, so that the lifecycle logic runs against the platform in a
// host and against a scripted double in tests.
class VTEnvironment {
 public:
  enum class ApplicationState { Active, Inactive, Background };
  static constexpr std::uint64_t kInvalidBackgroundTask = 0;

  virtual ~VTEnvironment() = default;
  virtual ApplicationState applicationState() = 0;
  // Identifier of the new task, or kInvalidBackgroundTask.
  virtual std::uint64_t beginBackgroundTask(std::function<void()> expirationHandler) = 0;
  virtual void endBackgroundTask(std::uint64_t identifier) = 0;
  // The key window exists and its bounds are wider and higher than 0.
  virtual bool mainWindowHasPositiveSize() = 0;
  virtual bool isInternetConnectionAvailable() = 0;

  // The platform's environment unless another was set; null restores the platform's.
  static std::shared_ptr<VTEnvironment> current();
  static void setCurrent(std::shared_ptr<VTEnvironment> environment);
};

}  // namespace vistrel
