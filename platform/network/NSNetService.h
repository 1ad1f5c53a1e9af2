#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime/RuntimeClass.h"

namespace phone {

// A service announced on the local network. This platform has no service discovery, so a service is
// reachable only once its host and port are known (`setResolvedHost`).
class NSNetService : public Object {
  VT_RUNTIME_CLASS(NSNetService, Object)
 public:
  NSNetService(std::string domain, std::string type, std::string name)
      : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)) {}

  const std::string& domain() const { return domain_; }
  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }
  // Empty until resolved.
  const std::string& hostName() const { return hostName_; }
  std::int64_t port() const { return port_; }
  void setResolvedHost(std::string hostName, std::int64_t port) {
    hostName_ = std::move(hostName);
    port_ = port;
  }

 private:
  std::string domain_, type_, name_, hostName_;
  std::int64_t port_ = -1;
};

}  // namespace phone
