#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
// The transport library's own words, for diagnostics.
inline constexpr const char* NSDebugDescriptionErrorKey = "NSDebugDescription";

// Codes of the URL error domain.
enum NSURLErrorCode : std::int64_t {
  NSURLErrorUnknown = -1,
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorResourceUnavailable = -1008,
  NSURLErrorNotConnectedToInternet = -1009,
  NSURLErrorBadServerResponse = -1011,
  NSURLErrorCannotDecodeContentData = -1016,
  NSURLErrorCannotParseResponse = -1017,
  NSURLErrorFileDoesNotExist = -1100,
  NSURLErrorNoPermissionsToReadFile = -1102,
  NSURLErrorDataLengthExceedsMaximum = -1103,
  NSURLErrorSecureConnectionFailed = -1200,
  NSURLErrorServerCertificateUntrusted = -1202,
  NSURLErrorCannotCreateFile = -3000,
  NSURLErrorCannotWriteToFile = -3003,
  NSURLErrorCannotResumeDownload = -3008,
};

// An error: domain, code and a dictionary of details. Errors travel in Values as objects.
class NSError : public Object {
  VT_RUNTIME_CLASS(NSError, Object)
 public:
  NSError(std::string domain, std::int64_t code, Dictionary userInfo);

  static std::shared_ptr<NSError> errorWithDomain(std::string domain, std::int64_t code,
                                                  Dictionary userInfo = Dictionary());
  // An error of the URL domain with its standard description and the failing address.
  static std::shared_ptr<NSError> urlError(std::int64_t code, const std::string& failingURL = "",
                                           const std::string& debugDescription = "");

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const Dictionary& userInfo() const { return userInfo_; }
  // The localized description from userInfo, or a generic text naming domain and code.
  std::string localizedDescription() const;
  // "Error Domain=<domain> Code=<code> "<description>" UserInfo={...}".
  std::string description() const override;
  bool isEqual(const Object& other) const override;

 private:
  std::string domain_;
  std::int64_t code_;
  Dictionary userInfo_;
};

// The standard description of a URL error code.
std::string NSURLErrorDescription(std::int64_t code);

}  // namespace phone
