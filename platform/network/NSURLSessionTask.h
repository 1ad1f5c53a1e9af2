#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/network/NSError.h"
#include "platform/network/NSURLRequest.h"
#include "platform/network/NSURLResponse.h"
#include "platform/runtime/RuntimeClass.h"

namespace phone {

class DispatchQueue;
class NSURLSession;
class NSURLSessionDelegate;
namespace network {
struct TransferPlan;
class TransferClient;
}  // namespace network

enum NSURLSessionTaskState : std::int64_t {
  NSURLSessionTaskStateRunning = 0,
  NSURLSessionTaskStateSuspended = 1,
  NSURLSessionTaskStateCanceling = 2,
  NSURLSessionTaskStateCompleted = 3,
};

// Answer of data and upload tasks: the body (absent on failure), the response and the error.
using NSURLSessionDataTaskCompletion =
    std::function<void(const std::optional<Data>& data, const std::shared_ptr<NSURLResponse>& response,
                       const std::shared_ptr<NSError>& error)>;
// Answer of download tasks: the path of the downloaded file, removed once the handler returns.
using NSURLSessionDownloadTaskCompletion = std::function<void(const std::optional<std::string>& location,
                                                              const std::shared_ptr<NSURLResponse>& response,
                                                              const std::shared_ptr<NSError>& error)>;

// One request of a session. Tasks start suspended; `resume` starts them. The state is observable by
// key-value observation of "state" (the change is announced on the thread that makes it: the caller's for
// resume, suspend and cancel, the session's delegate queue for completion). By the time the state becomes
// completed, `response` and `error` are final. The completion handler (or the delegate) runs on the session's
// delegate queue.
class NSURLSessionTask : public Object {
  VT_RUNTIME_CLASS(NSURLSessionTask, Object)
 public:
  static void registerMethods(Class& cls);

  ~NSURLSessionTask() override;

  // Unique within its session, from 1.
  std::uint64_t taskIdentifier() const { return identifier_; }
  std::shared_ptr<NSURLRequest> originalRequest() const { return originalRequest_; }
  // The request as sent: after redirects its address is the final one.
  std::shared_ptr<NSURLRequest> currentRequest() const;
  std::shared_ptr<NSURLResponse> response() const;
  std::shared_ptr<NSError> error() const;
  NSURLSessionTaskState state() const { return state_.load(std::memory_order_acquire); }
  std::int64_t countOfBytesReceived() const { return bytesReceived_.load(std::memory_order_relaxed); }
  std::int64_t countOfBytesSent() const { return bytesSent_.load(std::memory_order_relaxed); }
  std::int64_t countOfBytesExpectedToSend() const {
    return bytesExpectedToSend_.load(std::memory_order_relaxed);
  }
  std::string taskDescription() const;
  void setTaskDescription(std::string text);

  // These dispatch through the run time ("resume", "suspend", "cancel"), so they can be replaced.
  void resume();
  void suspend();
  void cancel();

 protected:
  friend class NSURLSession;
  friend class TaskTransferClient;
  NSURLSessionTask();

  // Filled in by the session when it makes the task.
  void attach(std::shared_ptr<NSURLSession> session, std::uint64_t identifier,
              std::shared_ptr<NSURLRequest> request);
  // What the worker should do for this task; false (with `error` set) when it cannot start.
  virtual bool buildTransfer(network::TransferPlan& plan, std::shared_ptr<NSError>& error);
  // Runs on the delegate queue once the task is completed.
  virtual void deliverCompletion() = 0;
  // Worker-thread events; the defaults keep the response and count bytes.
  virtual void didReceiveResponse(const std::shared_ptr<NSURLResponse>& response);
  virtual void didReceiveData(const std::uint8_t* data, std::size_t size);
  virtual void didConnect() {}
  // The task is done (on any thread): records the error, completes on the delegate queue.
  void finishWithError(std::shared_ptr<NSError> error);
  void setState(NSURLSessionTaskState state);
  bool hasCompletionHandler() const { return hasCompletionHandler_; }
  std::shared_ptr<NSURLSessionDelegate> delegate() const;
  std::shared_ptr<NSURLSession> session() const { return session_; }
  std::uint64_t transferId() const { return transferId_.load(); }

  // Stream tasks stop timing out once connected.
  virtual bool timeoutApplies() const { return true; }

  void resumeImpl();
  void suspendImpl();
  void cancelImpl();

  bool hasCompletionHandler_ = false;
  std::shared_ptr<NSURLSession> session_;

 private:
  void scheduleTimeoutCheck(double delay);
  void checkTimeout();

  std::uint64_t identifier_ = 0;
  std::shared_ptr<NSURLRequest> originalRequest_;
  // Orders resume, suspend and cancel; recursive because an observer of "state" may call them again.
  std::recursive_mutex lifecycle_;
  mutable std::mutex m_;
  std::shared_ptr<NSURLRequest> currentRequest_;
  std::shared_ptr<NSURLResponse> response_;
  std::shared_ptr<NSError> error_;
  std::string description_;
  std::weak_ptr<network::TransferClient> client_;
  std::atomic<NSURLSessionTaskState> state_{NSURLSessionTaskStateSuspended};
  std::atomic<std::uint64_t> transferId_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::int64_t> bytesReceived_{0};
  std::atomic<std::int64_t> bytesSent_{0};
  std::atomic<std::int64_t> bytesExpectedToSend_{0};
  double startMediaTime_ = 0;
  double requestTimeout_ = 60;
  double resourceTimeout_ = 7 * 24 * 3600;
};

// Fetches a body into memory (with a completion handler) or hands it to the delegate piece by piece.
class NSURLSessionDataTask : public NSURLSessionTask {
  VT_RUNTIME_CLASS(NSURLSessionDataTask, NSURLSessionTask)
 public:
  NSURLSessionDataTask() = default;

 protected:
  friend class NSURLSession;
  void setCompletion(NSURLSessionDataTaskCompletion completion);
  void deliverCompletion() override;
  void didReceiveResponse(const std::shared_ptr<NSURLResponse>& response) override;
  void didReceiveData(const std::uint8_t* data, std::size_t size) override;

 private:
  NSURLSessionDataTaskCompletion completion_;
  std::mutex bodyMutex_;
  Data body_;
};

// A data task whose request body comes from memory or from a file.
class NSURLSessionUploadTask : public NSURLSessionDataTask {
  VT_RUNTIME_CLASS(NSURLSessionUploadTask, NSURLSessionDataTask)
 public:
  NSURLSessionUploadTask() = default;

 protected:
  friend class NSURLSession;
  bool buildTransfer(network::TransferPlan& plan, std::shared_ptr<NSError>& error) override;
  std::optional<Data> bodyData_;
  std::string bodyFile_;
};

// Fetches a body into a temporary file, handed over on completion and removed afterwards.
class NSURLSessionDownloadTask : public NSURLSessionTask {
  VT_RUNTIME_CLASS(NSURLSessionDownloadTask, NSURLSessionTask)
 public:
  NSURLSessionDownloadTask() = default;
  ~NSURLSessionDownloadTask() override;

  // Cancels and hands over data with which downloadTaskWithResumeData: starts the download again.
  void cancelByProducingResumeData(std::function<void(const std::optional<Data>& resumeData)> completion);

  // Resume data holds the request's address; null when `data` is not resume data.
  static std::optional<std::string> addressFromResumeData(const Data& data);
  static Data resumeDataForAddress(const std::string& url);

 protected:
  friend class NSURLSession;
  void setCompletion(NSURLSessionDownloadTaskCompletion completion);
  bool buildTransfer(network::TransferPlan& plan, std::shared_ptr<NSError>& error) override;
  void deliverCompletion() override;

 private:
  NSURLSessionDownloadTaskCompletion completion_;
  std::string file_;
  std::shared_ptr<NSError> startError_;  // resume data that could not be read
};

}  // namespace phone
