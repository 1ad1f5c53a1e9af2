#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/flutter/FlutterEventChannel.h"

namespace phone {
struct Notification;
}

namespace vistrel {

// Streams every dashboard-link change to the Flutter side while it listens on "vistrelEvent".
class VistrelEventHandler : public phone::FlutterStreamHandler {
 public:
  ~VistrelEventHandler() override;
  std::shared_ptr<phone::FlutterError> onListenWithArguments(const phone::Value& arguments,
                                                             phone::FlutterEventSink events) override;
  std::shared_ptr<phone::FlutterError> onCancelWithArguments(const phone::Value& arguments) override;
  // Sends the current link of the notification's kind (or null) to the listener.
  void dashboardURLDidChange(const phone::Notification& notification);
  bool isListening() const;

 private:
  mutable std::mutex mutex_;
  phone::FlutterEventSink eventSink_;
  std::vector<std::uint64_t> observers_;
};

}  // namespace vistrel
