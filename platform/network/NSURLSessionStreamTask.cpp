/*
 * Runs a raw connection on top of the general task life cycle. The plan asks the shared worker for
 * a connection only, and reads and writes are then handed to that worker under the transfer's id.
 * Closing a direction sets a flag that turns away later calls; the connection itself is closed
 * once both flags are set.
 */
#include "platform/network/NSURLSessionStreamTask.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/network/NSURLSession.h"
#include "platform/network/TransferWorker.h"

namespace phone {

bool NSURLSessionStreamTask::buildTransfer(network::TransferPlan& plan, std::shared_ptr<NSError>& error) {
  if (startError_) {
    error = startError_;
    return false;
  }
  // Ports 1 to 65535 pass; 0, the field's initial value, is refused like an empty host.
  if (host_.empty() || port_ <= 0 || port_ > 65535) {
    error = NSError::urlError(NSURLErrorCannotFindHost);
    return false;
  }
  // A host containing a colon is taken as IPv6 and put in brackets, so that its own colons are not
  // read as the start of the port.
  bool ipv6 = host_.find(':') != std::string::npos;
  plan.url = "http://" + (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  plan.connectOnly = true;
  return true;
}

void NSURLSessionStreamTask::didConnect() {
  // Makes timeoutApplies() false, so the next checkTimeout() returns without scheduling another.
  connected_.store(true);
}

void NSURLSessionStreamTask::readDataOfMinLength(std::size_t minBytes, std::size_t maxBytes, double timeout,
                                                 ReadCompletion completion) {
  (void)timeout;
  auto self = std::static_pointer_cast<NSURLSessionStreamTask>(shared_from_this());
  auto queue = session()->delegateQueue();
  auto deliver = [queue, completion](Data data, bool atEOF, std::shared_ptr<NSError> error) {
    if (completion)
      queue->async([completion, data = std::move(data), atEOF, error] { completion(data, atEOF, error); });
  };
  // A transfer id of 0 means nothing was started. The caller then gets empty data, end of stream
  // and an error, without the worker being asked.
  if (readClosed_.load() || !transferId()) {
    deliver(Data(), true, NSError::urlError(NSURLErrorNetworkConnectionLost, host_));
    return;
  }
  network::TransferWorker::shared().receive(transferId(), minBytes, maxBytes, deliver);
}

void NSURLSessionStreamTask::writeData(Data data, double timeout, WriteCompletion completion) {
  (void)timeout;
  auto session = this->session();
  auto deliver = [session, completion](std::shared_ptr<NSError> error) {
    if (completion) session->performOnDelegateQueue([completion, error] { completion(error); });
  };
  if (writeClosed_.load() || !transferId()) {
    deliver(NSError::urlError(NSURLErrorNetworkConnectionLost, host_));
    return;
  }
  network::TransferWorker::shared().send(transferId(), std::move(data), deliver);
}

void NSURLSessionStreamTask::closeWrite() {
  writeClosed_.store(true);
  maybeClose();
}

void NSURLSessionStreamTask::closeRead() {
  readClosed_.store(true);
  maybeClose();
}

void NSURLSessionStreamTask::maybeClose() {
  // Closing one side only stops new calls on that side; the other keeps working.
  if (readClosed_.load() && writeClosed_.load() && transferId())
    network::TransferWorker::shared().close(transferId());
}

void NSURLSessionStreamTask::deliverCompletion() {
  if (auto delegate = this->delegate()) delegate->didCompleteWithError(*session(), *this, error());
}

}  // namespace phone
