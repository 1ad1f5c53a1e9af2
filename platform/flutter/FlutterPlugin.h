#pragma once

#include "platform/flutter/FlutterMethodCall.h"
#include "platform/flutter/FlutterMethodChannel.h"

namespace phone {

// A plug-in object that serves method calls of the channels it was registered for.
class FlutterPlugin {
 public:
  virtual ~FlutterPlugin() = default;
  // Unless a plug-in says otherwise, it knows no method.
  virtual void handleMethodCall(const FlutterMethodCall& call, FlutterResult result) {
    (void)call;
    result(FlutterMethodNotImplemented());
  }
};

}  // namespace phone
