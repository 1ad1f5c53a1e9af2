/*
 * Turns a completed URL session task into an event and converts that event to and from
 * dictionaries. eventFromTask reads the task's requests, response and error; the address passes
 * through sanitizedURL and the headers through headersToArray, which both take their filters from
 * the tasks observer, so addresses and headers are masked before the event stores them.
 * propsDictionary is the common source of the recording, analytics and archive forms, and
 * initWithCoder reads the archived entries back into the fields.
 */
#include "src/events/network/VTModelNetworkRequestEvent.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Regex.h"
#include "platform/foundation/UrlComponents.h"
#include "platform/network/NSError.h"
#include "platform/network/NSURLResponse.h"
#include "platform/network/NSURLSessionTask.h"
#include "src/events/VTEventArchiveSupport.h"
#include "src/events/VTURLSessionTasksObserver.h"
#include "src/events/network/VTRegularExpression.h"

namespace vistrel {

const char* const VT_NETWORK_EVENT_PROPERTY_URL = "url";
const char* const VT_NETWORK_EVENT_PROPERTY_MEHTOD = "method";
const char* const VT_NETWORK_EVENT_PROPERTY_REQUEST_HEADERS = "request_headers";
const char* const VT_NETWORK_EVENT_PROPERTY_RESPONSE_HEADERS = "response_headers";
const char* const VT_NETWORK_EVENT_PROPERTY_INITIATOR = "initiator";
const char* const VT_NETWORK_EVENT_PROPERTY_DURATION = "duration";
const char* const VT_NETWORK_EVENT_PROPERTY_STATUS = "status";
const char* const VT_NETWORK_EVENT_PROPERTY_STATUS_CODE = "statusCode";
const char* const VT_NETWORK_EVENT_PROPERTY_ERROR = "error";
const char* const VT_NETWORK_EVENT_PROPERTY_PROTOCOL = "protocol";
const char* const VT_NETWORK_EVENT_PROPERTY_CACHED = "cached";
const char* const VT_NETWORK_EVENT_STATUS_OK = "ok";
const char* const VT_NETWORK_EVENT_STATUS_ERROR = "error";
const char* const VT_NETWORK_EVENT_STATUS_TIMEOUT = "timeout";
const char* const VT_NETWORK_EVENT_STATUS_ABORT = "abort";

namespace {

// The lambda takes an unsigned char because std::toupper is undefined for negative values, which
// bytes above 0x7F become where char is signed.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The patterns match UTF-8 text only: a name with broken bytes would match none of them and leave its
// value unmasked, so those bytes are read as '?' for matching.
std::string matchableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A stray
    // continuation byte such as 0x80 gives 0 and counts as broken.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length is checked before the loop below reads the following bytes, so a sequence cut off
    // at the end is not read past the text. Lead bytes 0xC0 and 0xC1 could only start overlong
    // forms, and those above 0xF4 would lie beyond U+10FFFF.
    bool ok = len > 0 && i + len <= text.size() && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
    if (ok && len == 3) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      // After 0xE0 a byte below 0xA0 makes an overlong form; after 0xED a byte from 0xA0 up
      // encodes a UTF-16 surrogate, which UTF-8 forbids.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      // After 0xF0 a byte below 0x90 is overlong; after 0xF4 a byte from 0x90 up passes U+10FFFF.
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (!ok) {
      // One byte is replaced and reading resumes at the next, so good characters after a broken
      // lead byte survive: 'a', 0xC3, 'b' becomes "a?b".
      out.push_back('?');
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

// Only the incoming name is uppercased, so an entry of `names` must itself be in upper case to
// match: "Authorization" finds "AUTHORIZATION" but not "authorization". Patterns see the name in
// its original case, so whether case matters depends on how each was compiled. Null patterns are
// skipped.
bool listed(const std::string& name, const std::vector<std::string>& names,
            const std::vector<VTURLSessionTasksObserver::RegexRef>& patterns) {
  std::string up = upper(name);
  if (std::find(names.begin(), names.end(), up) != names.end()) return true;
  const std::string text = matchableText(name);
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const auto& p) { return p && p->regex().matches(text); });
}

std::string orNull(const std::optional<std::string>& s) {
  return s ? *s : std::string("(null)");
}

}  // namespace

std::shared_ptr<VTModelNetworkRequestEvent> VTModelNetworkRequestEvent::eventFromTask(
    const phone::NSURLSessionTask& task, double startedAt) {
  auto e = std::make_shared<VTModelNetworkRequestEvent>();
  auto request = task.originalRequest();
  if (request) {
    e->url = sanitizedURL(request->URL());
    if (!request->HTTPMethod().empty()) e->method = request->HTTPMethod();
    if (!request->allHTTPHeaderFields().empty())
      e->requestHeaders = headersToArray(request->allHTTPHeaderFields());
  }
  // The original request may carry no headers of its own; the current request is then the second
  // source. The address and method come from the original request alone.
  if (!e->requestHeaders || e->requestHeaders->empty()) {
    auto current = task.currentRequest();
    if (current && !current->allHTTPHeaderFields().empty())
      e->requestHeaders = headersToArray(current->allHTTPHeaderFields());
  }
  // Zero remains when the task has no response or one that is not HTTP.
  e->statusCode = 0;
  if (auto http = std::dynamic_pointer_cast<phone::NSHTTPURLResponse>(task.response())) {
    e->responseHeaders = headersToArray(http->allHeaderFields());
    e->statusCode = http->statusCode();
  }
  // The end time is read from the clock here and not from the task, so any delay before this call
  // counts as duration. A start at 10.0 s and a call at 10.25 s give 25.
  e->duration = static_cast<float>((phone::Clock::shared().mediaTime() - startedAt) * 100.0);
  e->initiator = task.className();
  e->status = VT_NETWORK_EVENT_STATUS_OK;
  if (auto err = task.error()) {
    e->status = VT_NETWORK_EVENT_STATUS_ERROR;
    e->error = err->description();
    // Codes are compared only inside the URL error domain, since another domain may use the same
    // numbers for other errors.
    if (err->domain() == phone::NSURLErrorDomain) {
      if (err->code() == phone::NSURLErrorTimedOut) e->status = VT_NETWORK_EVENT_STATUS_TIMEOUT;
      if (err->code() == phone::NSURLErrorCancelled) e->status = VT_NETWORK_EVENT_STATUS_ABORT;
    }
  }
  // A failed task reports no HTTP code even if a response had arrived: a 200 followed by a timeout
  // gives "timeout" and 0, with the response headers kept. A 404 without a task error stays "ok"
  // with 404.
  if (*e->status != VT_NETWORK_EVENT_STATUS_OK) e->statusCode = 0;
  return e;
}

phone::Array VTModelNetworkRequestEvent::headersToArray(const phone::Dictionary& headers) {
  auto filters = VTURLSessionTasksObserver::filters();
  phone::Array out;
  for (const auto& [name, value] : headers) {
    // A key that is not a string is filtered and reported by its description.
    std::string n = name.stringIf() ? *name.stringIf() : name.description();
    bool masked = listed(n, filters->stringHeaderFilters, filters->regexHeaderFilters);
    out.push_back(phone::Dictionary{{"name", n}, {"value", masked ? phone::Value("") : value}});
  }
  return out;
}

std::string VTModelNetworkRequestEvent::sanitizedURL(const std::string& url) {
  auto filters = VTURLSessionTasksObserver::filters();
  std::string text = url;
  if (auto parts = phone::UrlComponents::parse(url)) {
    if (auto items = parts->queryItems()) {
      // The address is rebuilt from its parts only if an item was masked; otherwise the text stays
      // exactly as it came in, with no change from parsing and writing it again.
      bool replaced = false;
      for (auto& item : *items) {
        // The name stays and only the value is replaced: with "TOKEN" listed, "?token=abc&page=2"
        // becomes "?token=-***-&page=2".
        if (listed(item.name, filters->stringURLQueryParamFilters, filters->regexURLQueryParamFilters)) {
          item.value = "-***-";
          replaced = true;
        }
      }
      if (replaced) {
        parts->setQueryItems(items);
        text = parts->string();
      }
    }
  }
  // Rewrites run after the masking, patterns first and plain texts second, each on the result of
  // the one before. Reordering them can change the outcome, because a later rewrite may match text
  // that an earlier one inserted.
  for (const auto& rewrite : filters->regexURLFilters)
    if (rewrite.expression) text = rewrite.expression->regex().replaceAll(text, rewrite.replacement);
  for (const auto& rewrite : filters->stringURLFilters)
    text = phone::Regex::replaceOccurrencesCaseInsensitive(text, rewrite.text, rewrite.replacement);
  return text;
}

phone::Dictionary VTModelNetworkRequestEvent::propsDictionary() const {
  phone::Dictionary d;
  if (url) d.set(VT_NETWORK_EVENT_PROPERTY_URL, *url);
  if (method) d.set(VT_NETWORK_EVENT_PROPERTY_MEHTOD, *method);
  if (requestHeaders) d.set(VT_NETWORK_EVENT_PROPERTY_REQUEST_HEADERS, *requestHeaders);
  if (responseHeaders) d.set(VT_NETWORK_EVENT_PROPERTY_RESPONSE_HEADERS, *responseHeaders);
  if (initiator) d.set(VT_NETWORK_EVENT_PROPERTY_INITIATOR, *initiator);
  if (duration) d.set(VT_NETWORK_EVENT_PROPERTY_DURATION, *duration);
  if (status) d.set(VT_NETWORK_EVENT_PROPERTY_STATUS, *status);
  if (statusCode) d.set(VT_NETWORK_EVENT_PROPERTY_STATUS_CODE, *statusCode);
  if (error) d.set(VT_NETWORK_EVENT_PROPERTY_ERROR, *error);
  // These two entries are constants and have no field behind them, so initWithCoder does not read
  // them back.
  d.set(VT_NETWORK_EVENT_PROPERTY_PROTOCOL, "n/a");
  d.set(VT_NETWORK_EVENT_PROPERTY_CACHED, 0);
  return d;
}

phone::Dictionary VTModelNetworkRequestEvent::eventRecordingDictionary() {
  phone::Dictionary d = genericEventDictionaryStub();
  const phone::Dictionary props = propsDictionary();
  // The network entries lie flat beside the generic ones here, while the analytics form nests them
  // under "props".
  for (const auto& [key, value] : props) d.set(key, value);
  return d;
}

phone::Dictionary VTModelNetworkRequestEvent::eventAnalyticsDictionary() {
  phone::Dictionary d = VTModelEvent::eventAnalyticsDictionary();
  d.set("type", "request");
  // A missing code or address is sent as a null value under its key, whereas propsDictionary omits
  // the key.
  d.set("value", statusCode ? phone::Value(*statusCode) : phone::Value());
  d.set("pageUrl", url ? phone::Value(*url) : phone::Value());
  d.set("props", propsDictionary());
  return d;
}

void VTModelNetworkRequestEvent::encodeWithCoder(phone::Dictionary& coder) const {
  VTModelEvent::encodeWithCoder(coder);
  const phone::Dictionary props = propsDictionary();
  for (const auto& [key, value] : props) coder.set(key, value);
}

void VTModelNetworkRequestEvent::initWithCoder(const phone::Dictionary& coder) {
  VTModelEvent::initWithCoder(coder);
  auto array = [&](const char* key) -> std::optional<phone::Array> {
    if (const phone::Array* a = coder.get(key).arrayIf()) return *a;
    return std::nullopt;
  };
  url = event_archive::string(coder, VT_NETWORK_EVENT_PROPERTY_URL);
  method = event_archive::string(coder, VT_NETWORK_EVENT_PROPERTY_MEHTOD);
  requestHeaders = array(VT_NETWORK_EVENT_PROPERTY_REQUEST_HEADERS);
  responseHeaders = array(VT_NETWORK_EVENT_PROPERTY_RESPONSE_HEADERS);
  initiator = event_archive::string(coder, VT_NETWORK_EVENT_PROPERTY_INITIATOR);
  // An entry that is not a number leaves the duration absent instead of turning it into 0.
  const phone::Value& d = coder.get(VT_NETWORK_EVENT_PROPERTY_DURATION);
  duration = d.isNumber() ? std::optional<float>(static_cast<float>(d.doubleValue())) : std::nullopt;
  status = event_archive::string(coder, VT_NETWORK_EVENT_PROPERTY_STATUS);
  statusCode = event_archive::integer(coder, VT_NETWORK_EVENT_PROPERTY_STATUS_CODE);
  error = event_archive::string(coder, VT_NETWORK_EVENT_PROPERTY_ERROR);
}

std::string VTModelNetworkRequestEvent::description() const {
  auto arrayText = [](const std::optional<phone::Array>& a) {
    return a ? phone::Value(*a).description() : std::string("(null)");
  };
  std::string out = "url = " + orNull(url);
  out += ", method = " + orNull(method);
  out += ", initiator = " + orNull(initiator);
  out += ", duration = " + (duration ? phone::Value(*duration).description() : std::string("(null)"));
  out += ", status = " + orNull(status);
  out += ", statusCode = " + (statusCode ? std::to_string(*statusCode) : std::string("(null)"));
  out += ", error = " + orNull(error);
  out += ", requestHeaders = " + arrayText(requestHeaders);
  out += ", responseHeaders = " + arrayText(responseHeaders);
  return out;
}

std::shared_ptr<VTModelEvent> VTModelNetworkRequestEvent::makeInstance() const {
  // Copies the fields that this class declares. A field added to the class must be added here too,
  // or the new instance will lack it.
  auto e = std::make_shared<VTModelNetworkRequestEvent>();
  e->url = url;
  e->method = method;
  e->requestHeaders = requestHeaders;
  e->responseHeaders = responseHeaders;
  e->initiator = initiator;
  e->duration = duration;
  e->status = status;
  e->statusCode = statusCode;
  e->error = error;
  return e;
}

}  // namespace vistrel
