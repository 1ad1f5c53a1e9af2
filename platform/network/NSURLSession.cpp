/*
 * Creates the tasks of a session, tracks the running ones and decides when the session lets go of
 * its delegate. A public task maker sends a message through the run time to the Impl method
 * registered for its selector, which builds the task with makeTask and adds the handler, the body
 * or an early error. taskDidStart and taskDidFinish maintain the map of running tasks, and
 * invalidation waits for that map to empty before the delegate gets its last call. The mutex m_
 * guards the identifier counter, the map, the delegate and the invalidation flags.
 */
#include "platform/network/NSURLSession.h"

#include <cctype>
#include <string>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/runtime/Message.h"

namespace phone {

namespace {

std::string pathOfFileAddress(const std::string& file) {
  static const std::string kScheme = "file://";
  if (file.compare(0, kScheme.size(), kScheme) != 0) return file;
  std::string rest = file.substr(kScheme.size());
  // Nine characters are the length of "localhost"; the slash after it stays as the root of the
  // path.
  if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
  // Percent escapes in file addresses.
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Two hex digits must follow within the text, otherwise the percent sign is copied as it is:
    // "50%" and "%zz" come out unchanged. This check also keeps stoi from throwing.
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
      // Steps over the two digits; the loop's own increment steps over the percent sign.
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

}  // namespace

// Ties each selector to its Impl method. The text must be the same as in the Message of the
// matching public maker below, and the two signatures must agree, so change both places together.
void NSURLSession::registerMethods(Class& cls) {
  cls.addMethod<&NSURLSession::dataTaskWithURLImpl>("dataTaskWithURL:");
  cls.addMethod<&NSURLSession::dataTaskWithURLCompletionImpl>("dataTaskWithURL:completionHandler:");
  cls.addMethod<&NSURLSession::dataTaskWithRequestImpl>("dataTaskWithRequest:");
  cls.addMethod<&NSURLSession::dataTaskWithRequestCompletionImpl>("dataTaskWithRequest:completionHandler:");
  cls.addMethod<&NSURLSession::downloadTaskWithURLImpl>("downloadTaskWithURL:");
  cls.addMethod<&NSURLSession::downloadTaskWithURLCompletionImpl>("downloadTaskWithURL:completionHandler:");
  cls.addMethod<&NSURLSession::downloadTaskWithRequestImpl>("downloadTaskWithRequest:");
  cls.addMethod<&NSURLSession::downloadTaskWithRequestCompletionImpl>(
      "downloadTaskWithRequest:completionHandler:");
  cls.addMethod<&NSURLSession::downloadTaskWithResumeDataImpl>("downloadTaskWithResumeData:");
  cls.addMethod<&NSURLSession::downloadTaskWithResumeDataCompletionImpl>(
      "downloadTaskWithResumeData:completionHandler:");
  cls.addMethod<&NSURLSession::uploadTaskFromDataImpl>("uploadTaskWithRequest:fromData:");
  cls.addMethod<&NSURLSession::uploadTaskFromDataCompletionImpl>(
      "uploadTaskWithRequest:fromData:completionHandler:");
  cls.addMethod<&NSURLSession::uploadTaskFromFileImpl>("uploadTaskWithRequest:fromFile:");
  cls.addMethod<&NSURLSession::uploadTaskFromFileCompletionImpl>(
      "uploadTaskWithRequest:fromFile:completionHandler:");
  cls.addMethod<&NSURLSession::uploadTaskWithStreamedRequestImpl>("uploadTaskWithStreamedRequest:");
  cls.addMethod<&NSURLSession::streamTaskWithHostNameImpl>("streamTaskWithHostName:port:");
  cls.addMethod<&NSURLSession::streamTaskWithNetServiceImpl>("streamTaskWithNetService:");
}

// The configuration is copied, so what the caller changes in it afterwards does not reach this
// session. A null configuration means the default one, and a null queue gives the session a queue
// of its own, so there is always somewhere to run delegate work.
NSURLSession::NSURLSession(std::shared_ptr<NSURLSessionConfiguration> configuration,
                           std::shared_ptr<NSURLSessionDelegate> delegate,
                           std::shared_ptr<DispatchQueue> delegateQueue)
    : configuration_(configuration ? configuration->copy()
                                   : NSURLSessionConfiguration::defaultSessionConfiguration()),
      delegateQueue_(delegateQueue ? std::move(delegateQueue)
                                   : DispatchQueue::create("phone.network.session-delegate")),
      delegate_(std::move(delegate)) {}

NSURLSession::~NSURLSession() = default;

// The session made on the first call is returned by every later one. It has no delegate, and the
// invalidation methods below compare against it to leave it alone.
std::shared_ptr<NSURLSession> NSURLSession::sharedSession() {
  // Never destroyed: the network thread may still finish its tasks while the process exits.
  static const auto* session = new std::shared_ptr<NSURLSession>(
      sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration()));
  return *session;
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(
    const std::shared_ptr<NSURLSessionConfiguration>& configuration) {
  return sessionWithConfiguration(configuration, nullptr, nullptr);
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(
    const std::shared_ptr<NSURLSessionConfiguration>& configuration,
    std::shared_ptr<NSURLSessionDelegate> delegate, std::shared_ptr<DispatchQueue> delegateQueue) {
  return std::make_shared<NSURLSession>(configuration, std::move(delegate), std::move(delegateQueue));
}

// Without an operation queue this is the same as the plain maker with a null dispatch queue.
std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfigurationAndOperationQueue(
    const std::shared_ptr<NSURLSessionConfiguration>& configuration,
    std::shared_ptr<NSURLSessionDelegate> delegate, std::shared_ptr<OperationQueue> delegateQueue) {
  if (!delegateQueue)
    return sessionWithConfiguration(configuration, std::move(delegate), std::shared_ptr<DispatchQueue>());
  auto session =
      std::make_shared<NSURLSession>(configuration, std::move(delegate), std::shared_ptr<DispatchQueue>());
  // The constructor has just made a dispatch queue for the null argument. It is dropped here so
  // that exactly one of the two queues is set. Both fields are written without the lock, which
  // works because nobody else has the session yet.
  session->delegateQueue_.reset();
  session->delegateOperationQueue_ = std::move(delegateQueue);
  return session;
}

// The operation queue is tried first, because a session that has one has no dispatch queue to fall
// back on.
void NSURLSession::performOnDelegateQueue(std::function<void()> work) const {
  if (delegateOperationQueue_) {
    delegateOperationQueue_->addOperation(std::move(work));
  } else {
    delegateQueue_->async(std::move(work));
  }
}

std::shared_ptr<DispatchQueue> NSURLSession::mainQueue() {
  // The main queue is not owned by this pointer, so the deleter does nothing; an ordinary one
  // would try to delete the queue when the last reference goes.
  static const std::shared_ptr<DispatchQueue> queue(&DispatchQueue::main(), [](DispatchQueue*) {});
  return queue;
}

// Hands out a shared reference taken under the lock, so the delegate stays alive for the caller
// even if the session drops it a moment later. It is null once invalidation has completed.
std::shared_ptr<NSURLSessionDelegate> NSURLSession::delegate() const {
  std::lock_guard lock(m_);
  return delegate_;
}

bool NSURLSession::isInvalidated() const {
  std::lock_guard lock(m_);
  return invalidated_;
}

// Looks only at the identifier, which is unique within one session, so ask only about tasks that
// this session made.
bool NSURLSession::isRunning(const NSURLSessionTask& task) const {
  std::lock_guard lock(m_);
  return running_.count(task.taskIdentifier()) > 0;
}

NSURLSession::RequestRef NSURLSession::requestFor(const std::string& url) const {
  return NSURLRequest::requestWithURL(url);
}

// The common start of every task maker: creates the task, numbers it and attaches it to this
// session. A null request becomes one with an empty address, so the task always has a request. The
// task is not in the running map yet; taskDidStart puts it there.
template <class T>
std::shared_ptr<T> NSURLSession::makeTask(RequestRef request) {
  auto task = std::make_shared<T>();
  std::uint64_t id;
  {
    // The lock covers just the counter, so makers on several threads get different identifiers and
    // attach runs without the lock held.
    std::lock_guard lock(m_);
    id = nextIdentifier_++;
  }
  // The task keeps its own snapshot of the request.
  task->attach(std::static_pointer_cast<NSURLSession>(shared_from_this()), id,
               request ? request->copy() : NSURLRequest::requestWithURL(""));
  return task;
}

void NSURLSession::taskDidStart(const std::shared_ptr<NSURLSessionTask>& task) {
  std::lock_guard lock(m_);
  // The map owns a reference, so a running task lives on even when the caller has dropped it,
  // until taskDidFinish erases the entry.
  running_[task->taskIdentifier()] = task;
}

// Removes the task and, if invalidation was waiting for it, completes the invalidation. With two
// tasks running, the first to finish leaves the map non-empty and returns early; the second
// empties it and triggers the delegate's last call.
void NSURLSession::taskDidFinish(NSURLSessionTask& task) {
  std::shared_ptr<NSURLSessionDelegate> dropped;
  {
    std::lock_guard lock(m_);
    running_.erase(task.taskIdentifier());
    if (!(invalidateWhenIdle_ && running_.empty())) return;
    // Clearing the flag and moving the delegate out under the same lock makes the last call happen
    // once. The call itself comes after the lock is released, so the delegate may use methods of
    // the session that take it.
    invalidateWhenIdle_ = false;
    dropped = std::move(delegate_);
  }
  // Runs on the delegate queue already: the last word to the delegate.
  if (dropped) dropped->didBecomeInvalidWithError(*this, nullptr);
}

// Marks the session invalidated at once, but keeps the delegate while tasks are running, since
// they may still need it. A second call changes nothing.
void NSURLSession::finishTasksAndInvalidate() {
  if (this == sharedSession().get()) return;  // the shared session cannot be invalidated
  std::shared_ptr<NSURLSessionDelegate> dropped;
  {
    std::lock_guard lock(m_);
    if (invalidated_) return;
    invalidated_ = true;
    if (!running_.empty()) {
      // taskDidFinish sees this flag when the last running task ends and tells the delegate then.
      invalidateWhenIdle_ = true;
      return;
    }
    dropped = std::move(delegate_);
  }
  if (dropped) {
    // The queued work runs later, so it holds references to both the session and the delegate; the
    // session's own reference to the delegate is already gone.
    auto self = std::static_pointer_cast<NSURLSession>(shared_from_this());
    performOnDelegateQueue([self, dropped] { dropped->didBecomeInvalidWithError(*self, nullptr); });
  }
}

// Also works after finishTasksAndInvalidate: the inner call then returns early, but the tasks
// still running are cancelled all the same.
void NSURLSession::invalidateAndCancel() {
  if (this == sharedSession().get()) return;
  std::vector<std::shared_ptr<NSURLSessionTask>> tasks;
  {
    std::lock_guard lock(m_);
    // The tasks are copied out because cancelling may change the running map, and because cancel
    // must not be called with the lock held if it leads back into this session.
    for (auto& [id, t] : running_) tasks.push_back(t);
  }
  // Invalidating comes before cancelling, so whatever the cancellations set off already finds the
  // session invalidated.
  finishTasksAndInvalidate();
  for (auto& t : tasks) t->cancel();
}

// Public task makers: through the run time, so a replacement sees every call.

NSURLSession::DataTaskRef NSURLSession::dataTaskWithURL(const std::string& url) {
  // Built on the first call and reused afterwards. The same pattern holds for all the makers
  // below: the selector must be one registered in registerMethods.
  static const Message<DataTaskWithURLSig> msg("dataTaskWithURL:");
  return msg(this, url);
}
NSURLSession::DataTaskRef NSURLSession::dataTaskWithURL(const std::string& url,
                                                        DataCompletion completionHandler) {
  static const Message<DataTaskWithURLCompletionSig> msg("dataTaskWithURL:completionHandler:");
  // The handler is handed over by move, as it is a by-value parameter that is not needed here
  // again.
  return msg(this, url, std::move(completionHandler));
}
NSURLSession::DataTaskRef NSURLSession::dataTaskWithRequest(const RequestRef& request) {
  static const Message<DataTaskWithRequestSig> msg("dataTaskWithRequest:");
  return msg(this, request);
}
NSURLSession::DataTaskRef NSURLSession::dataTaskWithRequest(const RequestRef& request,
                                                            DataCompletion completionHandler) {
  // The version with a handler has a selector of its own, so replacing "dataTaskWithRequest:"
  // alone does not affect calls that come through here.
  static const Message<DataTaskWithRequestCompletionSig> msg("dataTaskWithRequest:completionHandler:");
  return msg(this, request, std::move(completionHandler));
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithURL(const std::string& url) {
  static const Message<DownloadTaskWithURLSig> msg("downloadTaskWithURL:");
  return msg(this, url);
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithURL(const std::string& url,
                                                                DownloadCompletion completionHandler) {
  static const Message<DownloadTaskWithURLCompletionSig> msg("downloadTaskWithURL:completionHandler:");
  return msg(this, url, std::move(completionHandler));
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithRequest(const RequestRef& request) {
  static const Message<DownloadTaskWithRequestSig> msg("downloadTaskWithRequest:");
  return msg(this, request);
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithRequest(const RequestRef& request,
                                                                    DownloadCompletion completionHandler) {
  static const Message<DownloadTaskWithRequestCompletionSig> msg(
      "downloadTaskWithRequest:completionHandler:");
  return msg(this, request, std::move(completionHandler));
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithResumeData(const Data& resumeData) {
  static const Message<DownloadTaskWithResumeDataSig> msg("downloadTaskWithResumeData:");
  return msg(this, resumeData);
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithResumeData(const Data& resumeData,
                                                                       DownloadCompletion completionHandler) {
  static const Message<DownloadTaskWithResumeDataCompletionSig> msg(
      "downloadTaskWithResumeData:completionHandler:");
  return msg(this, resumeData, std::move(completionHandler));
}
// The overloads are told apart by the type of the second argument: Data is the body itself, a
// string names the file that holds it.
NSURLSession::UploadTaskRef NSURLSession::uploadTaskWithRequest(const RequestRef& request,
                                                                const Data& fromData) {
  static const Message<UploadTaskFromDataSig> msg("uploadTaskWithRequest:fromData:");
  return msg(this, request, fromData);
}
NSURLSession::UploadTaskRef NSURLSession::uploadTaskWithRequest(const RequestRef& request,
                                                                const Data& fromData,
                                                                DataCompletion completionHandler) {
  static const Message<UploadTaskFromDataCompletionSig> msg(
      "uploadTaskWithRequest:fromData:completionHandler:");
  return msg(this, request, fromData, std::move(completionHandler));
}
NSURLSession::UploadTaskRef NSURLSession::uploadTaskWithRequest(const RequestRef& request,
                                                                const std::string& fromFile) {
  static const Message<UploadTaskFromFileSig> msg("uploadTaskWithRequest:fromFile:");
  return msg(this, request, fromFile);
}
NSURLSession::UploadTaskRef NSURLSession::uploadTaskWithRequest(const RequestRef& request,
                                                                const std::string& fromFile,
                                                                DataCompletion completionHandler) {
  static const Message<UploadTaskFromFileCompletionSig> msg(
      "uploadTaskWithRequest:fromFile:completionHandler:");
  return msg(this, request, fromFile, std::move(completionHandler));
}
NSURLSession::UploadTaskRef NSURLSession::uploadTaskWithStreamedRequest(const RequestRef& request) {
  static const Message<UploadTaskWithStreamedRequestSig> msg("uploadTaskWithStreamedRequest:");
  return msg(this, request);
}
NSURLSession::StreamTaskRef NSURLSession::streamTaskWithHostName(const std::string& hostName,
                                                                 std::int64_t port) {
  static const Message<StreamTaskWithHostNameSig> msg("streamTaskWithHostName:port:");
  return msg(this, hostName, port);
}
NSURLSession::StreamTaskRef NSURLSession::streamTaskWithNetService(
    const std::shared_ptr<NSNetService>& service) {
  static const Message<StreamTaskWithNetServiceSig> msg("streamTaskWithNetService:");
  return msg(this, service);
}

// The implementations behind the selectors.

NSURLSession::DataTaskRef NSURLSession::dataTaskWithURLImpl(const std::string& url) {
  // Calls the next implementation directly and not by message, so one public call sends one
  // message. A replacement of "dataTaskWithRequest:completionHandler:" therefore does not see
  // tasks made by address.
  return dataTaskWithRequestCompletionImpl(requestFor(url), nullptr);
}
NSURLSession::DataTaskRef NSURLSession::dataTaskWithURLCompletionImpl(const std::string& url,
                                                                      DataCompletion completion) {
  return dataTaskWithRequestCompletionImpl(requestFor(url), std::move(completion));
}
NSURLSession::DataTaskRef NSURLSession::dataTaskWithRequestImpl(const RequestRef& request) {
  return dataTaskWithRequestCompletionImpl(request, nullptr);
}
// All four data task selectors end here. Those without a handler pass null, which is given to
// setCompletion like any other value.
NSURLSession::DataTaskRef NSURLSession::dataTaskWithRequestCompletionImpl(const RequestRef& request,
                                                                          DataCompletion completion) {
  auto task = makeTask<NSURLSessionDataTask>(request);
  task->setCompletion(std::move(completion));
  return task;
}

NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithURLImpl(const std::string& url) {
  return downloadTaskWithRequestCompletionImpl(requestFor(url), nullptr);
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithURLCompletionImpl(const std::string& url,
                                                                              DownloadCompletion completion) {
  return downloadTaskWithRequestCompletionImpl(requestFor(url), std::move(completion));
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithRequestImpl(const RequestRef& request) {
  return downloadTaskWithRequestCompletionImpl(request, nullptr);
}
// The counterpart for downloads: the makers by address and by request end here, while resume data
// has its own path below.
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithRequestCompletionImpl(
    const RequestRef& request, DownloadCompletion completion) {
  auto task = makeTask<NSURLSessionDownloadTask>(request);
  task->setCompletion(std::move(completion));
  return task;
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithResumeDataImpl(const Data& resumeData) {
  return downloadTaskWithResumeDataCompletionImpl(resumeData, nullptr);
}
NSURLSession::DownloadTaskRef NSURLSession::downloadTaskWithResumeDataCompletionImpl(
    const Data& resumeData, DownloadCompletion completion) {
  // Only the address is taken from the resume data. When none can be read, the task is still made,
  // with an empty address, so that the caller gets a task and not null.
  auto url = NSURLSessionDownloadTask::addressFromResumeData(resumeData);
  auto task = makeTask<NSURLSessionDownloadTask>(requestFor(url.value_or("")));
  // The failure is stored on the task itself, since this method has no other way to return an
  // error.
  if (!url) task->startError_ = NSError::urlError(NSURLErrorCannotResumeDownload);
  task->setCompletion(std::move(completion));
  return task;
}

NSURLSession::UploadTaskRef NSURLSession::uploadTaskFromDataImpl(const RequestRef& request,
                                                                 const Data& data) {
  return uploadTaskFromDataCompletionImpl(request, data, nullptr);
}
// The data is kept on the task, apart from the request, whose own body is left as it was.
NSURLSession::UploadTaskRef NSURLSession::uploadTaskFromDataCompletionImpl(const RequestRef& request,
                                                                           const Data& data,
                                                                           DataCompletion completion) {
  auto task = makeTask<NSURLSessionUploadTask>(request);
  task->bodyData_ = data;
  // The size is known before anything is sent, so the expected count can be set now. The file and
  // streamed makers below leave it alone.
  task->bytesExpectedToSend_.store(static_cast<std::int64_t>(data.size()));
  task->setCompletion(std::move(completion));
  return task;
}
NSURLSession::UploadTaskRef NSURLSession::uploadTaskFromFileImpl(const RequestRef& request,
                                                                 const std::string& file) {
  return uploadTaskFromFileCompletionImpl(request, file, nullptr);
}
NSURLSession::UploadTaskRef NSURLSession::uploadTaskFromFileCompletionImpl(const RequestRef& request,
                                                                           const std::string& file,
                                                                           DataCompletion completion) {
  auto task = makeTask<NSURLSessionUploadTask>(request);
  // Callers may give a file address or a plain path; the task stores a plain path either way. The
  // file is not opened or checked here.
  task->bodyFile_ = pathOfFileAddress(file);
  if (task->bodyFile_.empty()) task->bodyFile_ = "/nonexistent";  // no file is a missing file
  task->setCompletion(std::move(completion));
  return task;
}
// Sets neither data nor a file on the task, which is what sets it apart from the other two kinds
// of upload.
NSURLSession::UploadTaskRef NSURLSession::uploadTaskWithStreamedRequestImpl(const RequestRef& request) {
  auto task = makeTask<NSURLSessionUploadTask>(request);
  task->setCompletion(nullptr);
  return task;
}

NSURLSession::StreamTaskRef NSURLSession::streamTaskWithHostNameImpl(const std::string& hostName,
                                                                     std::int64_t port) {
  bool ipv6 = hostName.find(':') != std::string::npos;
  auto task = makeTask<NSURLSessionStreamTask>(
      requestFor("tcp://" + (ipv6 ? "[" + hostName + "]" : hostName) + ":" + std::to_string(port)));
  // The host is stored without the brackets, as they belong only to the address text.
  task->host_ = hostName;
  task->port_ = port;
  return task;
}
NSURLSession::StreamTaskRef NSURLSession::streamTaskWithNetServiceImpl(
    const std::shared_ptr<NSNetService>& service) {
  // A resolved service is treated just like a host name and port. A null service or one without a
  // host name goes on to the error below.
  if (service && !service->hostName().empty())
    return streamTaskWithHostNameImpl(service->hostName(), service->port());
  auto task = makeTask<NSURLSessionStreamTask>(requestFor(""));
  // As with unusable resume data, the caller still gets a task, and the error travels on it. There
  // is no address to name, so the failing address stays empty and the reason goes into the debug
  // text.
  task->startError_ = NSError::urlError(NSURLErrorCannotFindHost, "", "the service is not resolved");
  return task;
}

}  // namespace phone
