/*
 * Takes a task from resume to its single completion. The first resume builds a plan, registers the
 * task with its session and starts a transfer on the shared worker, whose events come back through
 * a client object. Success, failure, time-out and cancelling all end in finishWithError, which
 * queues the final state change and the delivery of the result on the delegate queue. Subclasses
 * adjust the plan, the handling of incoming data and the delivery. lifecycle_ keeps resume,
 * suspend and cancel from overlapping, while m_ guards fields such as the response and the error.
 */
#include "platform/network/NSURLSessionTask.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/network/NSURLSession.h"
#include "platform/network/SCNetworkReachability.h"
#include "platform/network/TransferWorker.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Message.h"

namespace phone {

// Carries the worker's events to the task; holds the task while its transfer runs.
class TaskTransferClient : public network::TransferClient {
 public:
  explicit TaskTransferClient(std::shared_ptr<NSURLSessionTask> task) : task_(std::move(task)) {}

  void transferDidReceiveResponse(network::TransferResponse r) override {
    Dictionary headers;
    for (auto& [name, value] : r.headers) headers.set(name, value);
    task_->didReceiveResponse(std::make_shared<NSHTTPURLResponse>(r.url, r.statusCode, std::move(headers)));
  }
  void transferDidReceiveData(const std::uint8_t* data, std::size_t size) override {
    task_->didReceiveData(data, size);
  }
  void transferDidSendBodyData(std::int64_t sent, std::int64_t expected) override {
    task_->bytesSent_.store(sent, std::memory_order_relaxed);
    // An expected size of 0 or less is not stored, so the size taken from the request's body in
    // attach() survives.
    if (expected > 0) task_->bytesExpectedToSend_.store(expected, std::memory_order_relaxed);
    auto delegate = task_->delegate();
    // A task with a completion handler reports no progress to the delegate, though its byte
    // counters are still updated.
    if (!delegate || task_->hasCompletionHandler()) return;
    auto task = task_;
    task->session()->performOnDelegateQueue([task, delegate, sent, expected] {
      delegate->didSendBodyData(*task->session(), *task, sent, expected);
    });
  }
  void transferDidConnect() override { task_->didConnect(); }
  void transferDidComplete(std::shared_ptr<NSError> error) override {
    // Moving the reference out ends the client's hold on the task, while the local one keeps the
    // task alive through finishWithError. Completion must be the last event, because the other
    // callbacks use task_ unchecked.
    auto task = std::move(task_);
    task->finishWithError(std::move(error));
  }

 private:
  std::shared_ptr<NSURLSessionTask> task_;
};

void NSURLSessionTask::registerMethods(Class& cls) {
  cls.addProperty("state", [](const Object& o) {
    return Value(static_cast<std::int64_t>(static_cast<const NSURLSessionTask&>(o).state()));
  });
  // The public resume, suspend and cancel send these selectors, so a replaced implementation also
  // takes effect for C++ callers.
  cls.addMethod<&NSURLSessionTask::resumeImpl>("resume");
  cls.addMethod<&NSURLSessionTask::suspendImpl>("suspend");
  cls.addMethod<&NSURLSessionTask::cancelImpl>("cancel");
}

NSURLSessionTask::NSURLSessionTask() = default;
NSURLSessionTask::~NSURLSessionTask() = default;

void NSURLSessionTask::attach(std::shared_ptr<NSURLSession> session, std::uint64_t identifier,
                              std::shared_ptr<NSURLRequest> request) {
  // The task shares ownership of its session, so the session outlives queued work that reaches it
  // through the task.
  session_ = std::move(session);
  identifier_ = identifier;
  originalRequest_ = request;
  currentRequest_ = request;
  const auto& config = *session_->configuration_;
  // The request's time-out wins only if it was set explicitly; otherwise, or with no request, the
  // session's value holds. With a session value of 60, an explicit 10 gives 10.
  requestTimeout_ = request && request->hasExplicitTimeout() ? request->timeoutInterval()
                                                             : config.timeoutIntervalForRequest();
  resourceTimeout_ = config.timeoutIntervalForResource();
  if (request && request->HTTPBody())
    bytesExpectedToSend_.store(static_cast<std::int64_t>(request->HTTPBody()->size()),
                               std::memory_order_relaxed);
}

std::shared_ptr<NSURLRequest> NSURLSessionTask::currentRequest() const {
  std::lock_guard lock(m_);
  return currentRequest_;
}

std::shared_ptr<NSURLResponse> NSURLSessionTask::response() const {
  std::lock_guard lock(m_);
  return response_;
}

std::shared_ptr<NSError> NSURLSessionTask::error() const {
  std::lock_guard lock(m_);
  return error_;
}

std::string NSURLSessionTask::taskDescription() const {
  std::lock_guard lock(m_);
  return description_;
}

void NSURLSessionTask::setTaskDescription(std::string text) {
  std::lock_guard lock(m_);
  description_ = std::move(text);
}

std::shared_ptr<NSURLSessionDelegate> NSURLSessionTask::delegate() const {
  return session_ ? session_->delegate() : nullptr;
}

void NSURLSessionTask::resume() {
  static const Message<void()> msg("resume");
  msg(this);
}

void NSURLSessionTask::suspend() {
  static const Message<void()> msg("suspend");
  msg(this);
}

void NSURLSessionTask::cancel() {
  static const Message<void()> msg("cancel");
  msg(this);
}

void NSURLSessionTask::setState(NSURLSessionTaskState state) {
  // Setting the same state again sends no change notifications to observers.
  if (state_.load(std::memory_order_acquire) == state) return;
  // The store has to sit between the two calls, so that observers are told before and after the
  // value changes.
  willChangeValueForKey(*this, "state");
  state_.store(state, std::memory_order_release);
  didChangeValueForKey(*this, "state");
}

bool NSURLSessionTask::buildTransfer(network::TransferPlan& plan, std::shared_ptr<NSError>& error) {
  const auto& request = *originalRequest_;
  const auto& config = *session_->configuration_;
  // An invalidated session refuses a task unless it already counts that task as running.
  if (session_->isInvalidated() && !session_->isRunning(*this)) {
    error = NSError::urlError(NSURLErrorCancelled, request.URL(), "the session was invalidated");
    return false;
  }
  plan.url = request.URL();
  plan.method = request.HTTPMethod();
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    if (name.isString() && value.isString()) plan.headers.emplace_back(name.string(), value.string());
  }
  for (const auto& [name, value] : config.HTTPAdditionalHeaders()) {
    // The request's own header wins: if both set Accept, only the request's value is sent. Entries
    // that are not strings are skipped.
    if (!name.isString() || !value.isString() || request.valueForHTTPHeaderField(name.string())) continue;
    plan.headers.emplace_back(name.string(), value.string());
  }
  plan.body = request.HTTPBody();
  plan.caFile = config.effectiveTLSTrustedCertificatesFile();
  bool safe = config.HTTPRedirectPolicy() == NSURLSessionConfiguration::RedirectPolicy::FollowSafe;
  plan.refuseDowngradeRedirects = safe;
  plan.refuseCrossHostRedirectsWithBody = safe;
  plan.maxResponseBytes = config.HTTPMaximumResponseBodyBytes();
  plan.userAgent = "phone-network/1.0";
  // Both the session and the request must allow cellular. If either forbids it, the task fails
  // only when the connection is cellular at this moment; on other networks it goes ahead.
  bool cellularAllowed = config.allowsCellularAccess() && request.allowsCellularAccess();
  if (!cellularAllowed && SCNetworkReachability::internetConnectionIsCellular()) {
    error = NSError::urlError(NSURLErrorNotConnectedToInternet, plan.url, "cellular access is not allowed");
    return false;
  }
  return true;
}

void NSURLSessionTask::resumeImpl() {
  // Held over the state check and the worker call together, so a concurrent suspend or cancel
  // cannot slip in between them.
  std::lock_guard lifecycle(lifecycle_);
  if (state() != NSURLSessionTaskStateSuspended || finished_.load()) return;
  setState(NSURLSessionTaskStateRunning);
  // Only the first resume starts a transfer; a later one, after a suspend, finds the flag set and
  // just unpauses the existing transfer.
  if (started_.exchange(true)) {
    network::TransferWorker::shared().setPaused(transferId_.load(), false);
    return;
  }
  startMediaTime_ = Clock::shared().mediaTime();
  auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
  network::TransferPlan plan;
  std::shared_ptr<NSError> refused;
  if (!buildTransfer(plan, refused)) {
    // A refused plan still completes the usual way, through the delegate queue, so the caller
    // learns of it from the handler or delegate and not from resume().
    finishWithError(
        refused ? refused
                : NSError::urlError(NSURLErrorUnknown, originalRequest_ ? originalRequest_->URL() : ""));
    return;
  }
  // Must come before the worker starts: a transfer may end at once, and the session has to know
  // the task before it is told that the task finished.
  session_->taskDidStart(self);
  auto client = std::make_shared<TaskTransferClient>(self);
  // Starts the idle time at the moment of resume; without it the first check would measure from
  // whatever value the client began with.
  client->lastActivity.store(startMediaTime_);
  client_ = client;
  transferId_.store(network::TransferWorker::shared().start(std::move(plan), client));
  // The first check falls due at the shorter limit: with the defaults of 60 seconds and 7 days,
  // after 60 seconds.
  scheduleTimeoutCheck(std::min(requestTimeout_, resourceTimeout_));
}

void NSURLSessionTask::suspendImpl() {
  std::lock_guard lifecycle(lifecycle_);
  if (state() != NSURLSessionTaskStateRunning || finished_.load()) return;
  setState(NSURLSessionTaskStateSuspended);
  if (started_.load()) network::TransferWorker::shared().setPaused(transferId_.load(), true);
}

void NSURLSessionTask::cancelImpl() {
  std::lock_guard lifecycle(lifecycle_);
  NSURLSessionTaskState s = state();
  if (s == NSURLSessionTaskStateCanceling || s == NSURLSessionTaskStateCompleted || finished_.load()) return;
  setState(NSURLSessionTaskStateCanceling);
  if (started_.load() && transferId_.load()) {
    // The worker reports the abort back through transferDidComplete, so the task stays in
    // Canceling until then. A task without a transfer has no one to report for it and finishes
    // itself in the other branch.
    network::TransferWorker::shared().abort(transferId_.load(), NSURLErrorCancelled);
  } else {
    finishWithError(NSError::urlError(NSURLErrorCancelled, originalRequest_ ? originalRequest_->URL() : ""));
  }
}

void NSURLSessionTask::scheduleTimeoutCheck(double delay) {
  // A weak reference, so a pending check does not keep a finished task alive for up to the whole
  // time-out.
  std::weak_ptr<NSURLSessionTask> weak = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
  // The floor of a millisecond keeps a zero or negative remainder from being passed on as the
  // delay.
  DispatchQueue::global().after(std::max(delay, 0.001), [weak] {
    if (auto task = weak.lock()) task->checkTimeout();
  });
}

void NSURLSessionTask::checkTimeout() {
  if (finished_.load() || !timeoutApplies()) return;
  NSURLSessionTaskState s = state();
  if (s == NSURLSessionTaskStateCanceling || s == NSURLSessionTaskStateCompleted) return;
  if (s == NSURLSessionTaskStateSuspended) {  // a suspended task's clock stands still
    scheduleTimeoutCheck(requestTimeout_);
    return;
  }
  auto client = client_.lock();
  if (!client) return;
  double now = Clock::shared().mediaTime();
  // Idle time restarts with activity, whereas life counts from the first resume whatever arrives,
  // so a slow but steady transfer can still reach the resource limit.
  double idle = now - client->lastActivity.load();
  double life = now - startMediaTime_;
  // The small tolerance absorbs rounding: an idle time of 59.9999999999 counts as 60 instead of
  // causing another tiny wait.
  if (idle >= requestTimeout_ - 1e-9 || life >= resourceTimeout_ - 1e-9) {
    // Holds the work open until the task's completion is queued, so a drained clock sees it through.
    network::TransferWorker::shared().abort(transferId_.load(), NSURLErrorTimedOut,
                                            std::make_shared<PendingWork>());
    return;
  }
  // Sleeps just until the nearer limit could be reached. If the last activity was 15 seconds ago
  // and the limit is 60, the next check comes in 45 seconds, unless the resource limit is nearer.
  scheduleTimeoutCheck(std::min(requestTimeout_ - idle, resourceTimeout_ - life));
}

void NSURLSessionTask::didReceiveResponse(const std::shared_ptr<NSURLResponse>& response) {
  std::lock_guard lock(m_);
  response_ = response;
  // After a redirect the answer's address differs from the one requested. currentRequest_ is then
  // replaced by a changed copy, while originalRequest_ keeps the first address.
  if (currentRequest_ && response && currentRequest_->URL() != response->URL()) {
    auto updated = currentRequest_->mutableCopy();
    updated->setURL(response->URL());
    currentRequest_ = updated->copy();
  }
}

void NSURLSessionTask::didReceiveData(const std::uint8_t*, std::size_t size) {
  bytesReceived_.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

void NSURLSessionTask::finishWithError(std::shared_ptr<NSError> error) {
  // The first caller wins. If a cancel and a failure arrive together, one error is kept and one
  // completion is delivered.
  if (finished_.exchange(true)) return;
  {
    std::lock_guard lock(m_);
    if (error) error_ = std::move(error);
  }
  auto self = std::static_pointer_cast<NSURLSessionTask>(shared_from_this());
  // The order matters: handlers must already see the Completed state, and the session is told last
  // because delivery still looks up the delegate through it. taskDidFinish also gets tasks whose
  // plan was refused, which were never passed to taskDidStart.
  session_->performOnDelegateQueue([self] {
    self->setState(NSURLSessionTaskStateCompleted);
    self->deliverCompletion();
    self->session_->taskDidFinish(*self);
  });
}

// Data tasks.

void NSURLSessionDataTask::setCompletion(NSURLSessionDataTaskCompletion completion) {
  // Read before the move empties the argument. The flag is kept apart from completion_ because
  // delivery moves the handler out, and the task must still count as having one.
  hasCompletionHandler_ = static_cast<bool>(completion);
  completion_ = std::move(completion);
}

void NSURLSessionDataTask::didReceiveResponse(const std::shared_ptr<NSURLResponse>& response) {
  NSURLSessionTask::didReceiveResponse(response);
  auto delegate = this->delegate();
  if (hasCompletionHandler() || !delegate) return;
  auto self = std::static_pointer_cast<NSURLSessionDataTask>(shared_from_this());
  session()->performOnDelegateQueue(
      [self, delegate, response] { delegate->didReceiveResponse(*self->session(), *self, response); });
}

void NSURLSessionDataTask::didReceiveData(const std::uint8_t* data, std::size_t size) {
  NSURLSessionTask::didReceiveData(data, size);
  if (hasCompletionHandler()) {
    // The body grows as the worker delivers data and is taken on the delegate queue, hence its own
    // lock.
    std::lock_guard lock(bodyMutex_);
    body_.insert(body_.end(), data, data + size);
    return;
  }
  auto delegate = this->delegate();
  if (!delegate) return;
  auto self = std::static_pointer_cast<NSURLSessionDataTask>(shared_from_this());
  // The block runs later, when the worker's buffer may be gone, so it needs its own copy of the
  // bytes.
  Data chunk(data, data + size);
  session()->performOnDelegateQueue([self, delegate, chunk = std::move(chunk)] {
    delegate->didReceiveData(*self->session(), *self, chunk);
  });
}

void NSURLSessionDataTask::deliverCompletion() {
  auto err = error();
  if (completion_) {
    std::optional<Data> data;
    // On failure the handler gets no data, even if part of the body arrived. A successful answer
    // without a body gives an empty Data, not nullopt.
    if (!err) {
      std::lock_guard lock(bodyMutex_);
      data = std::move(body_);
    }
    // Moved to a local so that the handler and its captures are released on return; a handler that
    // captured its own task would otherwise keep it alive.
    auto completion = std::move(completion_);
    completion(data, response(), err);
    return;
  }
  if (auto delegate = this->delegate()) delegate->didCompleteWithError(*session(), *this, err);
}

// Upload tasks.

bool NSURLSessionUploadTask::buildTransfer(network::TransferPlan& plan, std::shared_ptr<NSError>& error) {
  if (!NSURLSessionTask::buildTransfer(plan, error)) return false;
  if (plan.method == "GET") plan.method = "POST";  // an upload always carries its body
  // A file takes precedence over data given to the task, and either one replaces the body of the
  // request itself.
  if (!bodyFile_.empty()) {
    plan.body.reset();
    plan.bodyFile = bodyFile_;
    // Checks only that the path exists; a file that exists but cannot be read passes here.
    if (::access(bodyFile_.c_str(), F_OK) != 0) {
      error = NSError::urlError(NSURLErrorFileDoesNotExist, plan.url);
      return false;
    }
  } else if (bodyData_) {
    plan.body = std::move(bodyData_);  // a task starts once: the worker owns the only copy
  }
  return true;
}

// Download tasks.

NSURLSessionDownloadTask::~NSURLSessionDownloadTask() {
  // Covers a task destroyed before delivery. After delivery file_ is empty, so a path that may
  // have been reused since is not removed.
  if (!file_.empty()) ::unlink(file_.c_str());
}

void NSURLSessionDownloadTask::setCompletion(NSURLSessionDownloadTaskCompletion completion) {
  hasCompletionHandler_ = static_cast<bool>(completion);
  completion_ = std::move(completion);
}

namespace {
constexpr char kResumePrefix[] = "phone-download-resume:";
}

std::optional<std::string> NSURLSessionDownloadTask::addressFromResumeData(const Data& data) {
  std::string text(data.begin(), data.end());
  std::string prefix = kResumePrefix;
  // Text that is only the prefix is refused too, so a result always holds at least one character
  // of address.
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return text.substr(prefix.size());
}

Data NSURLSessionDownloadTask::resumeDataForAddress(const std::string& url) {
  // Only the address is recorded, with no offset or partial file, so a download made from this
  // data has no position to continue from.
  std::string text = kResumePrefix + url;
  return Data(text.begin(), text.end());
}

void NSURLSessionDownloadTask::cancelByProducingResumeData(
    std::function<void(const std::optional<Data>& resumeData)> completion) {
  std::optional<Data> data;
  // Taken before cancel(), which can move the task on to Completed. A task already completed
  // yields nullopt.
  if (originalRequest() && state() != NSURLSessionTaskStateCompleted)
    data = resumeDataForAddress(originalRequest()->URL());
  cancel();
  if (completion) session()->performOnDelegateQueue([completion, data] { completion(data); });
}

bool NSURLSessionDownloadTask::buildTransfer(network::TransferPlan& plan, std::shared_ptr<NSError>& error) {
  if (startError_) {
    error = startError_;
    return false;
  }
  if (!NSURLSessionTask::buildTransfer(plan, error)) return false;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/phone-download-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // Creates the file and writes its unique name over the X's, hence the writable, null-terminated
  // buffer. The descriptor is closed at once because the plan carries only the path.
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    error = NSError::urlError(NSURLErrorCannotCreateFile, plan.url);
    return false;
  }
  ::close(fd);
  file_ = path.data();
  plan.downloadFile = file_;
  return true;
}

void NSURLSessionDownloadTask::deliverCompletion() {
  auto err = error();
  if (completion_) {
    auto completion = std::move(completion_);
    // The handler gets a path only on success.
    completion(err || file_.empty() ? std::nullopt : std::optional<std::string>(file_), response(), err);
  } else if (auto delegate = this->delegate()) {
    // The file is announced before completion, and a failed download skips straight to the error.
    if (!err && !file_.empty()) delegate->didFinishDownloadingToURL(*session(), *this, file_);
    delegate->didCompleteWithError(*session(), *this, err);
  }
  // Runs once the handler or delegate has returned, so a receiver must move or read the file
  // before returning. If it was moved, the unlink finds nothing and its result is ignored.
  if (!file_.empty()) {
    ::unlink(file_.c_str());
    file_.clear();
  }
}

}  // namespace phone
