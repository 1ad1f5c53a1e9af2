/*
 * Tests NSURLSession and its tasks end to end against two local TLS servers, whose certificates
 * come from different authorities. A typical test builds a configuration that names the first
 * authority, makes a task with an Outcome's handler, resumes it, waits on the outcome and then
 * checks what the handler stored. The servers are shared by the whole suite and their paths choose
 * the behaviour, such as an echo, a redirect or an answer held back until release(). Clock mode,
 * default certificate file, network flags and method implementations are process-wide, so a test
 * that changes one puts it back.
 */
#include "platform/network/NSURLSession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "TestTlsServer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/SCNetworkReachability.h"
#include "platform/runtime/Runtime.h"

namespace phone {
namespace {

using testing::TestCertificates;
using testing::TestTlsServer;
using namespace std::chrono_literals;

// Gives the characters without a terminating NUL, so body sizes match the string lengths.
Data bytes(const std::string& s) {
  return Data(s.begin(), s.end());
}

std::string text(const std::optional<Data>& d) {
  return d ? std::string(d->begin(), d->end()) : "<none>";
}

// What a completion handler saw, filled on the delegate queue.
struct Outcome : std::enable_shared_from_this<Outcome> {
  std::promise<void> promise;
  // A shared future can be waited on repeatedly and from const methods, unlike a plain one.
  std::shared_future<void> future = promise.get_future().share();
  std::optional<Data> data;
  std::shared_ptr<NSURLResponse> response;
  std::shared_ptr<NSError> error;
  std::string queueLabel;
  // This default and the next are the opposite of what the tests expect, so a handler that never
  // filled them in cannot pass by accident.
  bool onMainThread = true;
  NSURLSessionTaskState stateInHandler = NSURLSessionTaskStateRunning;
  // Set only by tests that check stateInHandler. Weak, because the handler owns the outcome: a
  // strong pointer would close a cycle for as long as the task keeps its handler.
  std::weak_ptr<NSURLSessionTask> task;
  // Lets a run loop condition poll for the end without blocking, which the tests on the virtual
  // clock need.
  std::atomic<bool> finished{false};

  NSURLSession::DataCompletion handler() {
    // Holds the outcome: a handler may still run after a failed test gave up waiting.
    return [this, self = shared_from_this()](const std::optional<Data>& d,
                                             const std::shared_ptr<NSURLResponse>& r,
                                             const std::shared_ptr<NSError>& e) {
      data = d;
      response = r;
      error = e;
      queueLabel = DispatchQueue::currentLabel();
      onMainThread = DispatchQueue::isMainThread();
      // Takes the state while the handler is running, to show that the task counts as completed
      // before its handler is called.
      if (auto t = task.lock()) stateInHandler = t->state();
      finished = true;
      promise.set_value();
    };
  }
  bool wait() const { return future.wait_for(20s) == std::future_status::ready; }
  // Gives -1 when there is no response or when it is not an HTTP one.
  std::int64_t status() const {
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
    return http ? http->statusCode() : -1;
  }
};

// Records the state of the observed task at each notification. The lock is there because
// notifications need not arrive on the test's thread.
class StateWatcher : public Object, public KeyValueObserver {
  VT_RUNTIME_CLASS(StateWatcher, Object)
 public:
  void observeValueForKeyPath(const std::string& keyPath, Object* object, const Dictionary&, void*) override {
    std::lock_guard lock(m);
    EXPECT_EQ(keyPath, "state");
    // Reads the state from the object and not from the change dictionary, so each change must be
    // announced before the next one happens. The cast requires that only session tasks are
    // observed with this class.
    states.push_back(static_cast<NSURLSessionTask*>(object)->state());
  }
  std::vector<std::int64_t> seen() {
    // Returns a copy made under the lock, so the caller can compare it while further notifications
    // arrive.
    std::lock_guard lock(m);
    return states;
  }
  std::mutex m;
  std::vector<std::int64_t> states;
};

class NSURLSessionTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so all tests share the servers and any counts these keep. Tests must
  // therefore compare such counts with a starting value instead of assuming zero.
  static void SetUpTestSuite() {
    trusted_ = new TestCertificates(TestCertificates::make("trusted"));
    other_ = new TestCertificates(TestCertificates::make("other"));
    server_ = new TestTlsServer(*trusted_);
    rogue_ = new TestTlsServer(*other_);
  }
  static void TearDownTestSuite() {
    // The servers were built from the certificates, so they go before those are removed.
    delete server_;
    delete rogue_;
    trusted_->remove();
    other_->remove();
    delete trusted_;
    delete other_;
  }
  void TearDown() override {
    // Requests this test left stalled end with it; the next test's stall anew.
    server_->release();
    rogue_->release();
    // Comes after the releases, so that handlers set off by them run within this test and not
    // during the next one.
    DispatchQueue::drainAll();
  }

  // Gives a configuration that a test may change freely: the cellular test restricts one and still
  // expects session() to be unrestricted.
  static std::shared_ptr<NSURLSessionConfiguration> config() {
    auto c = NSURLSessionConfiguration::defaultSessionConfiguration();
    c->setTLSTrustedCertificatesFile(trusted_->caCert);
    return c;
  }
  // Makes a new session per call. Tests that compare task identifiers must therefore keep one
  // session, as the numbers count within it.
  static std::shared_ptr<NSURLSession> session() { return NSURLSession::sessionWithConfiguration(config()); }

  static TestCertificates* trusted_;
  static TestCertificates* other_;
  static TestTlsServer* server_;
  static TestTlsServer* rogue_;
};

TestCertificates* NSURLSessionTest::trusted_ = nullptr;
TestCertificates* NSURLSessionTest::other_ = nullptr;
TestTlsServer* NSURLSessionTest::server_ = nullptr;
TestTlsServer* NSURLSessionTest::rogue_ = nullptr;

TEST_F(NSURLSessionTest, DataTaskFetchesOverTlsAndAnswersOnTheDelegateQueue) {
  auto s = session();
  auto out = std::make_shared<Outcome>();
  auto task = s->dataTaskWithURL(server_->url("/hello"), out->handler());
  out->task = task;
  // A task is made suspended and does nothing until resume().
  EXPECT_EQ(task->state(), NSURLSessionTaskStateSuspended);
  EXPECT_EQ(task->taskIdentifier(), 1u);
  // Numbers are given when a task is made: this one is never resumed and still takes 2.
  EXPECT_EQ(s->dataTaskWithURL(server_->url("/hello"))->taskIdentifier(), 2u);
  task->resume();
  ASSERT_TRUE(out->wait());
  ASSERT_FALSE(out->error) << out->error->description();
  EXPECT_EQ(text(out->data), "hi");
  EXPECT_EQ(out->status(), 200);
  auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(out->response);
  EXPECT_EQ(http->valueForHTTPHeaderField("x-test"), "yes");
  EXPECT_EQ(http->MIMEType(), "text/plain");
  EXPECT_EQ(http->URL(), server_->url("/hello"));
  // The session was made without a delegate queue, so this is the label of the queue it uses by
  // default.
  EXPECT_EQ(out->queueLabel, "phone.network.session-delegate");
  EXPECT_FALSE(out->onMainThread);
  EXPECT_EQ(out->stateInHandler, NSURLSessionTaskStateCompleted);
  // Compares pointers: the handler and the task must share one response object.
  EXPECT_EQ(task->response(), out->response);
  EXPECT_EQ(task->countOfBytesReceived(), 2);
}

TEST_F(NSURLSessionTest, UploadTasksSendDataAndFiles) {
  auto s = session();
  auto request = NSMutableURLRequest::requestWithURL(server_->url("/echo"));
  request->setHTTPMethod("POST");
  request->setValue("application/json", "Content-Type");
  request->setValue("1", "Content-Length");  // wrong: the transport sends the real length
  auto fromData = std::make_shared<Outcome>();
  // The request is changed to PUT further down, after this task was made. The echoed X-Method of
  // POST then shows that the change did not reach it.
  s->uploadTaskWithRequest(request, bytes("{\"a\":1}"), fromData->handler())->resume();

  std::string path = ::testing::TempDir() + "/upload-" + std::to_string(getpid()) + ".bin";
  std::string big(300000, 'z');
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // upload opens it.
  std::ofstream(path, std::ios::binary) << big;
  request->setHTTPMethod("PUT");
  auto fromFile = std::make_shared<Outcome>();
  auto fileTask = s->uploadTaskWithRequest(request, "file://" + path, fromFile->handler());
  fileTask->resume();

  ASSERT_TRUE(fromData->wait());
  ASSERT_TRUE(fromFile->wait());
  // The file is removed only after both handlers ran, as the upload may still be reading it until
  // then.
  std::filesystem::remove(path);
  ASSERT_FALSE(fromData->error);
  EXPECT_EQ(text(fromData->data), "{\"a\":1}");
  auto dataResponse = std::static_pointer_cast<NSHTTPURLResponse>(fromData->response);
  EXPECT_EQ(dataResponse->valueForHTTPHeaderField("X-Method"), "POST");
  EXPECT_EQ(dataResponse->valueForHTTPHeaderField("Content-Type"), "application/json");
  ASSERT_FALSE(fromFile->error);
  EXPECT_EQ(text(fromFile->data), big);
  EXPECT_EQ(
      std::static_pointer_cast<NSHTTPURLResponse>(fromFile->response)->valueForHTTPHeaderField("X-Method"),
      "PUT");
  // Counts the 300000 body bytes alone, without the request's headers.
  EXPECT_EQ(fileTask->countOfBytesSent(), static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(fileTask->originalRequest()->HTTPMethod(), "PUT");
}

TEST_F(NSURLSessionTest, UntrustedCertificateIsRefused) {
  // A server whose authority the session does not trust, and the trusted server without the private file.
  auto rogue = std::make_shared<Outcome>();
  session()->dataTaskWithURL(rogue_->url("/hello"), rogue->handler())->resume();
  auto plain = std::make_shared<Outcome>();
  // Names no certificate file, so this case also relies on the process default and VT_CA_BUNDLE
  // not pointing at the test authority.
  NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration())
      ->dataTaskWithURL(server_->url("/hello"), plain->handler())
      ->resume();
  // Both cases must end in the same way: a certificate error instead of a general connection
  // failure, and no data at all.
  for (const auto& o : {rogue, plain}) {
    ASSERT_TRUE(o->wait());
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->domain(), NSURLErrorDomain);
    EXPECT_EQ(o->error->code(), NSURLErrorServerCertificateUntrusted) << o->error->description();
    EXPECT_FALSE(o->data);
  }
}

TEST_F(NSURLSessionTest, ProcessDefaultTrustFileReachesSessionsWithoutTheirOwn) {
  NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile(trusted_->caCert);
  auto out = std::make_shared<Outcome>();
  // The shared session was given no certificate file by this test, so it can reach the server only
  // through the process default.
  NSURLSession::sharedSession()->dataTaskWithURL(server_->url("/hello"), out->handler())->resume();
  ASSERT_TRUE(out->wait());
  NSURLSessionConfiguration::setDefaultTLSTrustedCertificatesFile("");
  EXPECT_FALSE(out->error);
  EXPECT_EQ(text(out->data), "hi");

  ::setenv("VT_CA_BUNDLE", trusted_->caCert.c_str(), 1);
  // The variable is set in the middle of the test, so a value read once at process start would
  // miss it.
  EXPECT_EQ(NSURLSessionConfiguration::defaultSessionConfiguration()->effectiveTLSTrustedCertificatesFile(),
            trusted_->caCert);
  // Repeats the check with a real connection, since the getter alone would not show that the
  // transport uses the file.
  auto fromEnvironment = std::make_shared<Outcome>();
  NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration())
      ->dataTaskWithURL(server_->url("/hello"), fromEnvironment->handler())
      ->resume();
  ASSERT_TRUE(fromEnvironment->wait());
  ::unsetenv("VT_CA_BUNDLE");
  EXPECT_FALSE(fromEnvironment->error);
}

TEST_F(NSURLSessionTest, CancelReportsMinus999AndKvoSeesEveryState) {
  auto s = session();
  auto watcher = std::make_shared<StateWatcher>();
  auto out = std::make_shared<Outcome>();
  // The server holds this answer back, so the request cannot complete on its own before cancel()
  // is called.
  auto task = s->dataTaskWithURL(server_->url("/stall"), out->handler());
  out->task = task;
  // With options 0 there is no initial notification, which is why the suspended state is missing
  // from the list expected below.
  addObserver(*task, *watcher, "state", 0, nullptr);
  task->resume();
  task->cancel();
  task->cancel();  // a second cancel changes nothing
  ASSERT_TRUE(out->wait());
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->error->code(), NSURLErrorCancelled);
  // Handler and task must report the same error object, not just equal codes.
  EXPECT_EQ(task->error(), out->error);
  EXPECT_EQ(task->state(), NSURLSessionTaskStateCompleted);
  // A single cancelling entry shows that the second cancel() was silent. The completed entry must
  // already be there when the handler runs, as the test waits for nothing else.
  EXPECT_EQ(watcher->seen(),
            (std::vector<std::int64_t>{NSURLSessionTaskStateRunning, NSURLSessionTaskStateCanceling,
                                       NSURLSessionTaskStateCompleted}));
  // Removed while the task and the watcher are both still alive.
  removeObserver(*task, *watcher, "state");

  // Cancelling a task that never ran completes it too.
  auto never = std::make_shared<Outcome>();
  auto idle = s->dataTaskWithURL(server_->url("/hello"), never->handler());
  idle->cancel();
  ASSERT_TRUE(never->wait());
  EXPECT_EQ(never->error->code(), NSURLErrorCancelled);
  idle->resume();  // too late: nothing happens
  EXPECT_EQ(idle->state(), NSURLSessionTaskStateCompleted);
}

TEST_F(NSURLSessionTest, TimeOutIsMeasuredOnTheClockAndReportedAsMinus1001) {
  // From here until useReal() the test measures virtual time, so the five-second time-out need not
  // take five real seconds.
  Clock::useVirtual(Date{1700000000});
  auto request = NSMutableURLRequest::requestWithURL(server_->url("/stall"));
  request->setTimeoutInterval(5);
  auto out = std::make_shared<Outcome>();
  auto task = session()->dataTaskWithRequest(request, out->handler());
  task->resume();
  double start = Clock::shared().mediaTime();
  // Runs the main loop instead of blocking in wait(), whose 20 seconds are real time. The bound of
  // 120 lies far above the expected 5, so a time-out that never fires gives false here.
  bool done = RunLoop::main().runUntil([&] { return out->finished.load(); }, 120);
  double elapsed = Clock::shared().mediaTime() - start;
  // Goes back to the real clock before the first assertion, since a failed ASSERT returns at once
  // and would leave later tests on virtual time.
  Clock::useReal();
  ASSERT_TRUE(done);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->error->code(), NSURLErrorTimedOut);
  EXPECT_EQ(out->error->userInfo()[NSErrorFailingURLStringKey], Value(server_->url("/stall")));
  // The window from 5 to 6 shows that the time-out fires neither early nor much later than the
  // interval set on the request.
  EXPECT_GE(elapsed, 5.0);
  EXPECT_LT(elapsed, 6.0);
  EXPECT_FALSE(out->data);
}

TEST_F(NSURLSessionTest, TimeOutAlsoFiresOnTheRealClock) {
  auto c = config();
  c->setTimeoutIntervalForRequest(0.3);  // a host's real clock: keep the wait short
  auto out = std::make_shared<Outcome>();
  // Taken before the task exists, so the measured span cannot come out shorter than the time-out
  // itself. Only this lower bound is checked closely, because a busy host may be late.
  auto started = std::chrono::steady_clock::now();
  NSURLSession::sessionWithConfiguration(c)
      ->dataTaskWithURL(server_->url("/stall"), out->handler())
      ->resume();
  ASSERT_TRUE(out->wait());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->error->code(), NSURLErrorTimedOut);
}

TEST_F(NSURLSessionTest, VirtualClockWaitsForAnsweringServers) {
  Clock::useVirtual(Date{1700000000});
  auto out = std::make_shared<Outcome>();
  session()->dataTaskWithURL(server_->url("/big"), out->handler())->resume();
  double start = Clock::shared().mediaTime();
  // The reverse of the stalled case: a server that is sending must hold virtual time back, or the
  // clock could jump past a time-out in the middle of the transfer.
  bool done = RunLoop::main().runUntil([&] { return out->finished.load(); }, 30);
  double elapsed = Clock::shared().mediaTime() - start;
  Clock::useReal();
  ASSERT_TRUE(done);
  EXPECT_FALSE(out->error);
  // The whole body is 1 << 20, that is 1048576 bytes.
  EXPECT_EQ(out->data->size(), 1u << 20);
  EXPECT_LT(elapsed, 1.0);  // the clock did not run ahead while the answer streamed in
}

TEST_F(NSURLSessionTest, TransportFailuresAndHttpStatusesAreTellApart) {
  auto s = session();
  struct Case {
    std::string url;
    std::int64_t code;  // 0: no error expected
    std::int64_t status;
  };
  // A port that was just free.
  int closedPort = 0;
  {
    // Binding to port 0 lets the kernel choose. The socket never listens and is closed again, so a
    // connection to that port is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    closedPort = ntohs(a.sin_port);
    ::close(fd);
  }
  // An HTTP error status is still an answer, so 404 and 500 arrive as responses without an
  // NSError. The ftp address is well formed but has a scheme that is not supported, whereas the
  // last two are refused as addresses; the line break must not become a header of its own.
  std::vector<Case> cases = {
      {server_->url("/status/404"), 0, 404},
      {server_->url("/status/500"), 0, 500},
      {"https://127.0.0.1:" + std::to_string(closedPort) + "/", NSURLErrorCannotConnectToHost, -1},
      {"ftp://localhost/file", NSURLErrorUnsupportedURL, -1},
      {"not a url", NSURLErrorBadURL, -1},
      {server_->url("/hello") + "\r\nX-Injected: 1", NSURLErrorBadURL, -1},
  };
  std::vector<std::shared_ptr<Outcome>> outcomes;
  // Starts every request before waiting for the first, so they run side by side in one session.
  // Outcomes and cases are matched by index.
  for (const auto& c : cases) {
    outcomes.push_back(std::make_shared<Outcome>());
    s->dataTaskWithURL(c.url, outcomes.back()->handler())->resume();
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(outcomes[i]->wait()) << cases[i].url;
    // The status column is compared only in rows without an error; the -1 in the others is not
    // looked at.
    if (cases[i].code == 0) {
      EXPECT_FALSE(outcomes[i]->error) << cases[i].url;
      EXPECT_EQ(outcomes[i]->status(), cases[i].status) << cases[i].url;
    } else {
      ASSERT_TRUE(outcomes[i]->error) << cases[i].url;
      EXPECT_EQ(outcomes[i]->error->code(), cases[i].code)
          << cases[i].url << ": " << outcomes[i]->error->description();
      EXPECT_FALSE(outcomes[i]->error->localizedDescription().empty());
    }
  }
  auto missing = std::make_shared<Outcome>();
  // A missing upload file must be reported with the file's own error code and not as a transport
  // failure.
  s->uploadTaskWithRequest(NSURLRequest::requestWithURL(server_->url("/echo")), std::string("/no/such/file"),
                           missing->handler())
      ->resume();
  ASSERT_TRUE(missing->wait());
  EXPECT_EQ(missing->error->code(), NSURLErrorFileDoesNotExist);
}

TEST_F(NSURLSessionTest, RedirectUpdatesCurrentRequestOnly) {
  auto out = std::make_shared<Outcome>();
  auto task = session()->dataTaskWithURL(server_->url("/redirect"), out->handler());
  task->resume();
  ASSERT_TRUE(out->wait());
  EXPECT_EQ(text(out->data), "hi");
  EXPECT_EQ(out->status(), 200);
  // The original request keeps the address the task was made with, while the current one moves on
  // to the redirect's target.
  EXPECT_EQ(task->originalRequest()->URL(), server_->url("/redirect"));
  EXPECT_EQ(task->currentRequest()->URL(), server_->url("/hello"));
}

// A session that carries secrets follows no redirect that would send them in clear or to another host;
// a redirect not followed is the task's answer.
TEST_F(NSURLSessionTest, SafeRedirectPolicyStopsDowngradesAndBodiesForOtherHosts) {
  auto c = config();
  c->setHTTPRedirectPolicy(NSURLSessionConfiguration::RedirectPolicy::FollowSafe);
  auto safe = NSURLSession::sessionWithConfiguration(c);
  std::string port = std::to_string(server_->port());
  struct Case {
    std::string to;
    bool safePolicy;
    long status;
    std::string body;
  };
  // With 307 the redirect itself is the answer and its body is empty. A status of 200 with
  // "secret" means that it was followed and that method and body were sent again to /echo. The
  // last row repeats the second under the default policy, which does follow to the other host
  // name.
  const Case cases[] = {
      {"http://localhost:" + port + "/echo", true, 307, ""},
      {"https://127.0.0.1:" + port + "/echo", true, 307, ""},  // same server, another host name
      {"https://localhost:" + port + "/echo", true, 200, "secret"},
      {"https://127.0.0.1:" + port + "/echo", false, 200, "secret"},
  };
  for (const auto& k : cases) {
    auto request = NSMutableURLRequest::requestWithURL(server_->url("/redirect-to?url=") + k.to);
    request->setHTTPMethod("POST");
    request->setHTTPBody(Data{'s', 'e', 'c', 'r', 'e', 't'});
    auto out = std::make_shared<Outcome>();
    (k.safePolicy ? safe : session())->dataTaskWithRequest(request, out->handler())->resume();
    ASSERT_TRUE(out->wait()) << k.to;
    EXPECT_FALSE(out->error) << k.to;
    EXPECT_EQ(out->status(), k.status) << k.to;
    EXPECT_EQ(text(out->data), k.body) << k.to;
  }
  // A plain same-host redirect is still followed.
  auto out = std::make_shared<Outcome>();
  safe->dataTaskWithURL(server_->url("/redirect"), out->handler())->resume();
  ASSERT_TRUE(out->wait());
  EXPECT_EQ(text(out->data), "hi");
}

TEST_F(NSURLSessionTest, AnswersAreCappedAndWholeRequestsHaveADeadline) {
  auto c = config();
  // The limit of 1000 bytes is far below the 1048576 that /big sends. The task must fail as a
  // whole instead of handing over the first 1000 bytes.
  c->setHTTPMaximumResponseBodyBytes(1000);
  auto out = std::make_shared<Outcome>();
  NSURLSession::sessionWithConfiguration(c)->dataTaskWithURL(server_->url("/big"), out->handler())->resume();
  ASSERT_TRUE(out->wait());
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->error->code(), NSURLErrorDataLengthExceedsMaximum);
  EXPECT_FALSE(out->data);

  // A server that keeps dripping never lets the idle time-out fire; the deadline of the whole request
  // does (a host's real clock: keep it short).
  c = config();
  // Limits the request from start to end, however often data arrives, unlike the time-out used in
  // the tests above, which measures silence.
  c->setTimeoutIntervalForResource(0.5);
  out = std::make_shared<Outcome>();
  auto started = std::chrono::steady_clock::now();
  NSURLSession::sessionWithConfiguration(c)->dataTaskWithURL(server_->url("/drip"), out->handler())->resume();
  ASSERT_TRUE(out->wait());
  // Far above the half second, to allow for a slow host, yet low enough to show that it was the
  // deadline that ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->error->code(), NSURLErrorTimedOut);
}

TEST_F(NSURLSessionTest, RequestIsCopiedWhenTheTaskIsMade) {
  auto request = NSMutableURLRequest::requestWithURL(server_->url("/echo"));
  request->setHTTPMethod("POST");
  request->setHTTPBody(bytes("first"));
  request->setValue("a", "X-One");
  request->setValue("b", "x-one");  // same field, other case
  // Field names are compared without regard to case, so the second setValue replaces the first:
  // one field remains, with the value "b".
  EXPECT_EQ(request->allHTTPHeaderFields().size(), 1u);
  EXPECT_EQ(request->valueForHTTPHeaderField("X-ONE"), "b");
  auto out = std::make_shared<Outcome>();
  auto task = session()->dataTaskWithRequest(request, out->handler());
  // Changed between making and resuming the task. Getting "first" back shows that the copy is
  // taken when the task is made, not when it starts.
  request->setHTTPBody(bytes("second"));
  task->resume();
  ASSERT_TRUE(out->wait());
  EXPECT_EQ(text(out->data), "first");
  EXPECT_EQ(task->originalRequest()->valueForHTTPHeaderField("x-one"), "b");
}

TEST_F(NSURLSessionTest, AdditionalHeadersYieldToTheRequestsOwn) {
  auto c = config();
  // X-Session exists only here and must be sent. X-Both is also set on the request as x-both, and
  // there the request's value has to win.
  c->setHTTPAdditionalHeaders(Dictionary{{"X-Session", "s"}, {"X-Both", "session"}});
  auto request = NSMutableURLRequest::requestWithURL(server_->url("/headers"));
  request->setValue("request", "x-both");
  request->setValue("a\r\nX-Injected: 1", "X-Note");  // a field with a line break is not sent
  auto out = std::make_shared<Outcome>();
  NSURLSession::sessionWithConfiguration(c)->dataTaskWithRequest(request, out->handler())->resume();
  ASSERT_TRUE(out->wait());
  // The server answers with the headers it received, one "Name: value" per line and in the case
  // they were sent.
  std::string seen = text(out->data);
  EXPECT_NE(seen.find("X-Session: s\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("x-both: request\n"), std::string::npos) << seen;
  // The search is case-sensitive and includes the line end, so "X-Session: s" does not match; only
  // the configuration's value for X-Both would.
  EXPECT_EQ(seen.find("session\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("User-Agent: "), std::string::npos) << seen;
  // The whole field is dropped: neither the injected name nor the first part of the value may
  // appear.
  EXPECT_EQ(seen.find("X-Injected"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("X-Note"), std::string::npos) << seen;
}

TEST_F(NSURLSessionTest, InvalidatedSessionTellsItsDelegateAndStartsNothingNew) {
  // Passes on whether the session became invalid without an error, which is what a requested
  // invalidation should report.
  struct Invalidation : NSURLSessionDelegate {
    void didBecomeInvalidWithError(NSURLSession&, const std::shared_ptr<NSError>& error) override {
      invalid.set_value(error == nullptr);
    }
    std::promise<bool> invalid;
  };
  auto delegate = std::make_shared<Invalidation>();
  auto s = NSURLSession::sessionWithConfiguration(config(), delegate, nullptr);
  auto running = std::make_shared<Outcome>();
  s->dataTaskWithURL(server_->url("/stall"), running->handler())->resume();
  // Made but never resumed. The session must still become invalid, so a task that was never
  // started may not hold it up.
  auto late = s->dataTaskWithURL(server_->url("/hello"), std::make_shared<Outcome>()->handler());
  s->invalidateAndCancel();
  ASSERT_TRUE(running->wait());
  EXPECT_EQ(running->error->code(), NSURLErrorCancelled);
  auto invalid = delegate->invalid.get_future();
  ASSERT_EQ(invalid.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(invalid.get());
  // A session that kept its delegate could form a cycle with a delegate that owns the session.
  EXPECT_EQ(s->delegate(), nullptr);  // let go once invalid
  auto refused = std::make_shared<Outcome>();
  // Asking an invalid session for a task still gives one; the refusal arrives through the handler
  // as a cancellation.
  s->dataTaskWithURL(server_->url("/hello"), refused->handler())->resume();
  ASSERT_TRUE(refused->wait());
  EXPECT_EQ(refused->error->code(), NSURLErrorCancelled);
}

TEST_F(NSURLSessionTest, DownloadTaskHandsOverAFileAndRemovesItAfterwards) {
  std::promise<std::pair<std::string, std::string>> got;
  auto task =
      session()->downloadTaskWithURL(server_->url("/hello"), [&](const std::optional<std::string>& location,
                                                                 const std::shared_ptr<NSURLResponse>&,
                                                                 const std::shared_ptr<NSError>& error) {
        EXPECT_FALSE(error);
        // Reads the file inside the handler, because it may be gone as soon as the handler
        // returns.
        std::ifstream in(location.value_or(""));
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        got.set_value({location.value_or(""), contents});
      });
  task->resume();
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  auto [path, contents] = f.get();
  EXPECT_EQ(contents, "hi");
  // The removal follows the handler, so the queues are drained first; checking right after the
  // promise could still find the file.
  DispatchQueue::drainAll();
  EXPECT_FALSE(std::filesystem::exists(path));

  // Resume data starts the download again; data that is not resume data fails.
  std::promise<std::int64_t> bad;
  session()
      ->downloadTaskWithResumeData(
          bytes("junk"),
          [&](const std::optional<std::string>&, const std::shared_ptr<NSURLResponse>&,
              const std::shared_ptr<NSError>& error) { bad.set_value(error ? error->code() : 0); })
      ->resume();
  auto b = bad.get_future();
  ASSERT_EQ(b.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(b.get(), NSURLErrorCannotResumeDownload);
  // A round trip: the address put into resume data must come out unchanged.
  EXPECT_EQ(NSURLSessionDownloadTask::addressFromResumeData(
                NSURLSessionDownloadTask::resumeDataForAddress("https://x/y")),
            "https://x/y");
}

// Logs the response and the end as events but only collects the data, since the number of pieces
// it arrives in can vary. The promise is set last, so a test that waited for it can read events
// and body without the lock.
class RecordingDelegate : public NSURLSessionDelegate {
 public:
  void didReceiveResponse(NSURLSession&, NSURLSessionDataTask&,
                          const std::shared_ptr<NSURLResponse>& r) override {
    // The cast is unchecked, so this delegate fits only sessions that make HTTP requests.
    log("response " + std::to_string(std::static_pointer_cast<NSHTTPURLResponse>(r)->statusCode()));
  }
  void didReceiveData(NSURLSession&, NSURLSessionDataTask&, const Data& d) override {
    std::lock_guard lock(m);
    body.append(d.begin(), d.end());
  }
  void didCompleteWithError(NSURLSession&, NSURLSessionTask&, const std::shared_ptr<NSError>& e) override {
    log(e ? "error" : "complete");
    done.set_value();
  }
  void log(const std::string& s) {
    std::lock_guard lock(m);
    events.push_back(s);
  }
  std::mutex m;
  std::vector<std::string> events;
  std::string body;
  std::promise<void> done;
};

TEST_F(NSURLSessionTest, TasksWithoutHandlersTellTheDelegateInOrder) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto queue = DispatchQueue::create("test.delegate");
  auto s = NSURLSession::sessionWithConfiguration(config(), delegate, queue);
  EXPECT_EQ(s->delegateQueue(), queue);
  // Made without a handler, so everything about it has to reach the delegate instead.
  s->dataTaskWithURL(server_->url("/big"))->resume();
  ASSERT_EQ(delegate->done.get_future().wait_for(20s), std::future_status::ready);
  // Exactly one response and one completion, in this order, however many pieces the body came in.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"response 200", "complete"}));
  EXPECT_EQ(delegate->body.size(), 1u << 20);
  s->finishTasksAndInvalidate();
}

TEST_F(NSURLSessionTest, AnOperationQueueCanServeAsDelegateQueue) {
  auto target = DispatchQueue::create("test.operations");
  // The operation queue runs its work on `target`. The label seen in the handler is therefore that
  // of the dispatch queue and not "test operations".
  auto operations = std::make_shared<OperationQueue>(*target, "test operations");
  auto s = NSURLSession::sessionWithConfigurationAndOperationQueue(config(), nullptr, operations);
  EXPECT_EQ(s->delegateOperationQueue(), operations);
  auto out = std::make_shared<Outcome>();
  s->dataTaskWithURL(server_->url("/hello"), out->handler())->resume();
  ASSERT_TRUE(out->wait());
  EXPECT_EQ(out->queueLabel, "test.operations");
  EXPECT_EQ(text(out->data), "hi");
  DispatchQueue::drainAll();
}

TEST_F(NSURLSessionTest, SessionThatMayNotUseCellularRefusesOnCellular) {
  // Makes the process believe that it is on a cellular network. The requests still go over
  // loopback, so the one that is allowed can succeed.
  SCNetworkReachability::setFlagsOverride(kSCNetworkReachabilityFlagsReachable |
                                          kSCNetworkReachabilityFlagsIsWWAN);
  auto c = config();
  c->setAllowsCellularAccess(false);
  auto refused = std::make_shared<Outcome>();
  NSURLSession::sessionWithConfiguration(c)
      ->dataTaskWithURL(server_->url("/hello"), refused->handler())
      ->resume();
  // The control case: the same server and flags without the restriction, showing that the setting
  // causes the refusal.
  auto allowed = std::make_shared<Outcome>();
  session()->dataTaskWithURL(server_->url("/hello"), allowed->handler())->resume();
  ASSERT_TRUE(refused->wait());
  ASSERT_TRUE(allowed->wait());
  // Lifted only after both handlers ran, so neither request can see the real flags, and before the
  // assertions that could leave the test early.
  SCNetworkReachability::setFlagsOverride(std::nullopt);
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->code(), NSURLErrorNotConnectedToInternet);
  EXPECT_FALSE(allowed->error);
}

TEST_F(NSURLSessionTest, SuspendedTaskResumesWhereItWas) {
  auto out = std::make_shared<Outcome>();
  // The server holds its answer, so the task cannot finish before it is suspended.
  const int stalled = server_->stalledRequests();
  auto task = session()->dataTaskWithURL(server_->url("/stall"), out->handler());
  task->resume();
  task->suspend();
  EXPECT_EQ(task->state(), NSURLSessionTaskStateSuspended);
  task->resume();
  // Waits until this request has reached the server, counted from the number taken at the start.
  // Without this, release() could come too early and the request would then stall anew.
  ASSERT_TRUE(server_->waitForStalledRequests(stalled + 1, 10));
  server_->release();
  ASSERT_TRUE(out->wait());
  EXPECT_FALSE(out->error);
  // The body that /stall sends once released, so the request survived the suspension and was not
  // cancelled.
  EXPECT_EQ(text(out->data), "late");
}

// The SDK's way in: replace a task-making method, call the previous implementation, see the task.
TEST_F(NSURLSessionTest, TaskMakingMethodsCanBeReplaced) {
  // Each of these has to be found by name in the runtime class, because a replacement looks its
  // method up by selector and gets null for one that is not registered.
  const char* selectors[] = {"dataTaskWithURL:",
                             "dataTaskWithURL:completionHandler:",
                             "dataTaskWithRequest:",
                             "dataTaskWithRequest:completionHandler:",
                             "downloadTaskWithURL:",
                             "downloadTaskWithURL:completionHandler:",
                             "downloadTaskWithRequest:",
                             "downloadTaskWithRequest:completionHandler:",
                             "downloadTaskWithResumeData:",
                             "downloadTaskWithResumeData:completionHandler:",
                             "uploadTaskWithRequest:fromData:",
                             "uploadTaskWithRequest:fromData:completionHandler:",
                             "uploadTaskWithRequest:fromFile:",
                             "uploadTaskWithRequest:fromFile:completionHandler:",
                             "uploadTaskWithStreamedRequest:",
                             "streamTaskWithHostName:port:",
                             "streamTaskWithNetService:"};
  for (const char* sel : selectors)
    EXPECT_NE(class_getInstanceMethod(NSClassFromString("NSURLSession"), sel_registerName(sel)), nullptr)
        << sel;

  using Sig = NSURLSession::DataTaskWithRequestCompletionSig;
  Method* m = class_getInstanceMethod(NSURLSession::runtimeClass(),
                                      sel_registerName("dataTaskWithRequest:completionHandler:"));
  // Static, so that the replacement can reach it without a capture. It outlives the test, so it is
  // cleared for repeated runs.
  static std::vector<std::shared_ptr<NSURLSessionTask>> seen;
  seen.clear();
  // Keeps the earlier implementation, which is needed to undo the replacement at the end.
  IMP previous =
      hookMethod<Sig>(m, [](const TypedImp<Sig>& original, Object* self, const NSURLSession::RequestRef& r,
                            NSURLSession::DataCompletion completion) {
        auto task = original(self, r, std::move(completion));
        seen.push_back(task);
        return task;
      });
  auto out = std::make_shared<Outcome>();
  auto task =
      session()->dataTaskWithRequest(NSURLRequest::requestWithURL(server_->url("/hello")), out->handler());
  // Restored before the first assertion, since the class is shared by every session in the
  // process. The task made through the replacement is unaffected and is resumed afterwards.
  method_setImplementation(m, previous);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], task);
  EXPECT_EQ(seen[0]->className(), "NSURLSessionDataTask");
  task->resume();
  ASSERT_TRUE(out->wait());  // the replaced method passed the completion handler on
  EXPECT_EQ(text(out->data), "hi");
  // Only making the task matters here, so it is never resumed; if the replacement were still in
  // place, the count would become 2.
  session()->dataTaskWithRequest(NSURLRequest::requestWithURL(server_->url("/hello")), nullptr);
  EXPECT_EQ(seen.size(), 1u);  // the original is back
}

}  // namespace
}  // namespace phone
