#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/network/NSError.h"

namespace phone::network {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What one transfer sends. TLS is always verified; `caFile` adds trusted authorities to the system's.
struct TransferPlan {
  std::string url;
  std::string method = "GET";
  HeaderList headers;
  std::optional<Data> body;
  std::string bodyFile;      // upload the contents of this file
  std::string downloadFile;  // write the answer's body here instead of handing it over
  std::string caFile;
  std::string userAgent;     // used when the headers give none
  bool connectOnly = false;  // open the connection and keep it for send/receive (stream tasks)
  // Redirects that are not followed: the transfer completes with the redirect answer itself.
  bool refuseDowngradeRedirects = false;          // https to http
  bool refuseCrossHostRedirectsWithBody = false;  // a request with a body sent on to another host
  // An answer body larger than this fails with NSURLErrorDataLengthExceedsMaximum; 0: no limit.
  std::size_t maxResponseBytes = 0;
};

struct TransferResponse {
  std::string url;  // after redirects
  long statusCode = 0;
  HeaderList headers;
};

// Receives one transfer's events on the worker thread, in order, the completion last. Implementations
// only record and hand work to a queue: a slow client would hold up every transfer.
class TransferClient {
 public:
  virtual ~TransferClient() = default;
  virtual void transferDidReceiveResponse(TransferResponse response) = 0;
  virtual void transferDidReceiveData(const std::uint8_t* data, std::size_t size) = 0;
  virtual void transferDidSendBodyData(std::int64_t sent, std::int64_t expected) = 0;
  // A connect-only transfer is open: send and receive may be used.
  virtual void transferDidConnect() {}
  // Null on success.
  virtual void transferDidComplete(std::shared_ptr<NSError> error) = 0;

  // Clock media time of the transfer's last sign of life; the session's time-out checks read it.
  std::atomic<double> lastActivity{0};
};

// The one thread that drives every transfer of the process (a curl multi handle). Calls are cheap and
// may come from any thread; the work happens on the worker.
//
// While a transfer is busy it counts as pending dispatch work, so tests on the virtual clock wait for real
// network answers before moving time; after two seconds without any sign of life it stops counting, so
// a stalled peer cannot hold the clock and the time-out can fire.
class TransferWorker {
 public:
  using Id = std::uint64_t;
  using SendHandler = std::function<void(std::shared_ptr<NSError> error)>;
  using ReceiveHandler = std::function<void(Data data, bool atEOF, std::shared_ptr<NSError> error)>;

  static TransferWorker& shared();

  Id start(TransferPlan plan, std::shared_ptr<TransferClient> client);
  // Ends a transfer with a URL error of `code` (cancelled, timed out). `token` is released only after the
  // client was told, so whoever holds work open through it sees no gap.
  void abort(Id id, std::int64_t code, std::shared_ptr<void> token = nullptr);
  // Ends a connect-only transfer normally.
  void close(Id id);
  void setPaused(Id id, bool paused);
  void send(Id id, Data bytes, SendHandler done);
  void receive(Id id, std::size_t minBytes, std::size_t maxBytes, ReceiveHandler done);

  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;

 private:
  struct Impl;
  TransferWorker();
  Impl* impl_;
};

}  // namespace phone::network
