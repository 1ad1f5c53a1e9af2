#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class NSMutableURLRequest;

// An HTTP request: address (absolute text), method, header fields, body, time-out. Tasks keep their own
// copy, so a request can be changed and reused after a task was made from it.
class NSURLRequest : public Object {
  VT_RUNTIME_CLASS(NSURLRequest, Object)
 public:
  static constexpr double kDefaultTimeoutInterval = 60;

  explicit NSURLRequest(std::string url = "");
  static std::shared_ptr<NSURLRequest> requestWithURL(std::string url);
  static std::shared_ptr<NSURLRequest> requestWithURL(std::string url, double timeoutInterval);

  const std::string& URL() const { return url_; }
  // "GET" unless set.
  const std::string& HTTPMethod() const { return method_; }
  // Header name to value (strings), in the order they were set.
  const Dictionary& allHTTPHeaderFields() const { return headers_; }
  // Header names compare without regard to case.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
  const std::optional<Data>& HTTPBody() const { return body_; }
  double timeoutInterval() const { return timeout_; }
  // Whether the time-out was given for this request (otherwise the session's applies).
  bool hasExplicitTimeout() const { return timeoutSet_; }
  bool allowsCellularAccess() const { return allowsCellular_; }

  std::shared_ptr<NSURLRequest> copy() const;
  std::shared_ptr<NSMutableURLRequest> mutableCopy() const;

  std::string description() const override {
    return "<" + className() + ": " + pointerText() + "> { URL: " + url_ + " }";
  }

 protected:
  void copyFieldsFrom(const NSURLRequest& other);

  std::string url_;
  std::string method_ = "GET";
  Dictionary headers_;
  std::optional<Data> body_;
  double timeout_ = kDefaultTimeoutInterval;
  bool timeoutSet_ = false;
  bool allowsCellular_ = true;
};

class NSMutableURLRequest : public NSURLRequest {
  VT_RUNTIME_CLASS(NSMutableURLRequest, NSURLRequest)
 public:
  using NSURLRequest::NSURLRequest;
  static std::shared_ptr<NSMutableURLRequest> requestWithURL(std::string url);

  void setURL(std::string url) { url_ = std::move(url); }
  void setHTTPMethod(std::string method);
  // Sets (or, with no value, removes) a header; an existing header of the same name in another case is
  // replaced in place.
  void setValue(const std::optional<std::string>& value, std::string_view field);
  // Appends to an existing header with ",", or sets it.
  void addValue(const std::string& value, std::string_view field);
  // Replaces all headers; non-string entries are ignored.
  void setAllHTTPHeaderFields(const Dictionary& headers);
  void setHTTPBody(std::optional<Data> body) { body_ = std::move(body); }
  void setTimeoutInterval(double seconds);
  void setAllowsCellularAccess(bool allowed) { allowsCellular_ = allowed; }
};

}  // namespace phone
