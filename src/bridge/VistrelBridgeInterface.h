#pragma once

#include <memory>
#include <string>

#include "platform/flutter/FlutterMethodChannel.h"
#include "platform/graphics/UIColor.h"
#include "src/wireframe/VTBridgeInterface.h"
#include "src/wireframe/VTWireframeData.h"

namespace vistrel {

// Asks the Flutter side to describe its screen ("obtainWireframeData") and reads its JSON reply.
class VistrelBridgeInterface : public VTBridgeInterface {
 public:
  explicit VistrelBridgeInterface(std::shared_ptr<phone::FlutterMethodChannel> channel)
      : channel_(std::move(channel)) {}
  static std::shared_ptr<VistrelBridgeInterface> initWithMethodChannel(
      std::shared_ptr<phone::FlutterMethodChannel> channel) {
    return std::make_shared<VistrelBridgeInterface>(std::move(channel));
  }

  void obtainWireframeDataWithCompletion(
      std::function<void(phone::ObjectRef wireframeData)> completion) override;
  const std::shared_ptr<phone::FlutterMethodChannel>& channel() const { return channel_; }

  // The reply of "obtainWireframeData" as data, or null when it is not a JSON object text.
  static std::shared_ptr<VTWireframeData> wireframeDataFromReply(const phone::Value& reply);
  // "#AARRGGBB": the first character is dropped and the rest read as hexadecimal.
  static phone::UIColorRef fromARGBHex(const std::string& text);

 private:
  std::shared_ptr<phone::FlutterMethodChannel> channel_;
};

}  // namespace vistrel
