/*
 * Sends real requests through the hooked session to loopback addresses and checks the events that
 * come out. Creating a task decides whether it is observed; its completion, handled on the
 * observer queue, produces the event with status, code, duration and initiator. Most tests
 * therefore create and resume tasks, call finish(), and then read the locked sink. Cases with no
 * HTTP answer use a silent listener, a closed port or a raw stream. The phone clock is stepped by
 * hand where time matters, so durations and timeouts do not depend on the machine's speed.
 */
#include "src/events/VTURLSessionTasksObserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/network/NSError.h"
#include "platform/network/NSURLRequest.h"
#include "src/net/VTApiDeploymentSettings.h"
#include "src/net/VTApiManager.h"
#include "tests/events/network/NetworkCaptureSupport.h"

namespace vistrel::testing {
namespace {

using phone::Clock;

TEST_F(NetworkCaptureTest, HooksRunThePreviousImplementationOnceAndPassItsResult) {
  auto& log = ProbeLog::shared();
  // Both this number and the probe counts are process-wide, so the test checks differences and not
  // absolute values.
  std::size_t observedBefore = VTURLSessionTasksObserver::observedTaskCount();
  auto before = [&](const char* sel) { return log.count(sel); };

  int n = before("dataTaskWithURL:");
  auto t1 = session->dataTaskWithURL(url("a"));
  EXPECT_EQ(log.count("dataTaskWithURL:"), n + 1);
  // Comparing pointers shows that the caller gets the very task the implementation made, not a
  // copy or a wrapper.
  EXPECT_EQ(log.result("dataTaskWithURL:"), t1);
  EXPECT_EQ(log.text("dataTaskWithURL:"), url("a"));

  std::atomic<int> handlerCalls{0};
  auto request = phone::NSURLRequest::requestWithURL(url("b"));
  n = before("dataTaskWithRequest:completionHandler:");
  auto t2 =
      session->dataTaskWithRequest(request, [&](const auto&, const auto&, const auto&) { ++handlerCalls; });
  EXPECT_EQ(log.count("dataTaskWithRequest:completionHandler:"), n + 1);
  EXPECT_EQ(log.result("dataTaskWithRequest:completionHandler:"), t2);
  EXPECT_EQ(log.text("dataTaskWithRequest:completionHandler:"), url("b"));

  n = before("uploadTaskWithRequest:fromData:");
  auto t3 = session->uploadTaskWithRequest(request, phone::Data{1, 2, 3});
  EXPECT_EQ(log.count("uploadTaskWithRequest:fromData:"), n + 1);
  EXPECT_EQ(log.result("uploadTaskWithRequest:fromData:"), t3);

  n = before("streamTaskWithHostName:port:");
  auto t4 = session->streamTaskWithHostName("127.0.0.1", server_->port());
  EXPECT_EQ(log.count("streamTaskWithHostName:port:"), n + 1);
  EXPECT_EQ(log.result("streamTaskWithHostName:port:"), t4);

  n = before("downloadTaskWithResumeData:");
  // Even empty resume data yields a task, which counts as the fifth observed one below.
  auto t5 = session->downloadTaskWithResumeData(phone::Data{});
  EXPECT_EQ(log.count("downloadTaskWithResumeData:"), n + 1);

  // Every new task is observed once, however often the hooks were asked to install.
  EXPECT_EQ(VTURLSessionTasksObserver::observedTaskCount(), observedBefore + 5);
  // Just this task is run to its end; the other four are never resumed and are cancelled below,
  // since a task stays observed until it completes.
  t2->resume();
  finish();
  EXPECT_EQ(handlerCalls.load(), 1);
  // The casts give the list one element type, as the tasks are of different classes.
  for (auto& t : {std::static_pointer_cast<phone::NSURLSessionTask>(t1),
                  std::static_pointer_cast<phone::NSURLSessionTask>(t3),
                  std::static_pointer_cast<phone::NSURLSessionTask>(t4),
                  std::static_pointer_cast<phone::NSURLSessionTask>(t5)})
    t->cancel();
  finish();
  EXPECT_EQ(VTURLSessionTasksObserver::observedTaskCount(), observedBefore);
}

TEST_F(NetworkCaptureTest, RealRequestBecomesOneEvent) {
  auto request = phone::NSMutableURLRequest::requestWithURL(url("nothing-here?q=shoes&page=2"));
  for (auto [name, value] : {std::pair{"Authorization", "Bearer abc"},
                             {"X-Api-Key", "k1"},
                             {"Cookie", "c=1"},
                             {"X-CSRF-Token", "t1"},
                             {"Accept", "text/plain"}})
    request->setValue(std::string(value), name);
  // Only the query filter is given, so the default header patterns stay in force and mask the four
  // secrets.
  VTURLSessionTasksObserver::setHeaderFilters(phone::Value(), phone::Value(), phone::Array{"q"});
  sink->now = 777;
  // The observer reads the clock when it handles the completion: held until the clock has moved, the
  // request's time is the same however fast the answer comes on a loaded machine.
  std::promise<void> release;
  // A shared future can be copied into the block, so the block holds its own handle on the state
  // it waits for.
  std::shared_future<void> released = release.get_future().share();
  // Queued before the task exists, so that the observer's steps line up behind it. The 60 second
  // limit keeps a stuck test from holding the queue for good.
  VTURLSessionTasksObserver::observerQueue().async(
      [released] { released.wait_for(std::chrono::seconds(60)); });
  auto task = session->dataTaskWithRequest(request, [](const auto&, const auto&, const auto&) {});
  task->resume();
  // The start was taken before this step and the end is read after the release, so 1.5 seconds
  // pass and the event shows 150, a duration in hundredths of a second.
  Clock::shared().advance(1.5);
  release.set_value();
  finish();

  auto events = locked->networkEvents();
  ASSERT_EQ(events.size(), 1u);
  auto& e = *events[0];
  EXPECT_EQ(e.url, url("nothing-here?q=-***-&page=2"));
  EXPECT_EQ(e.method, "GET");
  EXPECT_EQ(e.status, "ok");
  // A 404 is still a completed exchange: status stays ok and error stays unset, while the code
  // carries the server's answer.
  EXPECT_EQ(e.statusCode, 404);
  EXPECT_FALSE(e.error);
  EXPECT_EQ(e.initiator, "NSURLSessionDataTask");
  ASSERT_TRUE(e.duration);
  EXPECT_NEAR(*e.duration, 150.0f, 0.01f);
  EXPECT_EQ(e.timestamp(), 777);
  for (const char* secret : {"Authorization", "X-Api-Key", "Cookie", "X-CSRF-Token"})
    EXPECT_EQ(headerValue(e.requestHeaders, secret), "") << secret;
  EXPECT_EQ(headerValue(e.requestHeaders, "Accept"), "text/plain");
  ASSERT_TRUE(e.responseHeaders);
  EXPECT_FALSE(e.responseHeaders->empty());
  EXPECT_TRUE(locked->analytics.empty());
}

// The SDK's own requests carry the API key in their bodies and queries: they are not the host's traffic
// and never become network events.
TEST_F(NetworkCaptureTest, TheSdksOwnRequestsAreNotCaptured) {
  // The SDK's production host is pointed at the loopback server, with its certificate authority
  // trusted. The variables must be set before reload() reads them, and the manager is created
  // after that.
  setenv("VISTREL_MANAGER_HOST_PRODUCTION", server_->hostPort().c_str(), 1);
  setenv("VISTREL_CA_BUNDLE", server_->caPath().c_str(), 1);
  VTApiDeploymentSettings::reload();
  VTApiManager::setSharedInstance(std::make_shared<VTApiManager>());
  // An optional tells a callback that never ran from one that reported false.
  std::optional<bool> checked;
  VTApiManager::sharedInstance()->sessionCheckWithWithKey(
      std::string("capture-key-1"), std::nullopt, std::nullopt, std::nullopt, phone::Value(), phone::Value(),
      [&](bool ok, const phone::Value&, const phone::Value&) { checked = ok; });
  finish();
  EXPECT_EQ(checked, true);
  EXPECT_TRUE(locked->networkEvents().empty());

  // A control: the same hooks do record a host request, so the empty list above does not come from
  // capture being switched off.
  session->dataTaskWithURL(url("nothing-here"), [](const auto&, const auto&, const auto&) {})->resume();
  finish();
  EXPECT_EQ(locked->networkEvents().size(), 1u);
  // The environment outlives the test. The checks above are all EXPECT, so a failed one still
  // reaches this restoring step.
  unsetenv("VISTREL_MANAGER_HOST_PRODUCTION");
  unsetenv("VISTREL_CA_BUNDLE");
  VTApiDeploymentSettings::reload();
}

TEST_F(NetworkCaptureTest, EachKindOfTaskNamesItsInitiator) {
  auto post = phone::NSMutableURLRequest::requestWithURL(url("up"));
  post->setHTTPMethod("POST");
  std::vector<std::shared_ptr<phone::NSURLSessionTask>> tasks{
      session->downloadTaskWithURL(url("down")),
      session->uploadTaskWithRequest(post, phone::Data{'a', 'b'}),
      session->uploadTaskWithStreamedRequest(post),
  };
  for (auto& t : tasks) t->resume();
  finish();
  // Events may arrive in any order, so they are looked up by method and address. The two uploads
  // share the key for POST, which is why the total of 3 is checked as well.
  std::map<std::string, std::string> initiatorByMethodAndUrl;
  for (auto& e : locked->networkEvents())
    initiatorByMethodAndUrl[e->method.value_or("") + " " + e->url.value_or("")] = e->initiator.value_or("");
  EXPECT_EQ(initiatorByMethodAndUrl["GET " + url("down")], "NSURLSessionDownloadTask");
  EXPECT_EQ(initiatorByMethodAndUrl["POST " + url("up")], "NSURLSessionUploadTask");
  EXPECT_EQ(locked->networkEvents().size(), 3u);
}

TEST_F(NetworkCaptureTest, CancelledAndFailedTasks) {
  // A listener that never answers, so the cancel always comes before any response.
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  std::string silentUrl = silent.url("/x");
  auto cancelled = session->dataTaskWithURL(silentUrl);
  cancelled->resume();
  cancelled->cancel();
  // Nothing listens on port 1.
  auto failed = session->dataTaskWithURL("https://127.0.0.1:1/y");
  failed->resume();
  finish();

  auto events = locked->networkEvents();
  ASSERT_EQ(events.size(), 2u);
  // The order in which the two tasks end is not fixed, hence the lookup by address.
  std::map<std::string, std::shared_ptr<VTModelNetworkRequestEvent>> byUrl;
  for (auto& e : events) byUrl[e->url.value_or("")] = e;
  // Indexing inserts a null pointer for a missing address, which the assertion below catches. Map
  // references stay valid through the second insertion.
  auto& a = byUrl[silentUrl];
  auto& f = byUrl["https://127.0.0.1:1/y"];
  ASSERT_TRUE(a && f);
  EXPECT_EQ(a->status, "abort");
  // No response arrived, so the code is 0; status alone tells an abort from an error or a timeout.
  EXPECT_EQ(a->statusCode, 0);
  EXPECT_EQ(f->status, "error");
  EXPECT_EQ(f->statusCode, 0);
  ASSERT_TRUE(f->error);
  EXPECT_FALSE(f->error->empty());
}

TEST_F(NetworkCaptureTest, OnlyTasksCreatedWhileNetworkRecordingIsOnAreRecorded) {
  // The flag counts at creation, not at resume: the first task is resumed with recording on and
  // still leaves no event.
  recordNetwork = false;
  auto off = session->dataTaskWithURL(url("off"));
  recordNetwork = true;
  off->resume();
  auto on = session->dataTaskWithURL(url("on"));
  on->resume();
  finish();
  auto events = locked->networkEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->url, url("on"));
}

TEST_F(NetworkCaptureTest, TimedOutRequest) {
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  auto request = phone::NSMutableURLRequest::requestWithURL(silent.url("/slow"));
  // One second on the phone clock, so a single step of 2 below is already longer than the timeout.
  request->setTimeoutInterval(1);
  auto task = session->dataTaskWithRequest(request);
  task->resume();
  // The connection's own activity may move the idle mark: step the clock until the timeout is seen.
  for (int i = 0; i < 200 && locked->networkEvents().empty(); ++i) {
    Clock::shared().advance(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  finish();
  auto events = locked->networkEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->status, "timeout");
  EXPECT_EQ(events[0]->statusCode, 0);
  EXPECT_TRUE(events[0]->error);
}

TEST_F(NetworkCaptureTest, StreamTaskHasNoHttpAnswer) {
  auto task = session->streamTaskWithHostName("127.0.0.1", server_->port());
  task->resume();
  task->closeWrite();
  task->closeRead();
  // A stream's close is not queued work: wait for the network thread to finish it.
  for (int i = 0; i < 500 && locked->networkEvents().empty(); ++i) {
    // At least 10 ms per round over 500 rounds allows five seconds or more of real time, and
    // finish() lets the observer handle a close that has just come in.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    finish();
  }
  auto events = locked->networkEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->initiator, "NSURLSessionStreamTask");
  EXPECT_EQ(events[0]->statusCode, 0);
  EXPECT_FALSE(events[0]->responseHeaders);
}

TEST_F(NetworkCaptureTest, WithoutAnActiveSessionNothingIsObserved) {
  // The default check asks the controller, which has no active session here.
  VTURLSessionTasksObserver::setRecordNetworkCheck(nullptr);
  // The count is compared directly after creation, before any resume, because that is when
  // observing would begin.
  std::size_t before = VTURLSessionTasksObserver::observedTaskCount();
  auto task = session->dataTaskWithURL(url("none"));
  EXPECT_EQ(VTURLSessionTasksObserver::observedTaskCount(), before);
  task->resume();
  finish();
  for (auto& e : locked->networkEvents()) EXPECT_NE(e->url, url("none"));
}

}  // namespace
}  // namespace vistrel::testing
