#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace demo {

// Reads the recording server's JSON API over HTTPS (trusting the CA the SDK trusts), waiting on the main
// run loop so that the app keeps running meanwhile.
class DemoServerClient {
 public:
  explicit DemoServerClient(std::string hostPort) : hostPort_(std::move(hostPort)) {}

  const std::string& hostPort() const { return hostPort_; }
  std::string url(const std::string& path) const { return "https://" + hostPort_ + path; }
  // The parsed answer of GET path, or nothing on any failure.
  std::optional<phone::Value> getJson(const std::string& path) const;
  // Stored segments of every session, or -1 when the server does not answer.
  long storedSegments() const;

 private:
  std::string hostPort_;
};

}  // namespace demo
