#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "src/net/VTApiPayload.h"

namespace phone {
class NSURLSession;
}

namespace vistrel {

class VTModelEvent;

// Server environments; any other number maps to production.
enum VTApiManagerEndpointType : std::int32_t {
  VTApiManagerEndpointTypeProduction = 0,
  VTApiManagerEndpointTypeBeta = 1,
  VTApiManagerEndpointTypeAlfa = 2,
};

// Completion of JSON posts and uploads, always called on the main queue. `response` is the parsed answer
// or null; `error` is null, or holds the transport error.
using VTApiCompletion =
    std::function<void(bool success, const phone::Value& response, const phone::Value& error)>;
using VTApiBoolCompletion = std::function<void(bool success)>;

// A request as the manager builds it, before it is handed to a URL session.
struct VTApiRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are set
  std::optional<phone::Data> body;                           // absent: the request has no body

  // Value of a header, case-insensitive; absent when not set.
  std::optional<std::string> header(const std::string& name) const;
};

// The only component that talks to the recording server. One shared instance; every request captures
// what it needs, so requests may start on any thread; completions arrive on the main queue.
// The members are virtual so that tests can stand a double in for the shared instance.
class VTApiManager : public phone::Object {
 public:
  VTApiManager();
  ~VTApiManager() override;

  static std::shared_ptr<VTApiManager> sharedInstance();
  // Tests: replaces the shared instance (null restores a fresh real one on next use).
  static void setSharedInstance(std::shared_ptr<VTApiManager> manager);

  std::string className() const override { return "VTApiManager"; }

  // Sessions for the JSON posts and for segment uploads: default configuration, cellular access allowed,
  // trusting the deployment's CA bundle when one is set. Made on first use.
  std::shared_ptr<phone::NSURLSession> apiUrlSession();
  std::shared_ptr<phone::NSURLSession> uploadApiUrlSession();

  // Endpoint selection, persisted under "VTApiManagerEndpointTypeDefaultsKey". A change of type drops
  // the cached initial session settings first.
  virtual void setApiManagerEndpointType(std::int32_t type);
  virtual std::int32_t selectedApiManagerEndpointType() const;
  // "https://" + manager host + "/" of the selected type.
  std::string apiManagerBasePath() const;
  static std::string apiManagerBasePathForEndpointType(std::int32_t type);

  // Recording check: base + "rec/check/mobile". Without a key: logs "Vistrel error: missing key." and
  // completes with (false, null, null).
  virtual void sessionCheckWithWithKey(const std::optional<std::string>& key,
                                       const std::optional<std::string>& vid,
                                       const std::optional<std::string>& sid,
                                       const std::optional<std::string>& userIdentifier,
                                       const phone::Value& userProperties,
                                       const phone::Value& internalProperties,
                                       VTApiCompletion completionBlock);
  // Recording init of a segment: base of the target's endpoint type + "rec/init/mobile".
  virtual void sessionInitWithWithSessionSettings(const VTApiSessionTarget& sessionSettings,
                                                  double deviceWidth, double deviceHeight,
                                                  const std::optional<std::string>& userAgentString,
                                                  VTApiCompletion completionBlock);
  // Multipart upload of a finished segment (built on the global queue).
  virtual void sendSessionRecordingSegment(VTSegmentUpload segment, VTApiCompletion completionBlock);
  // The upload step: sends the prepared request with its body on the upload session.
  virtual void sendSessionRecordingWithSessionID(const std::string& segmentID, const VTApiRequest& request,
                                                 phone::Data bodyData, VTApiCompletion completionBlock);
  // Analytics batch to the target's analytics events URL.
  virtual void sendAnalyticsEvents(const std::vector<std::shared_ptr<VTModelEvent>>& events,
                                   const VTApiSessionTarget& withRecordingSegment,
                                   VTApiCompletion completionBlock);
  // Identify: base + "rec/identify".
  virtual void identifyUserWithVid(const std::optional<std::string>& vid,
                                   const std::optional<std::string>& userIdentifier,
                                   const phone::Value& userProperties, VTApiBoolCompletion completionBlock);
  // Every JSON post goes through here.
  virtual void postPath(const std::string& path, const phone::Value& queryParams,
                        const phone::Value& jsonObject, VTApiCompletion completionBlock);

  // Success rule of JSON posts: false with a transport error or a status outside 2xx (whose body is then
  // not handed on as the response), else the boolean of "ok" when present, else true.
  static bool apiResponseSuccessWithResponseObject(const phone::Value& responseObject,
                                                   const phone::Value& error, const std::string& apiPath,
                                                   const phone::Value& query, const phone::Value& params,
                                                   std::int64_t statusCode = 200);
  // Dashboard URLs picked out of answers.
  virtual void processPlayURL(const phone::Value& responseObject);
  virtual void processVisitorURL(const phone::Value& responseObject);

  // Transport: sends the request on the JSON session (or the upload session) and hands over the answer body
  // (absent when none), the HTTP status (0 without an HTTP answer) and the transport error (null when
  // none), on any thread.
  using TransportHandler = std::function<void(std::optional<phone::Data> data, std::int64_t statusCode,
                                              const phone::Value& error)>;
  virtual void performRequest(const VTApiRequest& request, bool upload, TransportHandler handler);

  // Request builders, exposed so that the exact bytes can be checked.
  static VTApiRequest jsonPostRequest(const std::string& path, const phone::Value& queryParams,
                                      const phone::Value& jsonObject);
  // The whole upload request, or absent when the segment cannot be sent (no valid settings, no video).
  // `boundary` empty: a fresh "Boundary+%08X%08X".
  static std::optional<VTApiRequest> segmentUploadRequest(const VTSegmentUpload& segment,
                                                          const std::string& boundary = {});
  static std::string makeBoundary();
  // The segment's writer URL with its query: rid, group, vid, serverHost, duration.
  static std::optional<std::string> segmentUploadUrl(const VTSegmentUpload& segment);

  // Called before the endpoint type changes (the cache drops the initial session settings); null: none.
  using EndpointTypeChangeHandler = void (*)();
  static void setEndpointTypeChangeHandler(EndpointTypeChangeHandler handler);

 private:
  std::mutex sessionsMutex_;
  std::shared_ptr<phone::NSURLSession> apiUrlSession_;
  std::shared_ptr<phone::NSURLSession> uploadApiUrlSession_;
};

}  // namespace vistrel
