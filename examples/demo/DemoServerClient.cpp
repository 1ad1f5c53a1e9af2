#include "DemoServerClient.h"

#include <memory>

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
    bool done = false;
    std::optional<phone::Value> value;
  };
  auto answer = std::make_shared<Answer>();
  auto task = phone::NSURLSession::sharedSession()->dataTaskWithRequest(
      request(path),
      [answer](const std::optional<phone::Data>& data, const std::shared_ptr<phone::NSURLResponse>& r,
               const std::shared_ptr<phone::NSError>& error) {
        auto http = std::dynamic_pointer_cast<phone::NSHTTPURLResponse>(r);
        if (!error && data && http && http->statusCode() == 200) answer->value = phone::Json::parse(*data);
        answer->done = true;
      });
  if (!task) return std::nullopt;
  task->resume();
  phone::RunLoop::main().runUntil([&] { return answer->done; }, 30);
  return answer->value;
}

long DemoServerClient::storedSegments() const {
  auto list = getJson("/api/sessions");
  if (!list) return -1;
  long n = 0;
  if (const phone::Array* sessions = (*list)["sessions"].arrayIf())
    for (const auto& s : *sessions) n += static_cast<long>(s["storedRecordings"].integerValue());
  return n;
}

}  // namespace demo
