#include "src/events/VTURLSessionTasksObserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/foundation/Clock.h"
#include "platform/network/NSError.h"
#include "platform/network/NSURLRequest.h"
#include "tests/events/network/NetworkCaptureSupport.h"

namespace vistrel::testing {
namespace {

using phone::Clock;

TEST_F(NetworkCaptureTest, HooksRunThePreviousImplementationOnceAndPassItsResult) {
  auto& log = ProbeLog::shared();
  std::size_t observedBefore = VTURLSessionTasksObserver::observedTaskCount();
  auto before = [&](const char* sel) { return log.count(sel); };

  int n = before("dataTaskWithURL:");
  auto t1 = session->dataTaskWithURL(url("a"));
  EXPECT_EQ(log.count("dataTaskWithURL:"), n + 1);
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
  auto t5 = session->downloadTaskWithResumeData(phone::Data{});
  EXPECT_EQ(log.count("downloadTaskWithResumeData:"), n + 1);

  // Every new task is observed once, however often the hooks were asked to install.
  EXPECT_EQ(VTURLSessionTasksObserver::observedTaskCount(), observedBefore + 5);
  t2->resume();
  finish();
  EXPECT_EQ(handlerCalls.load(), 1);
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
  VTURLSessionTasksObserver::setHeaderFilters(phone::Value(), phone::Value(), phone::Array{"q"});
  sink->now = 777;
  auto task = session->dataTaskWithRequest(request, [](const auto&, const auto&, const auto&) {});
  task->resume();
  Clock::shared().advance(1.5);
  finish();

  auto events = locked->networkEvents();
  ASSERT_EQ(events.size(), 1u);
  auto& e = *events[0];
  EXPECT_EQ(e.url, url("nothing-here?q=-***-&page=2"));
  EXPECT_EQ(e.method, "GET");
  EXPECT_EQ(e.status, "ok");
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

TEST_F(NetworkCaptureTest, CancelledAndFailedTasks) {
  // A listener that never answers, so the cancel always comes before any response.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string silentUrl = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  auto cancelled = session->dataTaskWithURL(silentUrl);
  cancelled->resume();
  cancelled->cancel();
  // Nothing listens on port 1.
  auto failed = session->dataTaskWithURL("https://127.0.0.1:1/y");
  failed->resume();
  finish();

  auto events = locked->networkEvents();
  ASSERT_EQ(events.size(), 2u);
  std::map<std::string, std::shared_ptr<VTModelNetworkRequestEvent>> byUrl;
  for (auto& e : events) byUrl[e->url.value_or("")] = e;
  ::close(silent);
  auto& a = byUrl[silentUrl];
  auto& f = byUrl["https://127.0.0.1:1/y"];
  ASSERT_TRUE(a && f);
  EXPECT_EQ(a->status, "abort");
  EXPECT_EQ(a->statusCode, 0);
  EXPECT_EQ(f->status, "error");
  EXPECT_EQ(f->statusCode, 0);
  ASSERT_TRUE(f->error);
  EXPECT_FALSE(f->error->empty());
}

TEST_F(NetworkCaptureTest, OnlyTasksCreatedWhileNetworkRecordingIsOnAreRecorded) {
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

}  // namespace
}  // namespace vistrel::testing
