/*
 * Runs capture tests against real transfers and records both ends of a call. A task request on the
 * session enters the capture hook, then the probe beneath it, then the earlier implementation; the
 * probe notes the call in the process-wide ProbeLog, while the event arrives later in the test's
 * LockedSink. Hooks and probes go in once per process and the server starts once per suite, but
 * the sink, filters, recording check and session are set anew for each test. Tests call finish()
 * before reading final results, because delivery runs on other threads.
 */
#pragma once

// Fixture of the network capture tests: the session test doubles with a sink that may be called from the
// observer queue, the capture hooks in place behind counting probes, and a loopback HTTPS server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network/NSURLSession.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Selector.h"
#include "src/events/VTURLSessionTasksObserver.h"
#include "src/events/network/VTModelNetworkRequestEvent.h"
#include "tests/support/ReferenceServer.h"
#include "tests/support/SessionTestSupport.h"

namespace vistrel::testing {

// The recording sink, safe to call from any thread.
class LockedSink : public RecordingSink {
 public:
  // The lists are inherited and public to the tests, so one that reads recorded or analytics
  // without the mutex must first let all work finish.
  void trackEvent(const VTModelEventRef& e) override {
    std::lock_guard lock(mutex);
    recorded.push_back(e);
  }
  void trackAnalyticsEvent(const VTModelEventRef& e) override {
    std::lock_guard lock(mutex);
    analytics.push_back(e);
  }
  // Returns a copy made under the lock, so a test can poll it while transfers still run.
  std::vector<std::shared_ptr<VTModelNetworkRequestEvent>> networkEvents() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<VTModelNetworkRequestEvent>> out;
    for (auto& e : recorded)
      if (auto n = std::dynamic_pointer_cast<VTModelNetworkRequestEvent>(e)) out.push_back(n);
    return out;
  }
  std::mutex mutex;
};

// What the implementation below the capture hooks saw: calls per selector and the last task it returned.
struct ProbeLog {
  std::mutex mutex;
  // Totals grow for the life of the process, so a test compares a count with the one it took
  // before its call.
  std::map<std::string, int> calls;
  std::map<std::string, std::shared_ptr<phone::Object>> lastResult;
  std::map<std::string, std::string> lastText;

  static ProbeLog& shared() {
    // Allocated and not deleted, so a thread still making calls during static destruction finds a
    // live log.
    static ProbeLog* log = new ProbeLog();
    return *log;
  }
  int count(const std::string& sel) {
    std::lock_guard lock(mutex);
    return calls[sel];
  }
  std::shared_ptr<phone::Object> result(const std::string& sel) {
    std::lock_guard lock(mutex);
    return lastResult[sel];
  }
  std::string text(const std::string& sel) {
    std::lock_guard lock(mutex);
    return lastText[sel];
  }
};

// Text of one argument: a string as it is, the address of a request, or empty for a null request
// or another type. The request type is compared exactly, so a pointer to a derived request class
// would give empty text.
template <class T>
std::string probeText(const T& v) {
  if constexpr (std::is_convertible_v<T, std::string>)
    return std::string(v);
  else if constexpr (std::is_same_v<T, std::shared_ptr<phone::NSURLRequest>>)
    return v ? v->URL() : std::string();
  else
    return {};
}

template <class Sig>
void probe(const char* selector) {
  phone::Method* m =
      phone::class_getInstanceMethod(phone::NSURLSession::runtimeClass(), phone::sel_registerName(selector));
  ASSERT_NE(m, nullptr) << selector;
  std::string sel = selector;
  phone::hookMethod<Sig>(m, [sel](const phone::TypedImp<Sig>& previous, phone::Object* self, auto&&... args) {
    // Keeps the first argument that yields text: for dataTaskWithRequest:completionHandler: that
    // is the request's address, and the handler is not looked at. Copies are inspected, since
    // forwarding below may move the arguments away.
    std::string text;
    ((text.empty() ? (void)(text = probeText(std::decay_t<decltype(args)>(args))) : (void)0), ...);
    // Runs before the lock is taken, so the implementation may itself reach a probed selector
    // without blocking on this mutex.
    auto task = previous(self, std::forward<decltype(args)>(args)...);
    auto& log = ProbeLog::shared();
    std::lock_guard lock(log.mutex);
    ++log.calls[sel];
    log.lastResult[sel] = task;
    log.lastText[sel] = text;
    return task;
  });
}

// Probes under the capture hooks, then the capture hooks (twice: the second must change nothing).
inline void installProbesAndCapture() {
  // A hook wraps whatever is in place, so running this for every test would stack probes and count
  // one call two times, then three.
  static std::once_flag once;
  std::call_once(once, [] {
    using S = phone::NSURLSession;
    probe<S::DataTaskWithURLSig>("dataTaskWithURL:");
    probe<S::DataTaskWithURLCompletionSig>("dataTaskWithURL:completionHandler:");
    probe<S::DataTaskWithRequestSig>("dataTaskWithRequest:");
    probe<S::DataTaskWithRequestCompletionSig>("dataTaskWithRequest:completionHandler:");
    probe<S::DownloadTaskWithURLSig>("downloadTaskWithURL:");
    probe<S::DownloadTaskWithURLCompletionSig>("downloadTaskWithURL:completionHandler:");
    probe<S::DownloadTaskWithRequestSig>("downloadTaskWithRequest:");
    probe<S::DownloadTaskWithRequestCompletionSig>("downloadTaskWithRequest:completionHandler:");
    probe<S::DownloadTaskWithResumeDataSig>("downloadTaskWithResumeData:");
    probe<S::DownloadTaskWithResumeDataCompletionSig>("downloadTaskWithResumeData:completionHandler:");
    probe<S::UploadTaskFromDataSig>("uploadTaskWithRequest:fromData:");
    probe<S::UploadTaskFromDataCompletionSig>("uploadTaskWithRequest:fromData:completionHandler:");
    probe<S::UploadTaskFromFileSig>("uploadTaskWithRequest:fromFile:");
    probe<S::UploadTaskFromFileCompletionSig>("uploadTaskWithRequest:fromFile:completionHandler:");
    probe<S::UploadTaskWithStreamedRequestSig>("uploadTaskWithStreamedRequest:");
    probe<S::StreamTaskWithHostNameSig>("streamTaskWithHostName:port:");
    probe<S::StreamTaskWithNetServiceSig>("streamTaskWithNetService:");
    // Must follow the probes: the hook installed last is the outer one, and the probes can then
    // count what it passes down.
    VTURLSessionTasksObserver::installHooks();
    VTURLSessionTasksObserver::installHooks();
  });
}

class NetworkCaptureTest : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new ReferenceServer();
    if (!server_->start()) GTEST_FAIL() << server_->lastError();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    SessionTest::SetUp();
    locked = std::make_shared<LockedSink>();
    sink = locked;
    VTModelEventSink::setShared(locked);
    VTURLSessionTasksObserver::resetFiltersForTesting();
    // The lambda holds this, so TearDown has to remove it before the fixture object goes.
    VTURLSessionTasksObserver::setRecordNetworkCheck([this] { return recordNetwork.load(); });
    installProbesAndCapture();
    auto config = phone::NSURLSessionConfiguration::ephemeralSessionConfiguration();
    config->setTLSTrustedCertificatesFile(server_->caPath().string());
    session = phone::NSURLSession::sessionWithConfiguration(config);
  }

  void TearDown() override {
    // Cancelling still leaves completions to deliver; they are settled while this test's check and
    // sink are in place.
    if (session) session->invalidateAndCancel();
    settle();
    VTURLSessionTasksObserver::setRecordNetworkCheck(nullptr);
    VTURLSessionTasksObserver::resetFiltersForTesting();
    SessionTest::TearDown();
  }

  // Until every transfer, completion and observer step has run.
  void finish() {
    settle();
    // The empty block returns after the observer steps queued ahead of it; settling again covers
    // work those steps may have started.
    VTURLSessionTasksObserver::observerQueue().sync([] {});
    settle();
  }

  static std::string url(const std::string& path) { return server_->baseUrl() + path; }

  static ReferenceServer* server_;
  std::shared_ptr<LockedSink> locked;
  std::shared_ptr<phone::NSURLSession> session;
  std::atomic<bool> recordNetwork{true};
};

inline ReferenceServer* NetworkCaptureTest::server_ = nullptr;

// A loopback TCP listener that accepts into its backlog and never answers: requests to it hang until
// they are cancelled or time out.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // If a step fails, port_ stays 0 and ok() is false, so tests assert ok() before using url().
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  bool ok() const { return port_ != 0; }
  // The path needs its leading slash, since it follows the port directly.
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The value recorded for a header, or "<absent>".
inline std::string headerValue(const std::optional<phone::Array>& headers, const std::string& name) {
  // A masked header gives an empty string, so the marker lets a test tell masked from missing.
  // Names are compared with case.
  if (!headers) return "<absent>";
  for (const auto& h : *headers)
    if (h["name"].description() == name) return h["value"].description();
  return "<absent>";
}

}  // namespace vistrel::testing
