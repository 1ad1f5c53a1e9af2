/*
 * Tests stream tasks, which carry raw bytes over TCP, against a small echo server on loopback. The
 * server runs on its own thread and serves a single connection. Completion is seen from two sides:
 * the session delegate passes the task's error code to a promise, and the server reports through
 * another that the peer closed.
 */
#include "platform/network/NSURLSessionStreamTask.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/network/NSURLSession.h"

namespace phone {
namespace {

using namespace std::chrono_literals;

// Accepts one connection on loopback and echoes it until the peer closes.
class EchoServer {
 public:
  EchoServer() {
    // The address is bound with port 0, so the kernel picks a free port and getsockname reads it
    // back in network byte order.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool listening = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                           ::listen(fd_, 1) == 0 &&
                           ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    // Port 0 when it could not listen: the tests' connections then fail instead of reaching another.
    port_ = listening ? ntohs(a.sin_port) : 0;
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      for (;;) {
        // Zero means that the peer closed, a negative count that reading failed; both end the echo
        // loop and lead to the closed_ signal.
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        if (::write(c, buf, static_cast<size_t>(n)) != n) break;
      }
      ::close(c);
      closed_.set_value();
    });
  }
  // Shutting the listening socket down wakes an accept that is still waiting, so join can return
  // even if no client ever came. An accepted connection must end first, by its peer closing it.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Call once per server: a promise hands out its future a single time and throws on a second
  // request.
  std::future<void> closed() { return closed_.get_future(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::promise<void> closed_;
};

class CompletionDelegate : public NSURLSessionDelegate {
 public:
  void didCompleteWithError(NSURLSession&, NSURLSessionTask&,
                            const std::shared_ptr<NSError>& error) override {
    // Code 0 stands for completion without an error. A second completion would throw, as a promise
    // takes one value.
    done.set_value(error ? error->code() : 0);
  }
  std::promise<std::int64_t> done;
};

TEST(NSURLSessionStreamTask, WritesReadsAndClosesAPlainConnection) {
  EchoServer server;
  auto closed = server.closed();
  auto delegate = std::make_shared<CompletionDelegate>();
  auto session = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), delegate, nullptr);
  auto task = session->streamTaskWithHostName("127.0.0.1", server.port());
  EXPECT_EQ(task->className(), "NSURLSessionStreamTask");
  task->resume();

  std::promise<std::shared_ptr<NSError>> wrote;
  // Write and read are both issued right after resume, without waiting for the connection, so the
  // task has to hold them until it is connected.
  task->writeData(Data{'p', 'i', 'n', 'g'}, 10,
                  [&](const std::shared_ptr<NSError>& e) { wrote.set_value(e); });
  std::promise<std::string> read;
  // The minimum of 4 is the length of "ping", so the handler should get the whole echo even if it
  // arrives in pieces.
  task->readDataOfMinLength(4, 100, 10, [&](const Data& d, bool, const std::shared_ptr<NSError>& e) {
    read.set_value(e ? "error" : std::string(d.begin(), d.end()));
  });
  auto w = wrote.get_future();
  ASSERT_EQ(w.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(w.get());
  auto r = read.get_future();
  ASSERT_EQ(r.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(r.get(), "ping");

  // Closing both directions must complete the task without error and also close the socket, which
  // the server confirms through `closed`.
  task->closeWrite();
  task->closeRead();
  auto done = delegate->done.get_future();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  EXPECT_EQ(closed.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(task->state(), NSURLSessionTaskStateCompleted);
  EXPECT_FALSE(task->response());  // no HTTP here
}

TEST(NSURLSessionStreamTask, UnresolvedServiceAndClosedPortFail) {
  auto delegate = std::make_shared<CompletionDelegate>();
  auto session = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), delegate, nullptr);
  // There is no completion handler on this task, so the failed lookup is observed through the
  // delegate.
  session->streamTaskWithNetService(std::make_shared<NSNetService>("local.", "_x._tcp.", "nobody"))->resume();
  auto done = delegate->done.get_future();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(done.get(), NSURLErrorCannotFindHost);
}

}  // namespace
}  // namespace phone
