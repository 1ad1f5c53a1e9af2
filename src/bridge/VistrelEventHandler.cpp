/*
 * Forwards dashboard URL notifications to a Flutter event sink. Listening registers one observer
 * for each of two notification names and stores the sink; cancelling or destruction removes the
 * observers. mutex_ guards the sink and the observer tokens, and on cancel or delivery it is
 * released before outside code is called.
 */
#include "src/bridge/VistrelEventHandler.h"

#include "platform/foundation/NotificationCenter.h"
#include "vistrel/VTDashboard.h"
#include "vistrel/Vistrel.h"

namespace vistrel {

VistrelEventHandler::~VistrelEventHandler() {
  for (auto token : observers_) phone::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<phone::FlutterError> VistrelEventHandler::onListenWithArguments(
    const phone::Value&, phone::FlutterEventSink events) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second listen while a sink is set keeps the first sink and reports no error, so the
  // observers are not registered twice.
  if (eventSink_) return nullptr;
  auto& center = phone::NotificationCenter::defaultCenter();
  for (const char* name :
       {VTDashboardSessionURLChangedNotification, VTDashboardVisitorURLChangedNotification})
    observers_.push_back(center.addObserver(
        name, nullptr, [this](const phone::Notification& n) { dashboardURLDidChange(n); }));
  eventSink_ = std::move(events);
  return nullptr;
}

std::shared_ptr<phone::FlutterError> VistrelEventHandler::onCancelWithArguments(const phone::Value&) {
  std::vector<std::uint64_t> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!eventSink_) return nullptr;
    // Takes the tokens out under the lock so that they can be removed without holding mutex_,
    // which dashboardURLDidChange also takes.
    observers.swap(observers_);
    eventSink_ = nullptr;
  }
  for (auto token : observers) phone::NotificationCenter::defaultCenter().removeObserver(token);
  return nullptr;
}

bool VistrelEventHandler::isListening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(eventSink_);
}

void VistrelEventHandler::dashboardURLDidChange(const phone::Notification& notification) {
  phone::FlutterEventSink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the sink runs unlocked; after a cancel the copy is empty and nothing is sent.
    sink = eventSink_;
  }
  if (!sink) return;
  std::optional<std::string> url;
  if (notification.name == VTDashboardSessionURLChangedNotification)
    url = Vistrel::getDashboardSessionURLWithCurrentTimestamp(false);
  else if (notification.name == VTDashboardVisitorURLChangedNotification)
    url = Vistrel::getDashboardVisitorURL();
  else
    return;
  sink(url ? phone::Value(*url) : phone::Value());
}

}  // namespace vistrel
