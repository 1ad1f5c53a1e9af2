#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/network/NSURLRequest.h"

namespace demo {

// Reads the recording server's JSON API over HTTPS (trusting the CA the SDK trusts), serving the main
// run loop's work meanwhile (at most 30 s of real time, the app's clock standing still). The API wants the
// dashboard's token, sent as "Authorization: Bearer" (the SDK records the request with that header's value
// masked).
class DemoServerClient {
 public:
  DemoServerClient(std::string hostPort, std::string token)
      : hostPort_(std::move(hostPort)), token_(std::move(token)) {}

  const std::string& hostPort() const { return hostPort_; }
  std::string url(const std::string& path) const { return "https://" + hostPort_ + path; }
  // A GET of path with the token.
  std::shared_ptr<phone::NSURLRequest> request(const std::string& path) const;
  // The parsed answer of GET path, or nothing on any failure.
  std::optional<phone::Value> getJson(const std::string& path) const;
  // Stored segments of every session, or -1 when the server does not answer.
  long storedSegments() const;

 private:
  std::string hostPort_;
  std::string token_;
};

}  // namespace demo
