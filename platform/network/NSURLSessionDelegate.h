#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/network/NSError.h"
#include "platform/network/NSURLResponse.h"

namespace phone {

class NSURLSession;
class NSURLSessionTask;
class NSURLSessionDataTask;
class NSURLSessionDownloadTask;

// Told about the session's tasks that have no completion handler, on the session's delegate queue.
// Every method is optional. The session keeps its delegate until it is invalidated.
class NSURLSessionDelegate {
 public:
  virtual ~NSURLSessionDelegate() = default;

  virtual void didReceiveResponse(NSURLSession& session, NSURLSessionDataTask& task,
                                  const std::shared_ptr<NSURLResponse>& response) {
    (void)session, (void)task, (void)response;
  }
  virtual void didReceiveData(NSURLSession& session, NSURLSessionDataTask& task, const Data& data) {
    (void)session, (void)task, (void)data;
  }
  virtual void didSendBodyData(NSURLSession& session, NSURLSessionTask& task, std::int64_t totalBytesSent,
                               std::int64_t totalBytesExpectedToSend) {
    (void)session, (void)task, (void)totalBytesSent, (void)totalBytesExpectedToSend;
  }
  // The file is removed when this returns; move it to keep it.
  virtual void didFinishDownloadingToURL(NSURLSession& session, NSURLSessionDownloadTask& task,
                                         const std::string& location) {
    (void)session, (void)task, (void)location;
  }
  virtual void didCompleteWithError(NSURLSession& session, NSURLSessionTask& task,
                                    const std::shared_ptr<NSError>& error) {
    (void)session, (void)task, (void)error;
  }
  virtual void didBecomeInvalidWithError(NSURLSession& session, const std::shared_ptr<NSError>& error) {
    (void)session, (void)error;
  }
};

}  // namespace phone
