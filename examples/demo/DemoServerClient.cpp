/*
 * Fetches JSON from the recording server and blocks the caller until the answer arrives or the
 * wait runs out. Requests carry the token, the completion handler parses the body, and the waiting
 * loop keeps the main run loop turning so queued work still runs. The segment count is built on
 * top of that same fetch.
 */
#include "DemoServerClient.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/NSURLResponse.h"
#include "platform/network/NSURLSession.h"

namespace demo {

std::shared_ptr<phone::NSURLRequest> DemoServerClient::request(const std::string& path) const {
  auto request = phone::NSMutableURLRequest::requestWithURL(url(path));
  if (request && !token_.empty()) request->setValue("Bearer " + token_, "Authorization");
  return request;
}

std::optional<phone::Value> DemoServerClient::getJson(const std::string& path) const {
  struct Answer {
    std::mutex m;
    bool done = false;
    std::optional<phone::Value> value;
  };
  // The handler holds its own reference, so an answer that arrives after the wait was given up
  // still writes to live memory.
  auto answer = std::make_shared<Answer>();
  auto task = phone::NSURLSession::sharedSession()->dataTaskWithRequest(
      request(path),
      [answer](const std::optional<phone::Data>& data, const std::shared_ptr<phone::NSURLResponse>& r,
               const std::shared_ptr<phone::NSError>& error) {
        auto http = std::dynamic_pointer_cast<phone::NSHTTPURLResponse>(r);
        std::optional<phone::Value> value;
        // A transport error, a missing body or any status but 200 leaves the value empty, yet done
        // is still set, so a failure ends the wait at once.
        if (!error && data && http && http->statusCode() == 200) value = phone::Json::parse(*data);
        std::lock_guard lock(answer->m);
        answer->value = std::move(value);
        answer->done = true;
      });
  if (!task) return std::nullopt;
  task->resume();
  auto done = [&] {
    std::lock_guard lock(answer->m);
    return answer->done;
  };
  // The app's queued work goes on meanwhile, but its clock stands still: an answer slow in real time
  // (a loaded machine) must not pass for a stalled server on the app's virtual clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!phone::RunLoop::main().runUntil(done, 0)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!done()) task->cancel();
  std::lock_guard lock(answer->m);
  return answer->value;
}

long DemoServerClient::storedSegments() const {
  // No answer gives -1, while an answer without a sessions array gives 0; callers rely on telling
  // the two apart.
  auto list = getJson("/api/sessions");
  if (!list) return -1;
  long n = 0;
  if (const phone::Array* sessions = (*list)["sessions"].arrayIf())
    for (const auto& s : *sessions) n += static_cast<long>(s["storedRecordings"].integerValue());
  return n;
}

}  // namespace demo
