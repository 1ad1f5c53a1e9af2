/*
 * Serves five POST routes through which a client registers a visitor, opens a recording, names its
 * user, and sends event batches and video segments. Each handler runs applyFaults first, then
 * validates body, key and ids, and only then calls the store, whose result it turns into an HTTP
 * status. The calls build on one another: check returns a vid, init takes that vid and returns a
 * sid and rid, events needs the sid and write needs the rid. A helper that returns bool has
 * already dealt with the response when it stops a request, so its caller must return without
 * sending another answer. Keys reach the request note only in masked form.
 */
#include "server/ContractEndpoints.h"

#include "server/HttpSupport.h"
#include "server/Ids.h"
#include "server/JsonInput.h"
#include "server/KeyMask.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <thread>

namespace vistrel::server {
using httplib::ContentReader;
using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

// Cap handed to readMultipart. Going over it gives the same 400 answer as a malformed body.
constexpr size_t kMaxParts = 16;
// The order matters: write() parses these into documents[] by position and later reads
// documents[1] as the session and documents[2] as the record.
const char* const kJsonParts[] = {"event_data", "session_data", "record_data"};

// A missing field, a wrong type and a non-object all give nullopt, so callers cannot tell them
// apart. An empty string is still returned as a value.
std::optional<std::string> stringField(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string())
    return object[key].get<std::string>();
  return std::nullopt;
}

// Falls back to 0, so an absent width and a width sent as text look the same to the store.
double numberField(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_number()) return object[key].get<double>();
  return 0;
}

// Keeps an absent field (nullptr) apart from one holding JSON null (a pointer to a null value),
// which identify() relies on for uid. The pointer reaches into the object and is good only while
// that object lives and the field stays in place.
const json* field(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Ids that arrive in requests become directory names; anything else is refused before use.
bool checkId(const std::optional<std::string>& id, const char* name, Response& res) {
  // An absent id passes, because some ids are optional. Callers that need one test for it
  // separately.
  if (!id || isSafeId(*id)) return true;
  sendError(res, 400, std::string("bad ") + name);
  return false;
}

}  // namespace

ContractEndpoints::ContractEndpoints(const ServerOptions& options, SessionStore& store, Faults& faults,
                                     std::string hostPort, ConnectionGuard* guard)
    : options_(options), store_(store), faults_(faults), hostPort_(std::move(hostPort)), guard_(guard) {}

// The handlers take a ContentReader, so httplib calls them before the body is read and each one
// must consume or refuse it itself. They capture this, so the object has to outlive the server's
// use of them.
void ContractEndpoints::install(httplib::Server& server) {
  auto bindTo = [this](auto member) {
    return [this, member](const Request& req, Response& res, const ContentReader& reader) {
      (this->*member)(req, res, reader);
    };
  };
  server.Post("/rec/check/mobile", bindTo(&ContractEndpoints::check));
  server.Post("/rec/init/mobile", bindTo(&ContractEndpoints::init));
  server.Post("/rec/identify", bindTo(&ContractEndpoints::identify));
  server.Post("/rec/events/ios", bindTo(&ContractEndpoints::events));
  server.Post("/write", bindTo(&ContractEndpoints::write));
}

std::string ContractEndpoints::visitorUrl(const std::string& vid) const {
  return "https://" + hostPort_ + "/dashboard/visitors/" + vid;
}

std::string ContractEndpoints::sessionUrl(const std::string& sid) const {
  return "https://" + hostPort_ + "/dashboard/sessions/" + sid;
}

// Built in a fixed order: defaults, then configured overrides, then removals, then the link.
// Removing last lets removeOptions drop a value that the overrides have just set.
json ContractEndpoints::checkAnswer(const std::string& vid) const {
  json answer = {{"ok", options_.checkOk}, {"vid", vid}};
  json opts = options_.options;
  json recording = {{"ok", true}, {"writerHost", hostPort_}};
  json analytics = recording;
  // Configured entries win over the defaults, so they can replace "ok" or "writerHost" as well as
  // add new keys.
  for (const auto& [key, value] : options_.recording.items()) recording[key] = value;
  for (const auto& [key, value] : options_.analytics.items()) analytics[key] = value;
  answer["options"] = opts;
  answer["recording"] = recording;
  answer["analytics"] = analytics;
  for (const auto& name : options_.removeOptions) {
    // These three names remove a whole top-level section; any other name is removed from inside
    // "options". With {"options", "x"}, the first erases the section and the second is then
    // skipped, since answer["options"] would otherwise create the section again as null.
    if (name == "options" || name == "recording" || name == "analytics") {
      answer.erase(name);
    } else if (answer.contains("options")) {
      answer["options"].erase(name);
    }
  }
  if (options_.dashboardLinks) answer["visitorUrl"] = visitorUrl(vid);
  return answer;
}

// Returns true when the request is finished, either answered with a 500 or dropped. On false the
// body is still unread, and settings holds the snapshot from which check() and write() take their
// own faults.
bool ContractEndpoints::applyFaults(const std::string& endpoint, const Request& req, Response& res,
                                    const ContentReader& reader, FaultSettings& settings) {
  settings = faults_.current();
  if (settings.delayMs > 0) {
    if (guard_) guard_->busy(req);  // the delay is ours, not the peer's
    // Said at once (the request line comes only after the answer), so a watcher knows it is held.
    std::cerr << ("holding " + req.method + " " + req.path + " for " + std::to_string(settings.delayMs) +
                  " ms (injected delay)\n")
              << std::flush;
    // In slices, so a stopping server does not wait out a long delay.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.delayMs);
    // The flag is looked at before each slice, so a stop is noticed about 10 ms after it is set,
    // however long the delay.
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_) {
        currentNote().detail = "dropped: server stopping";
        abortConnection(req, res);
        return true;
      }
      // Sleeps for the smaller of 10 ms and what is left: a 25 ms delay takes slices of about 10,
      // 10 and 5. If the deadline passes between the loop test and here, the duration is negative
      // and sleep_for returns at once.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
    }
    if (guard_) guard_->headersRead(req);  // the body's time starts now
  }
  // The order of the two tests matters: take() is asked only when the settings name this endpoint,
  // so requests to other endpoints do not call it here.
  if (!settings.fails(endpoint) || !faults_.take()) return false;
  // Read the body first so the peer gets the answer instead of a reset connection.
  std::string ignored;
  readBody(req, reader, endpoint == "write" ? options_.maxUploadBytes : options_.maxJsonBytes, ignored);
  currentNote().detail = "injected failure";
  sendError(res, 500, "injected failure");
  return true;
}

// On false the error has been sent. out may already hold a document of the wrong shape by then, so
// use it only on true. raw, when given, receives the body text exactly as it was parsed.
bool ContractEndpoints::readJson(const Request& req, Response& res, const ContentReader& reader,
                                 bool wantArray, json& out, std::string* raw) {
  std::string body;
  BodyStatus status = readBody(req, reader, options_.maxJsonBytes, body);
  // Comes before the status test so that parsing, storing or building an error answer does not
  // count against the peer's body deadline.
  if (guard_) guard_->busy(req);
  if (status != BodyStatus::Ok) {
    sendBodyError(res, status, options_.maxJsonBytes);
    return false;
  }
  std::string why;
  auto parsed = parseInputJson(body, &why);
  if (!parsed) {
    sendError(res, 400, "body is " + why);
    return false;
  }
  out = std::move(*parsed);
  if (wantArray ? !out.is_array() : !out.is_object()) {
    sendError(res, 400, wantArray ? "body must be a JSON array" : "body must be a JSON object");
    return false;
  }
  // Moved only now, because the parser needed the text and a refused body has no use for it.
  if (raw) *raw = std::move(body);
  return true;
}

// Once this returns true, the key is known to be a non-empty string, which is why handlers can
// read body["key"] afterwards without testing its type.
bool ContractEndpoints::acceptKey(const json& key, Response& res) {
  if (!key.is_string() || key.get<std::string>().empty()) {
    sendError(res, 400, "missing key");
    return false;
  }
  const std::string& text = key.get_ref<const std::string&>();
  // Noted before the list is consulted, so a request refused with 403 still shows its masked key.
  currentNote().key = maskKey(text);
  // An empty apiKeys list accepts any non-empty key.
  if (!options_.apiKeys.empty() &&
      std::find(options_.apiKeys.begin(), options_.apiKeys.end(), text) == options_.apiKeys.end()) {
    sendError(res, 403, "unknown key");
    return false;
  }
  return true;
}

void ContractEndpoints::check(const Request& req, Response& res, const ContentReader& reader) {
  FaultSettings faults;
  if (applyFaults("check", req, res, reader, faults)) return;
  json body;
  if (!readJson(req, res, reader, false, body)) return;
  // value() throws on anything but an object, so this depends on readJson having been called with
  // wantArray false.
  if (!acceptKey(body.value("key", json()), res)) return;
  // Tested after the key, so a missing or unknown key keeps its own answer and does not reach
  // take().
  if (faults.refuseChecks && faults_.take()) {
    currentNote().detail = "check refused (fault)";
    sendError(res, 403, "checks refused");
    return;
  }
  const std::string key = body["key"].get<std::string>();  // a copy: the body is masked below
  std::string digest = keyDigest(key);
  // What the host sends may carry the key too (in URLs); it is never kept in clear.
  maskKeysIn(body, key);
  std::string vid = store_
                        .recordVisitor(stringField(body, "vid"), digest, true, field(body, "uid"),
                                       field(body, "props"), field(body, "internalProps"))
                        .value_or("");
  // value_or("") above folds a failed store call into an empty vid, leaving one case to test.
  if (vid.empty()) {
    sendError(res, 500, "cannot record visitor");
    return;
  }
  currentNote().detail = "vid=" + vid;
  // The session itself is continued by the next recording init, which carries the same sid.
  if (auto sid = stringField(body, "sid"); sid && store_.continues(*sid, vid, digest)) {
    currentNote().detail += " continues sid=" + *sid;
  }
  sendJson(res, 200, checkAnswer(vid));
}

void ContractEndpoints::init(const Request& req, Response& res, const ContentReader& reader) {
  FaultSettings faults;
  if (applyFaults("init", req, res, reader, faults)) return;
  json body;
  if (!readJson(req, res, reader, false, body)) return;
  if (!acceptKey(body.value("key", json()), res)) return;
  auto vid = stringField(body, "vid");
  if (!vid || !isSafeId(*vid)) {
    sendError(res, 400, vid ? "bad vid" : "missing vid");
    return;
  }
  // Optional: a client sends sid to continue a session. Whether it was in fact continued is
  // decided by the store and comes back in grant.continued.
  auto sid = queryValue(req, "sid");
  if (!checkId(sid, "sid", res)) return;
  // A reference is enough here, unlike in check() and identify(), because this body is not masked
  // while the reference is in use.
  const std::string& key = body["key"].get_ref<const std::string&>();
  RecordingGrant grant =
      store_.beginRecording(*vid, keyDigest(key), maskKey(key), sid, numberField(body, "deviceWidth"),
                            numberField(body, "deviceHeight"), stringField(body, "userAgent"));
  if (!grant.ok) {
    // An unknown visitor is a 404; any other refusal by the store counts as a server error.
    sendError(res, grant.unknownVisitor ? 404 : 500, grant.error);
    return;
  }
  currentNote().detail =
      "sid=" + grant.sid + (grant.continued ? " (continued)" : " (new)") + " rid=" + grant.rid;
  json answer = {{"ok", options_.initOk}, {"rid", grant.rid}, {"sid", grant.sid}};
  if (options_.dashboardLinks) answer["playUrl"] = sessionUrl(grant.sid);
  sendJson(res, 200, answer);
}

void ContractEndpoints::identify(const Request& req, Response& res, const ContentReader& reader) {
  FaultSettings faults;
  if (applyFaults("identify", req, res, reader, faults)) return;
  json body;
  if (!readJson(req, res, reader, false, body)) return;
  if (!acceptKey(body.value("key", json()), res)) return;
  auto vid = stringField(body, "vid");
  if (!vid || !isSafeId(*vid)) {
    sendError(res, 400, vid ? "bad vid" : "missing vid");
    return;
  }
  const json* uid = field(body, "uid");
  // Null is let through and handed on as a pointer to null, so the store can tell it from a uid
  // that was not sent.
  if (uid && !uid->is_string() && !uid->is_null()) {
    sendError(res, 400, "uid must be a string or null");
    return;
  }
  const std::string key = body["key"].get<std::string>();  // a copy: the body is masked below
  std::string digest = keyDigest(key);
  maskKeysIn(body, key);
  // The fields are looked up after masking, so the store sees the masked values. Passing false
  // here, where check() passes true, goes with treating an empty result as an unknown visitor.
  if (!store_.recordVisitor(vid, digest, false, field(body, "uid"), field(body, "props"), nullptr)) {
    sendError(res, 404, "unknown visitor");
    return;
  }
  json answer = {{"ok", true}};
  if (options_.dashboardLinks) answer["visitorUrl"] = visitorUrl(*vid);
  sendJson(res, 200, answer);
}

void ContractEndpoints::events(const Request& req, Response& res, const ContentReader& reader) {
  FaultSettings faults;
  if (applyFaults("events", req, res, reader, faults)) return;
  json body;
  std::string raw;
  // The parsed array only proves that the batch is well formed and supplies the event count; the
  // text in raw is what gets stored.
  if (!readJson(req, res, reader, true, body, &raw)) return;
  auto key = queryValue(req, "key");
  // The key comes from the query here. Wrapping it as JSON lets acceptKey apply the same rules,
  // and its success guarantees that *key can be dereferenced below.
  if (!acceptKey(key ? json(*key) : json(), res)) return;
  auto sid = queryValue(req, "sid");
  auto rid = queryValue(req, "rid");
  auto vid = queryValue(req, "vid");
  if (!sid) {
    sendError(res, 400, "missing sid");
    return;
  }
  if (!checkId(sid, "sid", res) || !checkId(rid, "rid", res) || !checkId(vid, "vid", res)) return;
  // Stored as received (the batch is the client's document), but for keys, which are masked.
  StoreResult result =
      store_.storeAnalytics(*sid, keyDigest(*key), rid, vid, queryValue(req, "group"),
                            maskKeysInDocument(raw, *key), static_cast<int64_t>(body.size()));
  switch (result.status) {
    case StoreStatus::Stored:
      currentNote().detail = "sid=" + *sid + " batch=" + std::to_string(result.batch);
      sendJson(res, 200, {{"ok", true}, {"batch", result.batch}});
      return;
    case StoreStatus::UnknownSession:
      sendError(res, 404, "unknown session");
      return;
    default:
      sendError(res, 500, result.error.empty() ? "cannot store batch" : result.error);
      return;
  }
}

// Checks run from cheap to costly: query and content type, declared length, the multipart read,
// then the documents and the key. The key is inside the body, in session_data, so the upload has
// to be read before it can be refused for its key.
void ContractEndpoints::write(const Request& req, Response& res, const ContentReader& reader) {
  FaultSettings faults;
  if (applyFaults("write", req, res, reader, faults)) return;
  auto rid = queryValue(req, "rid");
  if (!rid || !isSafeId(*rid) || !req.is_multipart_form_data()) {
    std::string ignored;  // read first, so the client gets the answer rather than a reset
    BodyStatus status = readBody(req, reader, options_.maxUploadBytes, ignored);
    // NotJsonType is no reason to refuse here, as the body is being thrown away; the answer names
    // the real problem, the rid or the content type.
    if (status != BodyStatus::Ok && status != BodyStatus::NotJsonType) {
      sendBodyError(res, status, options_.maxUploadBytes);
    } else if (!rid || !isSafeId(*rid)) {
      sendError(res, 400, rid ? "bad rid" : "missing rid");
    } else {
      sendError(res, 415, "expected multipart/form-data");
    }
    return;
  }
  uint64_t declared = req.get_header_value<uint64_t>("Content-Length");
  // A body declared this far over the limit is refused without being read. One only slightly over,
  // or one sent without a length (declared is then 0), goes on to readMultipart, which gets the
  // same upload limit.
  if (declared > options_.maxUploadBytes + kDrainBytes) {
    sendBodyError(res, BodyStatus::TooLarge, options_.maxUploadBytes);
    return;
  }

  if (faults.closeUploads && faults_.take()) {
    // Take about half of the body, then hang up without an answer.
    uint64_t half = std::max<uint64_t>(declared / 2, 1);
    // Counts part contents, not boundaries or part headers. With 1000 bytes declared, half is 500
    // and the callback returns false, ending the read, once 500 have arrived. The lower bound of 1
    // makes the first non-empty chunk end it when the length is 0 or 1.
    uint64_t received = 0;
    reader([](const httplib::MultipartFormData&) { return true; },
           [&](const char*, size_t length) {
             received += length;
             return received < half;
           });
    currentNote().detail = "connection closed mid-upload (fault)";
    abortConnection(req, res);
    return;
  }

  std::vector<FormPart> parts;
  BodyStatus status = readMultipart(reader, options_.maxUploadBytes, kMaxParts, parts);
  if (guard_) guard_->busy(req);
  if (status == BodyStatus::Unreadable) {
    sendError(res, 400, "malformed multipart body or too many parts");
    // Reading may have stopped partway, and on a kept-alive connection the leftover bytes would be
    // taken for the next request.
    res.set_header("Connection", "close");
    return;
  }
  if (status != BodyStatus::Ok) {
    sendBodyError(res, status, options_.maxUploadBytes);
    return;
  }
  // Holds pointers into parts, so parts must not grow or be reordered from here on.
  std::map<std::string, FormPart*> byName;
  for (auto& part : parts) {
    // emplace does not replace an existing entry, so a repeated name is refused rather than one
    // copy being picked silently. This covers unknown part names too.
    if (!byName.emplace(part.name, &part).second) {
      sendError(res, 400, "part \"" + part.name + "\" given twice");
      return;
    }
  }
  auto video = byName.find("video_data");
  if (video == byName.end() || video->second->content.empty()) {
    sendError(res, 400, "missing video_data");
    return;
  }

  SegmentUpload upload;
  upload.rid = *rid;
  // Lines up with kJsonParts by index. A part that was not sent leaves its slot as JSON null.
  json documents[3];
  for (size_t i = 0; i < 3; ++i) {
    auto it = byName.find(kJsonParts[i]);
    if (it == byName.end()) continue;  // a document the client could not encode is left out
    std::string why;
    auto parsed = parseInputJson(it->second->content, &why);
    if (!parsed || !parsed->is_object()) {
      // why is filled only when parsing fails; valid JSON of another type, such as an array, gets
      // the fixed wording.
      sendError(res, 400, std::string(kJsonParts[i]) + " is " + (parsed ? "not a JSON object" : why));
      return;
    }
    documents[i] = std::move(*parsed);
  }
  // The key of the session document says whose recording this is; without one, only a server
  // that accepts any key stores the upload.
  std::string key;
  if (byName.count("session_data")) {
    const json& session = documents[1];
    // Only a claim: the store compares it with the recording's session, and a mismatch comes back
    // as SessionMismatch and a 409.
    upload.claimedSid = stringField(session, "sid");
    if (auto named = stringField(session, "key"); named && !named->empty()) key = *named;
  }
  if (!key.empty()) {
    currentNote().key = maskKey(key);
    upload.keyDigest = keyDigest(key);
  }
  // With no configured keys, an upload without session_data passes and keyDigest stays unset. With
  // keys configured, the same upload gets 403 "missing key".
  if (!options_.apiKeys.empty() && (key.empty() || std::find(options_.apiKeys.begin(), options_.apiKeys.end(),
                                                             key) == options_.apiKeys.end())) {
    sendError(res, 403, key.empty() ? "missing key" : "unknown key");
    return;
  }
  // The stored copies never hold a key in clear: not the session's, nor any in recorded URLs.
  if (byName.count("event_data")) upload.eventData = maskKeysInDocument(byName["event_data"]->content, key);
  if (byName.count("session_data"))
    upload.sessionData = maskKeysInDocument(byName["session_data"]->content, key);
  if (byName.count("record_data")) {
    const json& record = documents[2];
    // Only a JSON integer counts: 3 is taken, while 3.0 and "3" leave index unset.
    if (record.contains("index") && record["index"].is_number_integer())
      upload.index = record["index"].get<int64_t>();
    upload.timeStart = stringField(record, "timeStart");
    upload.timeClose = stringField(record, "timeClose");
    upload.renderingMethod = stringField(record, "renderingMethod");
    upload.sourceType = stringField(record, "sourceType");
    upload.recordData = maskKeysInDocument(byName["record_data"]->content, key);
  }
  // Moved rather than copied, as it can be nearly as large as the upload limit. The part's content
  // must not be read after this.
  upload.video = std::move(video->second->content);
  for (const auto& [name, value] : req.params) {
    // Parameters may repeat and the first value wins: a=1&a=2 keeps "1". The key parameter is
    // masked like the stored documents.
    if (!upload.query.contains(name)) upload.query[name] = name == "key" ? maskKey(value) : value;
  }
  upload.storeGroup = queryValue(req, "group");
  if (auto duration = queryValue(req, "duration")) {
    // Parsing without exceptions turns bad text into a discarded value, so "12.5" sets the
    // duration while "abc" is ignored and the upload still goes ahead.
    json parsed = json::parse(*duration, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_number()) upload.duration = parsed.get<double>();
  }

  StoreResult result = store_.storeUpload(upload);
  switch (result.status) {
    case StoreStatus::Stored:
      currentNote().detail = "stored sid=" + result.sid + " rid=" + result.rid;
      sendJson(res, 200, {{"ok", true}, {"sid", result.sid}, {"rid", result.rid}});
      return;
    // Answered with 200 and the ids, so a client that sends the same segment again sees success
    // and has no cause to keep retrying.
    case StoreStatus::Duplicate:
      currentNote().detail = "duplicate of rid=" + result.rid + ", not stored";
      sendJson(res, 200, {{"ok", true}, {"sid", result.sid}, {"rid", result.rid}, {"duplicate", true}});
      return;
    case StoreStatus::UnknownRecording:
      sendError(res, 404, "unknown rid");
      return;
    case StoreStatus::SessionMismatch:
      sendError(res, 409, "session_data sid does not match the recording's session");
      return;
    default:
      sendError(res, 500, result.error.empty() ? "cannot store upload" : result.error);
      return;
  }
}

}  // namespace vistrel::server
