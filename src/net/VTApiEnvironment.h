#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vistrel {

// What the API client reads from outside the server layer: the key, the user agent, and where dashboard
// links picked out of answers go. The session environment extends it; tests put doubles in there.
class VTApiEnvironment {
 public:
  virtual ~VTApiEnvironment() = default;

  static std::shared_ptr<VTApiEnvironment> shared();
  // Null restores the default environment.
  static void setShared(std::shared_ptr<VTApiEnvironment> environment);

  virtual std::optional<std::string> apiKey();
  virtual std::optional<std::string> customUserAgent();
  virtual void setDashboardSessionURL(const std::string& url);
  virtual void setDashboardVisitorURL(const std::optional<std::string>& url);
};

}  // namespace vistrel
