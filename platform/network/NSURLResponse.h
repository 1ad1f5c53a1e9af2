#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

// The answer's metadata: the final address, its type and its expected length.
class NSURLResponse : public Object {
  VT_RUNTIME_CLASS(NSURLResponse, Object)
 public:
  NSURLResponse(std::string url, std::string mimeType, std::int64_t expectedContentLength);

  const std::string& URL() const { return url_; }
  // Media type of the body without parameters ("application/json"); empty when unknown.
  const std::string& MIMEType() const { return mimeType_; }
  // -1 when unknown.
  std::int64_t expectedContentLength() const { return expectedContentLength_; }

 private:
  std::string url_;
  std::string mimeType_;
  std::int64_t expectedContentLength_;
};

class NSHTTPURLResponse : public NSURLResponse {
  VT_RUNTIME_CLASS(NSHTTPURLResponse, NSURLResponse)
 public:
  // `headers`: name to value strings as received; repeated fields already joined with ", ".
  NSHTTPURLResponse(std::string url, std::int64_t statusCode, Dictionary headers);

  std::int64_t statusCode() const { return statusCode_; }
  const Dictionary& allHeaderFields() const { return headers_; }
  // Names compare without regard to case.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;

 private:
  std::int64_t statusCode_;
  Dictionary headers_;
};

}  // namespace phone
