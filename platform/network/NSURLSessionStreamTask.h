#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/network/NSURLSessionTask.h"

namespace phone {

// A plain TCP connection to a host and port. Resume connects; reads and writes complete on the session's
// delegate queue, in order. Closing both directions (or cancelling) completes the task.
class NSURLSessionStreamTask : public NSURLSessionTask {
  VT_RUNTIME_CLASS(NSURLSessionStreamTask, NSURLSessionTask)
 public:
  using ReadCompletion =
      std::function<void(const Data& data, bool atEOF, const std::shared_ptr<NSError>& error)>;
  using WriteCompletion = std::function<void(const std::shared_ptr<NSError>& error)>;

  NSURLSessionStreamTask() = default;

  const std::string& host() const { return host_; }
  std::int64_t port() const { return port_; }

  // Answers with at least `minBytes` (fewer only at the end of the stream) and at most `maxBytes`.
  // The time-out is the session's request time-out; the per-call value is accepted for compatibility.
  void readDataOfMinLength(std::size_t minBytes, std::size_t maxBytes, double timeout,
                           ReadCompletion completion);
  void writeData(Data data, double timeout, WriteCompletion completion);
  void closeWrite();
  void closeRead();

 protected:
  friend class NSURLSession;
  bool buildTransfer(network::TransferPlan& plan, std::shared_ptr<NSError>& error) override;
  void deliverCompletion() override;
  void didConnect() override;
  bool timeoutApplies() const override { return !connected_.load(); }
  void maybeClose();

  std::string host_;
  std::int64_t port_ = 0;
  std::shared_ptr<NSError> startError_;
  std::atomic<bool> readClosed_{false};
  std::atomic<bool> writeClosed_{false};
  std::atomic<bool> connected_{false};
};

}  // namespace phone
