#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// How a session's tasks behave. A session keeps its own copy, so later changes do not reach it.
//
// TLS is always verified. `TLSTrustedCertificatesFile` names a PEM file of extra certificate authorities
// trusted besides the system's (to reach a private server); empty means the process default, which is
// setDefaultTLSTrustedCertificatesFile() or else the environment variable VT_CA_BUNDLE.
class NSURLSessionConfiguration : public Object {
  VT_RUNTIME_CLASS(NSURLSessionConfiguration, Object)
 public:
  static std::shared_ptr<NSURLSessionConfiguration> defaultSessionConfiguration();
  // Keeps nothing on disk; this client keeps no cookies or caches in either kind.
  static std::shared_ptr<NSURLSessionConfiguration> ephemeralSessionConfiguration();

  bool allowsCellularAccess() const { return allowsCellularAccess_; }
  void setAllowsCellularAccess(bool allowed) { allowsCellularAccess_ = allowed; }
  // Longest wait for data while a request is in progress (seconds; default 60).
  double timeoutIntervalForRequest() const { return timeoutForRequest_; }
  void setTimeoutIntervalForRequest(double seconds);
  // Longest life of a whole transfer (seconds; default 7 days).
  double timeoutIntervalForResource() const { return timeoutForResource_; }
  void setTimeoutIntervalForResource(double seconds);
  // Headers added to every request that does not set them itself.
  const Dictionary& HTTPAdditionalHeaders() const { return additionalHeaders_; }
  void setHTTPAdditionalHeaders(Dictionary headers) { additionalHeaders_ = std::move(headers); }
  // Redirects followed by tasks of this session. FollowAll: every redirect. FollowSafe: not from HTTPS to
  // plain HTTP, and a request with a body is never sent on to another host; a redirect not followed
  // completes the task with the redirect answer.
  enum class RedirectPolicy { FollowAll, FollowSafe };
  RedirectPolicy HTTPRedirectPolicy() const { return redirectPolicy_; }
  void setHTTPRedirectPolicy(RedirectPolicy policy) { redirectPolicy_ = policy; }
  // Largest answer body a task takes (bytes; 0, the default: any). A larger one fails the task with
  // NSURLErrorDataLengthExceedsMaximum.
  std::size_t HTTPMaximumResponseBodyBytes() const { return maxResponseBytes_; }
  void setHTTPMaximumResponseBodyBytes(std::size_t bytes) { maxResponseBytes_ = bytes; }
  const std::string& TLSTrustedCertificatesFile() const { return caFile_; }
  void setTLSTrustedCertificatesFile(std::string path) { caFile_ = std::move(path); }
  bool isEphemeral() const { return ephemeral_; }

  // The file this configuration trusts in effect (its own, else the process default); may be empty.
  std::string effectiveTLSTrustedCertificatesFile() const;
  // Empty goes back to VT_CA_BUNDLE.
  static void setDefaultTLSTrustedCertificatesFile(std::string path);
  static std::string defaultTLSTrustedCertificatesFile();

  std::shared_ptr<NSURLSessionConfiguration> copy() const;

 private:
  bool allowsCellularAccess_ = true;
  double timeoutForRequest_ = 60;
  double timeoutForResource_ = 7 * 24 * 3600;
  Dictionary additionalHeaders_;
  std::string caFile_;
  bool ephemeral_ = false;
  RedirectPolicy redirectPolicy_ = RedirectPolicy::FollowAll;
  std::size_t maxResponseBytes_ = 0;
};

}  // namespace phone
