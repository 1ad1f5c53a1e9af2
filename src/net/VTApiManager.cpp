/*
 * Builds the SDK's requests to its recording server, sends them and turns the answers into
 * completion calls. The JSON calls assemble a body and go through postPath(), while a video
 * segment is packed into a multipart body on a background queue and sent through a separate upload
 * session. Both ways meet in performRequest(), which reduces an answer to data, status and error.
 * Results of requests that were sent reach the caller on the main queue, but calls refused for
 * missing input complete at once on the caller's thread. The chosen endpoint type lives in the
 * user defaults and selects the manager host.
 */
#include "src/net/VTApiManager.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/NSError.h"
#include "platform/network/NSURLRequest.h"
#include "platform/network/NSURLResponse.h"
#include "platform/network/NSURLSession.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEvent.h"
#include "src/net/VTApiDeploymentSettings.h"
#include "src/net/VTApiEnvironment.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTApiManager";
constexpr const char* kEndpointTypeDefaultsKey = "VTApiManagerEndpointTypeDefaultsKey";

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

// Allocated once and not freed, so the manager can still be reached while static objects are
// destroyed. Hold sharedMutex() around each use.
std::shared_ptr<VTApiManager>& sharedSlot() {
  static auto* slot = new std::shared_ptr<VTApiManager>();
  return *slot;
}

void appendText(phone::Data& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// A value that is neither a dictionary nor an array gives no data at all, so the request built
// from it has no body.
std::optional<phone::Data> compactJson(const phone::Value& value) {
  if (!value.isDictionary() && !value.isArray()) return std::nullopt;
  return phone::Json::writeData(value);
}

// Host part of an absolute URL: between "://" and the next ":", "/", "?" or "#".
std::string hostOfUrl(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  size_t start = scheme + 3;
  size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Takes its arguments by value because the block runs after the caller has returned. Without a
// completion the result is dropped and nothing is queued.
void completeOnMain(VTApiCompletion completion, bool success, phone::Value response, phone::Value error) {
  if (!completion) return;
  phone::DispatchQueue::main().async([completion = std::move(completion), success,
                                      response = std::move(response),
                                      error = std::move(error)] { completion(success, response, error); });
}

// 0 stands for "no HTTP status known" (transports that do not report one).
bool isSuccessStatus(std::int64_t status) {
  // 204 passes; 304 and 404 do not.
  return status == 0 || (status >= 200 && status < 300);
}

// Appends the whole file to `out` in one read; false when it cannot be read or is empty.
bool appendWholeFile(const std::string& path, phone::Data& out) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  // The stream was opened at its end, so the position is the file's size. It has to go back to the
  // start before the read.
  const std::streamoff size = in.tellg();
  if (size <= 0) return false;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(out.data() + at), size)) {
    // Cuts off the space added for the file, so after a failed read the caller's data is as it was
    // before.
    out.resize(at);
    return false;
  }
  return true;
}

std::optional<std::uintmax_t> fileSize(const std::string& path) {
  std::error_code ec;
  if (path.empty()) return std::nullopt;
  // The error_code overload reports a missing or unreadable file through ec instead of throwing.
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

// Names are compared without regard to case, as HTTP header names are, and the first match wins.
std::optional<std::string> VTApiRequest::header(const std::string& name) const {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

VTApiManager::VTApiManager() = default;
VTApiManager::~VTApiManager() = default;

namespace {
// Atomic because the handler may be installed on one thread while another changes the endpoint
// type.
std::atomic<VTApiManager::EndpointTypeChangeHandler> gEndpointTypeChangeHandler{nullptr};
}  // namespace

// The manager is made on first use under the lock, so threads racing here get the same one. After
// setSharedInstance(nullptr) the next call makes a new manager; holders of the old one keep it
// alive.
std::shared_ptr<VTApiManager> VTApiManager::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<VTApiManager>();
  return slot;
}

void VTApiManager::setSharedInstance(std::shared_ptr<VTApiManager> manager) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(manager);
}

void VTApiManager::setEndpointTypeChangeHandler(EndpointTypeChangeHandler handler) {
  gEndpointTypeChangeHandler.store(handler);
}

void VTApiManager::setApiManagerEndpointType(std::int32_t type) {
  VTHelper::guardedVoid(kClass, "setApiManagerEndpointType:", [&] {
    // Choosing the type already stored is a no-op: the handler does not run and the defaults are
    // not written.
    if (type == selectedApiManagerEndpointType()) return;
    // Runs before the new type is stored, so a handler that asks for the selected type or base
    // path still gets the old one.
    if (EndpointTypeChangeHandler handler = gEndpointTypeChangeHandler.load()) handler();
    auto& defaults = phone::UserDefaults::standard();
    defaults.setInteger(type, kEndpointTypeDefaultsKey);
    defaults.synchronize();
  });
}

std::int32_t VTApiManager::selectedApiManagerEndpointType() const {
  return static_cast<std::int32_t>(phone::UserDefaults::standard().integerForKey(kEndpointTypeDefaultsKey));
}

std::string VTApiManager::apiManagerBasePath() const {
  return apiManagerBasePathForEndpointType(selectedApiManagerEndpointType());
}

std::string VTApiManager::apiManagerBasePathForEndpointType(std::int32_t type) {
  auto settings = VTApiDeploymentSettings::current();
  // Points into the local copy of the settings, which must therefore outlive the string built from
  // it below.
  const std::string* host = &settings.managerHostProduction;
  if (type == VTApiManagerEndpointTypeBeta) host = &settings.managerHostBeta;
  if (type == VTApiManagerEndpointTypeAlfa) host = &settings.managerHostAlfa;
  return "https://" + *host + "/";
}

// Query parameters that are not a dictionary leave the path as it is. A dictionary with the single
// entry lookup=find turns the path into path?lookup=find. Values go into the URL exactly as given,
// with no escaping here.
VTApiRequest VTApiManager::jsonPostRequest(const std::string& path, const phone::Value& queryParams,
                                           const phone::Value& jsonObject) {
  VTApiRequest request;
  request.method = "POST";
  std::string url = path;
  if (const phone::Dictionary* query = queryParams.dictionaryIf()) {
    url += "?";
    bool first = true;
    for (const auto& [k, v] : *query) {
      if (!first) url += "&";
      first = false;
      if (v.isString()) url += (k.isString() ? k.string() : k.description()) + "=" + v.string();
    }
  }
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "application/json");
  if (auto ua = VTApiEnvironment::shared()->customUserAgent())
    request.headers.emplace_back("User-Agent", *ua);
  request.body = compactJson(jsonObject);
  return request;
}

namespace {

// The server's answers are small JSON objects; anything far larger is not one of them.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// Whole-request deadlines: a server that drips its answer must not hold a request (and the session
// waiting on it) for ever. Uploads carry a segment video, so they get longer.
constexpr double kJsonPostDeadlineSeconds = 30;
constexpr double kUploadDeadlineSeconds = 300;

// The settings are read when the session is made, and the manager then keeps the session. A later
// reload() of the settings thus changes the host of new requests, but not the certificate file or
// time-out of a session that already exists.
std::shared_ptr<phone::NSURLSession> makeUrlSession(bool upload) {
  auto settings = VTApiDeploymentSettings::current();
  auto configuration = phone::NSURLSessionConfiguration::defaultSessionConfiguration();
  configuration->setAllowsCellularAccess(true);
  if (auto ca = settings.caBundlePath) configuration->setTLSTrustedCertificatesFile(*ca);
  // This limits the wait for more data and is left at the platform's default when not configured.
  // The resource time-out below limits the whole transfer, however steadily data arrives.
  if (auto timeout = settings.requestTimeoutSeconds) configuration->setTimeoutIntervalForRequest(*timeout);
  configuration->setTimeoutIntervalForResource(upload ? kUploadDeadlineSeconds : kJsonPostDeadlineSeconds);
  // Requests carry the key and the visitor: never in clear, never to a host the server did not name.
  configuration->setHTTPRedirectPolicy(phone::NSURLSessionConfiguration::RedirectPolicy::FollowSafe);
  configuration->setHTTPMaximumResponseBodyBytes(kMaxAnswerBytes);
  auto session = phone::NSURLSession::sessionWithConfiguration(configuration);
  // The SDK's own traffic is not the host's: network capture leaves these sessions out.
  if (session) VTHelper::markAsOwnTraffic(*session);
  return session;
}

}  // namespace

// JSON posts and uploads have a session each because the whole-request deadline belongs to the
// session's configuration. The lock keeps two first callers from making two sessions; if none
// could be made, the next call tries again.
std::shared_ptr<phone::NSURLSession> VTApiManager::apiUrlSession() {
  std::lock_guard lock(sessionsMutex_);
  if (!apiUrlSession_) apiUrlSession_ = makeUrlSession(false);
  return apiUrlSession_;
}

std::shared_ptr<phone::NSURLSession> VTApiManager::uploadApiUrlSession() {
  std::lock_guard lock(sessionsMutex_);
  if (!uploadApiUrlSession_) uploadApiUrlSession_ = makeUrlSession(true);
  return uploadApiUrlSession_;
}

// Sends the request and calls the handler once with data, HTTP status and error. A transport
// failure gives an error and no data. An HTTP error status is not an error here: the handler gets
// the status with a null error and must judge it itself.
void VTApiManager::performRequest(const VTApiRequest& request, bool upload, TransportHandler handler) {
  auto urlRequest = phone::NSMutableURLRequest::requestWithURL(request.url);
  urlRequest->setHTTPMethod(request.method);
  for (const auto& [name, value] : request.headers) urlRequest->setValue(value, name);
  auto completion = [handler](const std::optional<phone::Data>& data,
                              const std::shared_ptr<phone::NSURLResponse>& response,
                              const std::shared_ptr<phone::NSError>& error) {
    auto http = std::dynamic_pointer_cast<phone::NSHTTPURLResponse>(response);
    // A response that is absent or not HTTP gives status 0, which isSuccessStatus() accepts, so
    // handlers have to look at the error as well.
    std::int64_t status = http ? http->statusCode() : 0;
    if (handler) handler(error ? std::nullopt : data, status, error ? phone::Value(error) : phone::Value());
  };
  std::shared_ptr<phone::NSURLSessionTask> task;
  if (upload) {
    // A named constant of the body's own type lets the conditional below yield a reference. With a
    // temporary in its place the whole body, video included, would be copied just to pass it on.
    static const phone::Data kNoBody;
    task = uploadApiUrlSession()->uploadTaskWithRequest(urlRequest, request.body ? *request.body : kNoBody,
                                                        completion);
  } else {
    // A data task takes its body from the request, while the upload task above gets it as a
    // separate argument.
    urlRequest->setHTTPBody(request.body);
    task = apiUrlSession()->dataTaskWithRequest(urlRequest, completion);
  }
  if (!task) {
    // This path calls the handler before performRequest() returns, on the caller's thread.
    if (handler) handler(std::nullopt, 0, phone::Value("the request could not be started"));
    return;
  }
  // A URL session task is created suspended; without this call it would not start and the handler
  // would not run.
  task->resume();
}

// Posts JSON and completes on the main queue with a success flag, the parsed dictionary and an
// error. An answer that is empty, not JSON or not a dictionary leaves the response null but can
// still succeed, so a caller that needs fields must check the response and not just the flag.
void VTApiManager::postPath(const std::string& path, const phone::Value& queryParams,
                            const phone::Value& jsonObject, VTApiCompletion completionBlock) {
  VTApiRequest request = jsonPostRequest(path, queryParams, jsonObject);
  performRequest(request, false,
                 [path, queryParams, jsonObject, completionBlock](
                     std::optional<phone::Data> data, std::int64_t status, const phone::Value& error) {
                   phone::Value response;
                   // An error answer's body (the server's own {"ok": false, ...}) is never settings: a
                   // caller that read it as such would drop what it recorded.
                   bool httpError = error.isNull() && !isSuccessStatus(status);
                   if (error.isNull() && !httpError && data && !data->empty()) {
                     auto parsed = phone::Json::parse(*data);
                     if (parsed && parsed->isDictionary()) response = *parsed;
                   }
                   bool success = apiResponseSuccessWithResponseObject(response, error, path, queryParams,
                                                                       jsonObject, status);
                   // An HTTP failure has no transport error of its own, so one is made from the
                   // status: 503 gives "HTTP status 503". An "ok" of false under a good status
                   // reports failure with a null error.
                   completeOnMain(completionBlock, success, response,
                                  httpError ? phone::Value("HTTP status " + std::to_string(status)) : error);
                 });
}

// Checks run from the outside in: transport error, HTTP status, then the body's own "ok". A body
// without "ok", or no dictionary at all, counts as success, so status 200 with {"ok": false} fails
// and 200 with an empty body passes.
bool VTApiManager::apiResponseSuccessWithResponseObject(const phone::Value& responseObject,
                                                        const phone::Value& error, const std::string&,
                                                        const phone::Value&, const phone::Value&,
                                                        std::int64_t statusCode) {
  if (!error.isNull()) return false;
  // A server that answers with an error status (or a redirect that was not followed) has not taken the
  // request, whatever its body says.
  if (!isSuccessStatus(statusCode)) return false;
  if (const phone::Dictionary* d = responseObject.dictionaryIf()) {
    if (const phone::Value* ok = d->find("ok")) return ok->boolValue();
  }
  return true;
}

void VTApiManager::sessionCheckWithWithKey(const std::optional<std::string>& key,
                                           const std::optional<std::string>& vid,
                                           const std::optional<std::string>& sid,
                                           const std::optional<std::string>& userIdentifier,
                                           const phone::Value& userProperties,
                                           const phone::Value& internalProperties,
                                           VTApiCompletion completionBlock) {
  if (!key || key->empty()) {
    std::fprintf(stderr, "Vistrel error: missing key.\n");
    // Refused before anything is sent, so the completion runs right here and not on the main
    // queue, with a null error.
    if (completionBlock) completionBlock(false, phone::Value(), phone::Value());
    return;
  }
  phone::Dictionary body;
  body.set("key", *key);
  // Absent values are left out of the body here, whereas identifyUserWithVid() sends an explicit
  // null for an absent uid.
  if (sid) body.set("sid", *sid);
  if (vid) body.set("vid", *vid);
  if (userIdentifier) body.set("uid", *userIdentifier);
  if (!userProperties.isNull()) body.set("props", userProperties);
  if (!internalProperties.isNull()) body.set("internalProps", internalProperties);
  // The block below holds this reference, which keeps the manager alive until the answer has been
  // handled. shared_from_this() needs the manager to be owned by a shared_ptr already, as
  // sharedInstance() arranges.
  auto self = std::static_pointer_cast<VTApiManager>(shared_from_this());
  postPath(apiManagerBasePath() + "rec/check/mobile", phone::Value(), body,
           [self, completionBlock](bool success, const phone::Value& response, const phone::Value& error) {
             // Runs before the caller's block, so the visitor link has been passed on by the time
             // the caller is told. It runs after a failed check too.
             self->processVisitorURL(response);
             if (completionBlock) completionBlock(success, response, error);
           });
}

void VTApiManager::sessionInitWithWithSessionSettings(const VTApiSessionTarget& sessionSettings,
                                                      double deviceWidth, double deviceHeight,
                                                      const std::optional<std::string>& userAgentString,
                                                      VTApiCompletion completionBlock) {
  auto vid = sessionSettings.vid;
  auto writerHost = sessionSettings.recordingWriterHost;
  // The visitor id and the writer host are required; without either, nothing is sent and the
  // completion runs at once with a null error.
  if (!vid || !writerHost) {
    if (completionBlock) completionBlock(false, phone::Value(), phone::Value());
    return;
  }
  phone::Dictionary query;
  query.set("lookup", "find");
  if (auto sid = sessionSettings.sid) query.set("sid", *sid);
  phone::Dictionary body;
  // The session's own key comes first, and the environment's key is asked for only when the
  // session has none. If both are absent, the field is sent as null.
  auto key = sessionSettings.apiKey ? sessionSettings.apiKey : VTApiEnvironment::shared()->apiKey();
  body.set("key", key ? phone::Value(*key) : phone::Value());
  body.set("vid", *vid);
  body.set("writerHost", *writerHost);
  body.set("deviceWidth", deviceWidth);
  body.set("deviceHeight", deviceHeight);
  body.set("userAgent",
           userAgentString && !userAgentString->empty() ? phone::Value(*userAgentString) : phone::Value());
  body.set("referer", nullptr);
  auto self = std::static_pointer_cast<VTApiManager>(shared_from_this());
  // Uses the endpoint type recorded with the session, not the one selected now, so switching the
  // stored type does not send a running session to another host.
  postPath(apiManagerBasePathForEndpointType(sessionSettings.apiEndpointType) + "rec/init/mobile", query,
           body,
           [self, completionBlock](bool success, const phone::Value& response, const phone::Value& error) {
             self->processPlayURL(response);
             if (completionBlock) completionBlock(success, response, error);
           });
}

// Needs only the visitor id. The answer is reduced to a flag, so the caller cannot tell a
// transport error from a refusal by the server. The host is that of the endpoint type selected at
// the time of the call.
void VTApiManager::identifyUserWithVid(const std::optional<std::string>& vid,
                                       const std::optional<std::string>& userIdentifier,
                                       const phone::Value& userProperties,
                                       VTApiBoolCompletion completionBlock) {
  if (!vid) {
    if (completionBlock) completionBlock(false);
    return;
  }
  phone::Dictionary body;
  auto key = VTApiEnvironment::shared()->apiKey();
  body.set("key", key ? phone::Value(*key) : phone::Value());
  body.set("vid", *vid);
  body.set("uid", userIdentifier ? phone::Value(*userIdentifier) : phone::Value());
  if (!userProperties.isNull()) body.set("props", userProperties);
  auto self = std::static_pointer_cast<VTApiManager>(shared_from_this());
  postPath(apiManagerBasePath() + "rec/identify", phone::Value(), body,
           [self, completionBlock](bool success, const phone::Value& response, const phone::Value&) {
             self->processVisitorURL(response);
             if (completionBlock) completionBlock(success);
           });
}

// Posts the events as a JSON array to the URL the session carries, with the session's identifiers
// in the query. No events, a target not valid for sending or a missing URL ends the call at once
// with failure and a null error.
void VTApiManager::sendAnalyticsEvents(const std::vector<std::shared_ptr<VTModelEvent>>& events,
                                       const VTApiSessionTarget& withRecordingSegment,
                                       VTApiCompletion completionBlock) {
  const VTApiSessionTarget& settings = withRecordingSegment;
  auto url = settings.analyticsEventsApiUrl;
  if (events.empty() || !settings.validForSending || !url) {
    if (completionBlock) completionBlock(false, phone::Value(), phone::Value());
    return;
  }
  phone::Dictionary query;
  if (auto v = settings.rid) query.set("rid", *v);
  if (auto v = settings.sid) query.set("sid", *v);
  if (auto v = settings.vid) query.set("vid", *v);
  if (auto v = settings.storeGroup) query.set("group", *v);
  auto key = settings.apiKey ? settings.apiKey : VTApiEnvironment::shared()->apiKey();
  query.set("key", key ? phone::Value(*key) : phone::Value());
  phone::Array body;
  for (const auto& e : events) {
    // Null entries are skipped, so the array can be shorter than the list passed in.
    if (e) body.push_back(e->eventAnalyticsDictionary());
  }
  postPath(*url, query, body, std::move(completionBlock));
}

// Without a write URL there is no result, and segmentUploadRequest() then gives up too. Absent
// identifiers are left out, while the duration is added every time, so the query is not empty.
std::optional<std::string> VTApiManager::segmentUploadUrl(const VTSegmentUpload& segment) {
  const VTApiSessionTarget& settings = segment.target;
  auto base = settings.recordingWriteApiUrl;
  if (!base) return std::nullopt;
  std::vector<std::string> items;
  if (auto v = settings.rid) items.push_back("rid=" + *v);
  if (auto v = settings.storeGroup) items.push_back("group=" + *v);
  if (auto v = settings.vid) items.push_back("vid=" + *v);
  std::string serverHost = hostOfUrl(apiManagerBasePathForEndpointType(settings.apiEndpointType));
  if (!serverHost.empty()) items.push_back("serverHost=" + serverHost);
  // Whole seconds, rounded down: 12.9 gives duration=12. NaN and infinity are sent as 0, since
  // converting them to an integer is undefined.
  double duration = std::floor(segment.videoDuration);
  char num[32];
  std::snprintf(num, sizeof num, "%lld", std::isfinite(duration) ? static_cast<long long>(duration) : 0LL);
  items.push_back(std::string("duration=") + num);
  std::string url = *base + "?";
  for (size_t i = 0; i < items.size(); ++i) url += (i ? "&" : "") + items[i];
  return url;
}

std::string VTApiManager::makeBoundary() {
  static std::mutex m;
  // One generator serves all callers and is not thread-safe itself, hence the lock. The text is 9
  // characters plus 16 hex digits, so its 25 characters and terminator fit the buffer of 40.
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard lock(m);
  char buf[40];
  std::snprintf(buf, sizeof buf, "Boundary+%08X%08X", static_cast<unsigned>(generator()),
                static_cast<unsigned>(generator()));
  return buf;
}

// Builds the multipart body: up to three JSON documents, then the video. There is no result when
// the target is not valid for sending, the write URL is missing, or the video is missing, empty or
// unreadable.
std::optional<VTApiRequest> VTApiManager::segmentUploadRequest(const VTSegmentUpload& segment,
                                                               const std::string& boundaryArg) {
  if (!segment.target.validForSending) return std::nullopt;
  auto url = segmentUploadUrl(segment);
  if (!url) return std::nullopt;
  // The video is read straight into the body: a copy of it per step of the upload made several blocks of
  // its size per segment for the allocator to keep.
  auto videoSize = fileSize(segment.videoRecordingPath);
  if (!videoSize || *videoSize == 0) return std::nullopt;
  std::string boundary = boundaryArg.empty() ? makeBoundary() : boundaryArg;

  const std::pair<const char*, const phone::Dictionary*> parts[] = {
      {"event_data", &segment.eventData},
      {"session_data", &segment.sessionData},
      {"record_data", &segment.recordData},
  };
  std::optional<phone::Data> documents[std::size(parts)];
  // The extra bytes cover delimiters and part headers, so the body need not grow while it is
  // filled. With a generated 25-character boundary, the framing of session_data takes 29 + 55 + 2
  // = 86 bytes, within the 128 allowed per document.
  std::size_t total = static_cast<std::size_t>(*videoSize) + 512;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    documents[i] = phone::Json::writeData(*parts[i].second);
    if (documents[i]) total += documents[i]->size() + 128;
  }
  // The body in one block, sized up front.
  phone::Data body;
  body.reserve(total);
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    const char* name = parts[i].first;
    const std::optional<phone::Data>& json = documents[i];
    // A document that could not be serialized is left out, and the rest of the segment is still
    // sent.
    if (!json) continue;
    appendText(body, "--" + boundary + "\r\n");
    appendText(body, std::string("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n");
    body.insert(body.end(), json->begin(), json->end());
    appendText(body, "\r\n");
    // Frees the serialized copy once it is in the body, before the video is read in, which keeps
    // peak memory down.
    documents[i].reset();
  }
  appendText(body, "--" + boundary + "\r\n");
  appendText(body, "Content-Disposition: form-data; name=\"video_data\"; filename=\"sample.mp4\"\r\n");
  appendText(body, "Content-Type: video/mp4\r\n\r\n");
  // The file can vanish or become unreadable after its size was taken. The half-built body is then
  // dropped, not sent without its video.
  if (!appendWholeFile(segment.videoRecordingPath, body)) return std::nullopt;
  appendText(body, "\r\n");
  // The two dashes after the boundary mark the end of the multipart body.
  appendText(body, "--" + boundary + "--\r\n");

  VTApiRequest request;
  request.method = "POST";
  request.url = *url;
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  if (auto ua = VTApiEnvironment::shared()->customUserAgent())
    request.headers.emplace_back("User-Agent", *ua);
  // The length has to be taken after the last append and before the body is moved away on the next
  // line.
  request.headers.emplace_back("Content-Length", std::to_string(body.size()));
  request.body = std::move(body);
  return request;
}

// Reading the video and writing the JSON happen on a global queue, so the caller is not held up.
// The segment is moved into the block, which is mutable so that it can empty the documents once
// they are packed.
void VTApiManager::sendSessionRecordingSegment(VTSegmentUpload segment, VTApiCompletion completionBlock) {
  auto self = std::static_pointer_cast<VTApiManager>(shared_from_this());
  phone::DispatchQueue::global().async([self, segment = std::move(segment), completionBlock]() mutable {
    std::optional<VTApiRequest> request = VTHelper::guarded(
        kClass, "sendSessionRecordingSegment:completionBlock:", [&] { return segmentUploadRequest(segment); },
        std::optional<VTApiRequest>());
    // The body holds the documents now: their trees need not wait for the upload to end.
    segment.eventData = {};
    segment.sessionData = {};
    segment.recordData = {};
    // A segment that cannot be packed fails with a null error, exactly as one answered with an
    // HTTP error status does; only a transport failure carries an error.
    if (!request) return completeOnMain(completionBlock, false, phone::Value(), phone::Value());
    // The body is taken out first because the callee copies the request, and with the body still
    // inside, that copy would include the whole video. A moved-from optional still holds a value,
    // so reset() is needed to make it absent.
    phone::Data body = std::move(*request->body);
    request->body.reset();
    self->sendSessionRecordingWithSessionID(segment.segmentID, *request, std::move(body), completionBlock);
  });
}

// Success depends on the transport and the HTTP status alone. Unlike postPath(), it does not look
// at an "ok" field, so a caller that cares must read it from the response.
void VTApiManager::sendSessionRecordingWithSessionID(const std::string&, const VTApiRequest& request,
                                                     phone::Data bodyData, VTApiCompletion completionBlock) {
  // The body (the whole video among it) moves into the request: one copy fewer of it at once.
  VTApiRequest withBody = request;
  withBody.body = std::move(bodyData);
  performRequest(
      withBody, true,
      [completionBlock](std::optional<phone::Data> data, std::int64_t status, const phone::Value& error) {
        if (!error.isNull()) return completeOnMain(completionBlock, false, phone::Value(), error);
        phone::Value response;
        if (data && !data->empty()) {
          phone::Json::ReadOptions options;
          // Accepts a bare JSON value such as true or a number as the answer, not just an object
          // or array. An answer that does not parse leaves the response null and does not fail the
          // upload.
          options.allowFragments = true;
          if (auto parsed = phone::Json::parse(*data, options)) response = *parsed;
        }
        // An error status means the segment was not stored: keep it for a later try.
        if (!isSuccessStatus(status))
          return completeOnMain(completionBlock, false, phone::Value(), phone::Value());
        completeOnMain(completionBlock, true, response, phone::Value());
      });
}

// An answer without a usable link changes nothing, so a session link set earlier stays, whereas
// processVisitorURL() passes on the absence of one.
void VTApiManager::processPlayURL(const phone::Value& responseObject) {
  const phone::Value& url = responseObject["playUrl"];
  if (!url.isString()) return;
  const std::string& text = url.string();
  // Only an absolute URL is a link the dashboard can open.
  if (text.find("://") == std::string::npos || hostOfUrl(text).empty()) return;
  VTApiEnvironment::shared()->setDashboardSessionURL(text);
}

void VTApiManager::processVisitorURL(const phone::Value& responseObject) {
  const phone::Value& url = responseObject["visitorUrl"];
  // Anything but a string is passed on as no link, so an answer without visitorUrl does not leave
  // the environment unnotified.
  VTApiEnvironment::shared()->setDashboardVisitorURL(url.isString() ? std::optional<std::string>(url.string())
                                                                    : std::nullopt);
}

}  // namespace vistrel
