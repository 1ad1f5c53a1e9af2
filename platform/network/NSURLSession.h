#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/network/NSNetService.h"
#include "platform/network/NSURLSessionConfiguration.h"
#include "platform/network/NSURLSessionDelegate.h"
#include "platform/network/NSURLSessionStreamTask.h"
#include "platform/network/NSURLSessionTask.h"

namespace phone {

class DispatchQueue;
class OperationQueue;

// Makes and runs tasks with one configuration. Completion handlers and delegate calls run on the
// session's delegate queue (a serial queue of its own unless one is given). All transfers of the process
// run on one network thread, so no call here blocks its caller.
//
// The seventeen task-making operations dispatch through the run time under their selectors, so they can
// be replaced (method_setImplementation / hookMethod with the signatures below).
class NSURLSession : public Object {
  VT_RUNTIME_CLASS(NSURLSession, Object)
 public:
  using RequestRef = std::shared_ptr<NSURLRequest>;
  using DataTaskRef = std::shared_ptr<NSURLSessionDataTask>;
  using UploadTaskRef = std::shared_ptr<NSURLSessionUploadTask>;
  using DownloadTaskRef = std::shared_ptr<NSURLSessionDownloadTask>;
  using StreamTaskRef = std::shared_ptr<NSURLSessionStreamTask>;
  using DataCompletion = NSURLSessionDataTaskCompletion;
  using DownloadCompletion = NSURLSessionDownloadTaskCompletion;

  // Signatures of the task-making methods, as registered with the run time.
  using DataTaskWithURLSig = DataTaskRef(const std::string&);
  using DataTaskWithURLCompletionSig = DataTaskRef(const std::string&, DataCompletion);
  using DataTaskWithRequestSig = DataTaskRef(const RequestRef&);
  using DataTaskWithRequestCompletionSig = DataTaskRef(const RequestRef&, DataCompletion);
  using DownloadTaskWithURLSig = DownloadTaskRef(const std::string&);
  using DownloadTaskWithURLCompletionSig = DownloadTaskRef(const std::string&, DownloadCompletion);
  using DownloadTaskWithRequestSig = DownloadTaskRef(const RequestRef&);
  using DownloadTaskWithRequestCompletionSig = DownloadTaskRef(const RequestRef&, DownloadCompletion);
  using DownloadTaskWithResumeDataSig = DownloadTaskRef(const Data&);
  using DownloadTaskWithResumeDataCompletionSig = DownloadTaskRef(const Data&, DownloadCompletion);
  using UploadTaskFromDataSig = UploadTaskRef(const RequestRef&, const Data&);
  using UploadTaskFromDataCompletionSig = UploadTaskRef(const RequestRef&, const Data&, DataCompletion);
  using UploadTaskFromFileSig = UploadTaskRef(const RequestRef&, const std::string&);
  using UploadTaskFromFileCompletionSig = UploadTaskRef(const RequestRef&, const std::string&,
                                                        DataCompletion);
  using UploadTaskWithStreamedRequestSig = UploadTaskRef(const RequestRef&);
  using StreamTaskWithHostNameSig = StreamTaskRef(const std::string&, std::int64_t);
  using StreamTaskWithNetServiceSig = StreamTaskRef(const std::shared_ptr<NSNetService>&);

  static void registerMethods(Class& cls);

  // The process-wide session with the default configuration; it is never invalidated.
  static std::shared_ptr<NSURLSession> sharedSession();
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(
      const std::shared_ptr<NSURLSessionConfiguration>& configuration);
  // `delegateQueue` null: a serial queue of the session's own.
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(
      const std::shared_ptr<NSURLSessionConfiguration>& configuration,
      std::shared_ptr<NSURLSessionDelegate> delegate, std::shared_ptr<DispatchQueue> delegateQueue);
  // The same with an operation queue as the delegate queue (operation queues run one operation at a time).
  static std::shared_ptr<NSURLSession> sessionWithConfigurationAndOperationQueue(
      const std::shared_ptr<NSURLSessionConfiguration>& configuration,
      std::shared_ptr<NSURLSessionDelegate> delegate, std::shared_ptr<OperationQueue> delegateQueue);
  // The main queue as a delegate queue.
  static std::shared_ptr<DispatchQueue> mainQueue();

  // A copy: changing it changes nothing in the session.
  std::shared_ptr<NSURLSessionConfiguration> configuration() const { return configuration_->copy(); }
  std::shared_ptr<NSURLSessionDelegate> delegate() const;
  // The dispatch queue of the delegate, or null when the session was given an operation queue.
  const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }
  const std::shared_ptr<OperationQueue>& delegateOperationQueue() const { return delegateOperationQueue_; }
  // Where completion handlers and delegate calls run.
  void performOnDelegateQueue(std::function<void()> work) const;

  DataTaskRef dataTaskWithURL(const std::string& url);
  DataTaskRef dataTaskWithURL(const std::string& url, DataCompletion completionHandler);
  DataTaskRef dataTaskWithRequest(const RequestRef& request);
  DataTaskRef dataTaskWithRequest(const RequestRef& request, DataCompletion completionHandler);
  DownloadTaskRef downloadTaskWithURL(const std::string& url);
  DownloadTaskRef downloadTaskWithURL(const std::string& url, DownloadCompletion completionHandler);
  DownloadTaskRef downloadTaskWithRequest(const RequestRef& request);
  DownloadTaskRef downloadTaskWithRequest(const RequestRef& request, DownloadCompletion completionHandler);
  DownloadTaskRef downloadTaskWithResumeData(const Data& resumeData);
  DownloadTaskRef downloadTaskWithResumeData(const Data& resumeData, DownloadCompletion completionHandler);
  UploadTaskRef uploadTaskWithRequest(const RequestRef& request, const Data& fromData);
  UploadTaskRef uploadTaskWithRequest(const RequestRef& request, const Data& fromData,
                                      DataCompletion completionHandler);
  // `fromFile`: a path or a "file://" address.
  UploadTaskRef uploadTaskWithRequest(const RequestRef& request, const std::string& fromFile);
  UploadTaskRef uploadTaskWithRequest(const RequestRef& request, const std::string& fromFile,
                                      DataCompletion completionHandler);
  // There are no body streams here: the request's body, if any, is sent.
  UploadTaskRef uploadTaskWithStreamedRequest(const RequestRef& request);
  StreamTaskRef streamTaskWithHostName(const std::string& hostName, std::int64_t port);
  StreamTaskRef streamTaskWithNetService(const std::shared_ptr<NSNetService>& service);

  // Lets running tasks finish, makes no new ones, then drops the delegate.
  void finishTasksAndInvalidate();
  // Cancels every task, then as above.
  void invalidateAndCancel();

  NSURLSession(std::shared_ptr<NSURLSessionConfiguration> configuration,
               std::shared_ptr<NSURLSessionDelegate> delegate, std::shared_ptr<DispatchQueue> delegateQueue);
  ~NSURLSession() override;

 private:
  friend class NSURLSessionTask;

  template <class T>
  std::shared_ptr<T> makeTask(RequestRef request);
  RequestRef requestFor(const std::string& url) const;
  // Bookkeeping of running tasks (a session keeps its running tasks alive).
  void taskDidStart(const std::shared_ptr<NSURLSessionTask>& task);
  void taskDidFinish(NSURLSessionTask& task);
  bool isInvalidated() const;
  bool isRunning(const NSURLSessionTask& task) const;

  DataTaskRef dataTaskWithURLImpl(const std::string& url);
  DataTaskRef dataTaskWithURLCompletionImpl(const std::string& url, DataCompletion completion);
  DataTaskRef dataTaskWithRequestImpl(const RequestRef& request);
  DataTaskRef dataTaskWithRequestCompletionImpl(const RequestRef& request, DataCompletion completion);
  DownloadTaskRef downloadTaskWithURLImpl(const std::string& url);
  DownloadTaskRef downloadTaskWithURLCompletionImpl(const std::string& url, DownloadCompletion completion);
  DownloadTaskRef downloadTaskWithRequestImpl(const RequestRef& request);
  DownloadTaskRef downloadTaskWithRequestCompletionImpl(const RequestRef& request,
                                                        DownloadCompletion completion);
  DownloadTaskRef downloadTaskWithResumeDataImpl(const Data& resumeData);
  DownloadTaskRef downloadTaskWithResumeDataCompletionImpl(const Data& resumeData,
                                                           DownloadCompletion completion);
  UploadTaskRef uploadTaskFromDataImpl(const RequestRef& request, const Data& data);
  UploadTaskRef uploadTaskFromDataCompletionImpl(const RequestRef& request, const Data& data,
                                                 DataCompletion completion);
  UploadTaskRef uploadTaskFromFileImpl(const RequestRef& request, const std::string& file);
  UploadTaskRef uploadTaskFromFileCompletionImpl(const RequestRef& request, const std::string& file,
                                                 DataCompletion completion);
  UploadTaskRef uploadTaskWithStreamedRequestImpl(const RequestRef& request);
  StreamTaskRef streamTaskWithHostNameImpl(const std::string& hostName, std::int64_t port);
  StreamTaskRef streamTaskWithNetServiceImpl(const std::shared_ptr<NSNetService>& service);

  std::shared_ptr<NSURLSessionConfiguration> configuration_;
  std::shared_ptr<DispatchQueue> delegateQueue_;
  std::shared_ptr<OperationQueue> delegateOperationQueue_;
  mutable std::mutex m_;
  std::shared_ptr<NSURLSessionDelegate> delegate_;
  std::map<std::uint64_t, std::shared_ptr<NSURLSessionTask>> running_;
  std::uint64_t nextIdentifier_ = 1;
  bool invalidated_ = false;
  bool invalidateWhenIdle_ = false;
};

}  // namespace phone
