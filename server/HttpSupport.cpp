/*
 * Gives request handlers their shared pieces: a per-thread note for the log, JSON answers, range
 * parsing and bounded body reading. Handlers and helpers fill the note while a request runs, and
 * requestLogLine() turns it into text and clears it at the end. The two body readers report a
 * BodyStatus, which sendBodyError() translates into an answer and, where needed, a closed
 * connection.
 */
#include "server/HttpSupport.h"

#include "server/KeyMask.h"
#include "server/SessionStore.h"

#include <sys/socket.h>

namespace vistrel::server {
using nlohmann::json;

RequestNote& currentNote() {
  // One object per thread, so no lock is needed, but it must be used on the thread that serves the
  // request.
  thread_local RequestNote note;
  return note;
}

std::string requestLogLine(const httplib::Request& req, const httplib::Response& res) {
  // This is a reference to the live note, so the reset below has to follow its last use. A second
  // call for the same request would find an empty note.
  const RequestNote& note = currentNote();
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - note.start)
          .count();
  std::string line = nowIso8601() + " " + req.remote_addr + " " + req.method + " " + req.path;
  char separator = '?';
  for (const auto& [name, value] : req.params) {
    line += separator;
    line += name + "=" + (name == "key" ? maskKey(value) : value);
    separator = '&';
  }
  // A dropped request shows "-" because the 200 that abortConnection() sets is not a real outcome.
  line += " " + (note.dropped ? std::string("-") : std::to_string(res.status)) + " " +
          std::to_string(elapsed) + "ms";
  if (!note.key.empty()) line += " key=" + note.key;
  if (!note.detail.empty()) line += " " + note.detail;
  // Requests httplib rejects before routing must not inherit this request's note.
  currentNote() = RequestNote{};
  return line;
}

void sendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // dump() in its default strict mode throws on strings that are not valid UTF-8, so messages
  // built from raw input need care.
  res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, status, {{"ok", false}, {"error", message}});
  // A detail that the handler has already noted wins over the generic message.
  if (currentNote().detail.empty()) currentNote().detail = message;
}

void abortConnection(const httplib::Request& req, httplib::Response& res) {
  currentNote().dropped = true;
  // Shut down, the socket takes no status line either; httplib's writes then fail and it closes it.
  if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
  res.status = 200;
  // Promises one byte and then refuses to deliver it, which makes httplib give up on the response.
  res.set_content_provider(1, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
}

// For size 1000: "bytes=0-99" gives 0 to 99, "bytes=-100" gives 900 to 999, "bytes=990-2000" is
// cut to 990 to 999, and "bytes=1000-" is Unsatisfiable. Malformed or multiple ranges fall back to
// Whole.
ByteRange resolveRange(const std::string& header, size_t size) {
  ByteRange range;
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0 || header.find(',') != std::string::npos) return range;
  std::string spec = header.substr(prefix.size());
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return range;
  auto number = [](const std::string& text, uint64_t& out) {
    // Nineteen digits always fit in 64 bits, so stoull() cannot throw. The digit test also refuses
    // signs and spaces, which stoull() would accept.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    out = std::stoull(text);
    return true;
  };
  std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);
  uint64_t first = 0, last = 0;
  if (from.empty()) {  // the last `to` bytes
    if (!number(to, last)) return range;
    // An empty resource has to leave here, or size - 1 below would wrap around.
    if (last == 0 || size == 0) return {ByteRange::Unsatisfiable};
    return {ByteRange::Partial, size - std::min<uint64_t>(last, size), size - 1};
  }
  if (!number(from, first) || (!to.empty() && !number(to, last))) return range;
  if (!to.empty() && last < first) return range;  // invalid: ignored
  // Also catches size 0, which keeps the size - 1 below from wrapping.
  if (first >= size) return {ByteRange::Unsatisfiable};
  return {ByteRange::Partial, static_cast<size_t>(first),
          to.empty() ? size - 1 : static_cast<size_t>(std::min<uint64_t>(last, size - 1))};
}

// Compares text, so it expects a numeric peer address. The last form is an IPv4 peer as seen on an
// IPv6 socket.
bool isLoopback(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0;
}

std::optional<std::string> queryValue(const httplib::Request& req, const std::string& name) {
  // Keeps a missing parameter apart from an empty one: "?a=" gives an empty string for "a".
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

BodyStatus readBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit,
                    std::string& body) {
  // A body somewhat over the limit is read and dropped so the client gets the answer instead of a
  // reset connection; a body far over it is refused before reading.
  const size_t drainLimit = limit + kDrainBytes;
  // With a limit of 1 MiB the drain limit is 5 MiB: a declared 3 MiB is read and dropped, 10 MiB
  // is refused here. Bodies without a declared length are bounded by take() as they arrive.
  if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > drainLimit) {
    return BodyStatus::TooLarge;
  }
  bool tooLarge = false;
  size_t total = 0;
  auto take = [&](const char* data, size_t length, bool keep) {
    total += length;
    // total only grows, so once past the limit nothing is appended again. Returning false beyond
    // the drain limit stops the reader.
    if (total > limit) {
      tooLarge = true;
      body.clear();
      return total <= drainLimit;
    }
    if (keep) body.append(data, length);
    return true;
  };
  bool ok;
  // httplib's plain reader must not be used on a multipart body (it has no receiver for the parts).
  if (req.is_multipart_form_data()) {
    ok = reader([](const httplib::MultipartFormData&) { return true; },
                [&](const char* data, size_t length) { return take(data, length, false); });
    if (tooLarge) return BodyStatus::TooLarge;
    return ok ? BodyStatus::NotJsonType : BodyStatus::Unreadable;
  }
  ok = reader([&](const char* data, size_t length) { return take(data, length, true); });
  // A failed read also counts as too large when the declared length exceeds the limit, even if
  // take() had not counted that far.
  if (tooLarge || (!ok && req.get_header_value<uint64_t>("Content-Length") > limit))
    return BodyStatus::TooLarge;
  return ok ? BodyStatus::Ok : BodyStatus::Unreadable;
}

// `parts` should come in empty, as its size is counted against maxParts. It can hold partial data
// after Unreadable.
BodyStatus readMultipart(const httplib::ContentReader& reader, size_t limit, size_t maxParts,
                         std::vector<FormPart>& parts) {
  size_t total = 0;
  bool tooLarge = false, tooMany = false;
  bool ok = reader(
      [&](const httplib::MultipartFormData& header) {
        // While draining, further part headers are accepted but not stored, so the read goes on to
        // its end.
        if (tooLarge) return true;
        if (parts.size() >= maxParts) {
          tooMany = true;
          return false;
        }
        parts.push_back({header.name, header.filename, header.content_type, {}});
        return true;
      },
      [&](const char* data, size_t length) {
        total += length;
        if (total > limit) {
          tooLarge = true;
          parts.clear();
          return total <= limit + kDrainBytes;  // drop the rest, then answer
        }
        if (parts.empty()) return false;
        // Content arrives in pieces and belongs to the part whose header came last.
        parts.back().content.append(data, length);
        return true;
      });
  // Tested before ok, because stopping an overlong drain also makes the reader fail.
  if (tooLarge) return BodyStatus::TooLarge;
  return ok && !tooMany ? BodyStatus::Ok : BodyStatus::Unreadable;
}

void sendBodyError(httplib::Response& res, BodyStatus status, size_t limit) {
  switch (status) {
    case BodyStatus::TooLarge:
      sendError(res, 413, "body larger than " + std::to_string(limit) + " bytes");
      // Unread bytes could be taken for the next request on this connection, so it is closed. The
      // multipart case below was read to its end and can stay open.
      res.set_header("Connection", "close");
      break;
    case BodyStatus::NotJsonType:
      sendError(res, 415, "expected a JSON body, not multipart/form-data");
      break;
    case BodyStatus::Unreadable:
      sendError(res, 400, "body could not be read");
      res.set_header("Connection", "close");
      break;
    case BodyStatus::Ok:
      break;
  }
}

}  // namespace vistrel::server
