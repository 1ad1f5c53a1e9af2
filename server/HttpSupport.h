#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::server {

// What a handler tells the request log about its request; one per server thread, reset as each
// request starts (a thread serves one request at a time).
struct RequestNote {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::string key;       // already masked
  std::string detail;    // a few words on the outcome
  std::string range;     // the request's Range header: only answers that check it against their size use it
  bool dropped = false;  // the connection is dropped without an answer
  bool counted = false;  // counted among the requests in flight until it is logged
};
RequestNote& currentNote();

// The request log line: time, peer, method, path and query (key masked), status, duration, note.
std::string requestLogLine(const httplib::Request& req, const httplib::Response& res);

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
// {"ok": false, "error": message}
void sendError(httplib::Response& res, int status, const std::string& message);

// Drops the connection without an answer (httplib has no other way than a failing body): the peer
// sees a transport error, and the log says "dropped" rather than a status.
void abortConnection(const httplib::Request& req, httplib::Response& res);

// A Range header judged against the size of what it asks for. Only single ranges are served;
// anything else is answered whole, as a server may.
struct ByteRange {
  enum Kind { Whole, Partial, Unsatisfiable } kind = Whole;
  size_t first = 0, last = 0;  // inclusive, within the size
};
ByteRange resolveRange(const std::string& header, size_t size);

bool isLoopback(const std::string& address);

// The first value of a query parameter, when present.
std::optional<std::string> queryValue(const httplib::Request& req, const std::string& name);

enum class BodyStatus { Ok, TooLarge, NotJsonType, Unreadable };

// How far past its limit a body is still read (and dropped) to answer cleanly.
constexpr size_t kDrainBytes = 4u << 20;

// Reads a whole non-multipart body of at most `limit` bytes. A multipart body is read and discarded
// (NotJsonType), so the connection stays in step. After TooLarge or Unreadable the connection may be
// out of step, and the answer closes it.
BodyStatus readBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit,
                    std::string& body);

// One part of a multipart/form-data body.
struct FormPart {
  std::string name, filename, contentType, content;
};

// Reads a whole multipart body: at most `limit` bytes of part content and `maxParts` parts.
// TooLarge (drained like readBody), Unreadable for a malformed body or too many parts.
BodyStatus readMultipart(const httplib::ContentReader& reader, size_t limit, size_t maxParts,
                         std::vector<FormPart>& parts);

// Answers a BodyStatus other than Ok with the matching 4xx JSON error.
void sendBodyError(httplib::Response& res, BodyStatus status, size_t limit);

}  // namespace vistrel::server
