/*
 * Holds the fields of a request and finds its headers without regard to case. Every lookup,
 * including the one behind setting, adding and bulk replacement, goes through findField, and
 * writes go through setValue, so a request never gains two headers whose names differ only in
 * case. Copies between the fixed and the mutable class pass through copyFieldsFrom.
 */
#include "platform/network/NSURLRequest.h"

#include <strings.h>

namespace phone {

namespace {

bool sameField(const Value& key, std::string_view field) {
  const std::string* k = key.stringIf();
  return k && k->size() == field.size() && strncasecmp(k->data(), field.data(), field.size()) == 0;
}

// The returned pointer leads into the dictionary, so use it before the headers change. A key that
// is not a string never matches.
const Value* findField(const Dictionary& headers, std::string_view field, Value* keyOut = nullptr) {
  for (const auto& [k, v] : headers) {
    if (sameField(k, field)) {
      if (keyOut) *keyOut = k;
      return &v;
    }
  }
  return nullptr;
}

}  // namespace

NSURLRequest::NSURLRequest(std::string url) : url_(std::move(url)) {}

std::shared_ptr<NSURLRequest> NSURLRequest::requestWithURL(std::string url) {
  return std::make_shared<NSURLRequest>(std::move(url));
}

// The setter exists only on the mutable class, so the request is built there and then copied into
// a fixed one.
std::shared_ptr<NSURLRequest> NSURLRequest::requestWithURL(std::string url, double timeoutInterval) {
  auto r = std::make_shared<NSMutableURLRequest>(std::move(url));
  r->setTimeoutInterval(timeoutInterval);
  return r->copy();
}

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(std::string_view field) const {
  const Value* v = findField(headers_, field);
  if (!v) return std::nullopt;
  return v->string();
}

// A field added to the class must be added here too, or both kinds of copy silently lose it.
void NSURLRequest::copyFieldsFrom(const NSURLRequest& other) {
  url_ = other.url_;
  method_ = other.method_;
  headers_ = other.headers_;
  body_ = other.body_;
  timeout_ = other.timeout_;
  timeoutSet_ = other.timeoutSet_;
  allowsCellular_ = other.allowsCellular_;
}

std::shared_ptr<NSURLRequest> NSURLRequest::copy() const {
  auto r = std::make_shared<NSURLRequest>();
  r->copyFieldsFrom(*this);
  return r;
}

std::shared_ptr<NSMutableURLRequest> NSURLRequest::mutableCopy() const {
  auto r = std::make_shared<NSMutableURLRequest>();
  r->copyFieldsFrom(*this);
  return r;
}

std::shared_ptr<NSMutableURLRequest> NSMutableURLRequest::requestWithURL(std::string url) {
  return std::make_shared<NSMutableURLRequest>(std::move(url));
}

void NSMutableURLRequest::setHTTPMethod(std::string method) {
  method_ = method.empty() ? "GET" : std::move(method);
}

void NSMutableURLRequest::setValue(const std::optional<std::string>& value, std::string_view field) {
  Value existing;
  if (findField(headers_, field, &existing)) {
    if (value) {
      headers_.set(existing, *value);  // keeps its place and first spelling
    } else {
      headers_.remove(existing);
    }
    return;
  }
  if (value) headers_.set(std::string(field), *value);
}

void NSMutableURLRequest::addValue(const std::string& value, std::string_view field) {
  if (const Value* v = findField(headers_, field)) {
    // For example, "a" followed by "b" gives "a,b" under the first spelling of the name.
    setValue(v->string() + "," + value, field);
  } else {
    setValue(value, field);
  }
}

void NSMutableURLRequest::setAllHTTPHeaderFields(const Dictionary& headers) {
  headers_.clear();
  for (const auto& [k, v] : headers) {
    // Going through setValue merges names that differ only in case: the later value wins.
    if (k.isString() && v.isString()) setValue(v.string(), k.string());
  }
}

void NSMutableURLRequest::setTimeoutInterval(double seconds) {
  // Zero or a negative number means the default of 60 seconds, yet still counts as explicitly set.
  timeout_ = seconds > 0 ? seconds : kDefaultTimeoutInterval;
  timeoutSet_ = true;
}

}  // namespace phone
