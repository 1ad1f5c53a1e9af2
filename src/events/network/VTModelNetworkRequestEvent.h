#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "src/core/VTModelEvent.h"
#include "src/events/VTEventClass.h"

namespace phone {
class NSURLSessionTask;
}

namespace vistrel {

extern const char* const VT_NETWORK_EVENT_PROPERTY_URL;               // "url"
extern const char* const VT_NETWORK_EVENT_PROPERTY_MEHTOD;            // "method"
extern const char* const VT_NETWORK_EVENT_PROPERTY_REQUEST_HEADERS;   // "request_headers"
extern const char* const VT_NETWORK_EVENT_PROPERTY_RESPONSE_HEADERS;  // "response_headers"
extern const char* const VT_NETWORK_EVENT_PROPERTY_INITIATOR;         // "initiator"
extern const char* const VT_NETWORK_EVENT_PROPERTY_DURATION;          // "duration"
extern const char* const VT_NETWORK_EVENT_PROPERTY_STATUS;            // "status"
extern const char* const VT_NETWORK_EVENT_PROPERTY_STATUS_CODE;       // "statusCode"
extern const char* const VT_NETWORK_EVENT_PROPERTY_ERROR;             // "error"
extern const char* const VT_NETWORK_EVENT_PROPERTY_PROTOCOL;          // "protocol"
extern const char* const VT_NETWORK_EVENT_PROPERTY_CACHED;            // "cached"
extern const char* const VT_NETWORK_EVENT_STATUS_OK;                  // "ok"
extern const char* const VT_NETWORK_EVENT_STATUS_ERROR;               // "error"
extern const char* const VT_NETWORK_EVENT_STATUS_TIMEOUT;             // "timeout"
extern const char* const VT_NETWORK_EVENT_STATUS_ABORT;               // "abort"

// One finished request of the host's URL session. Built when the task completes, so its time stamp is
// the completion time. Goes to the recording list only.
class VTModelNetworkRequestEvent : public VTEventClass<"VTModelNetworkRequestEvent"> {
 public:
  VTModelNetworkRequestEvent() = default;
  VTEventType eventType() const override { return VTEventTypeNetworkRequest; }
  void trackEvent() override { trackRecordingEvent(); }
  phone::Dictionary eventRecordingDictionary() override;
  phone::Dictionary eventAnalyticsDictionary() override;
  void encodeWithCoder(phone::Dictionary& coder) const override;
  void initWithCoder(const phone::Dictionary& coder) override;
  std::string description() const override;

  // The event for a completed task; `startedAt` is the task's start on the media clock (0 when unknown).
  static std::shared_ptr<VTModelNetworkRequestEvent> eventFromTask(const phone::NSURLSessionTask& task,
                                                                   double startedAt);
  // {"name", "value"} per header in the dictionary's order, values of filtered headers emptied.
  static phone::Array headersToArray(const phone::Dictionary& headers);
  // The address with filtered query values masked and the address rewrites applied.
  static std::string sanitizedURL(const std::string& url);

  // The network entries, in upload order; absent fields are left out.
  phone::Dictionary propsDictionary() const;

  std::optional<std::string> url;
  std::optional<std::string> method;
  std::optional<phone::Array> requestHeaders;
  std::optional<phone::Array> responseHeaders;
  std::optional<std::string> initiator;
  // Hundredths of a second.
  std::optional<float> duration;
  std::optional<std::string> status;
  std::optional<std::int64_t> statusCode;
  std::optional<std::string> error;

 protected:
  explicit VTModelNetworkRequestEvent(BareTag tag) : VTEventClass(tag) {}
  std::shared_ptr<VTModelEvent> makeInstance() const override;
  friend struct VTEventCatalogue;
};

}  // namespace vistrel
