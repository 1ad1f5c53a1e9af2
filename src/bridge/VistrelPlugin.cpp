#include "src/bridge/VistrelPlugin.h"

#include <cctype>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Json.h"
#include "platform/runtime/Class.h"
#include "src/core/VTHelper.h"
#include "vistrel/Vistrel.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VistrelPlugin";

std::mutex gHandlerMutex;
std::shared_ptr<VistrelEventHandler> gEventHandler;

// "Is a string": a string value, not null.
const std::string* stringArg(const phone::Value& args, const char* key) {
  return args[key].stringIf();
}

// A boolean or integer is taken only from a value answering the conversion; others read as false / 0.
bool boolArg(const phone::Value& args, const char* key) {
  const phone::Value& v = args[key];
  return v.answersNumericConversion() && v.boolValue();
}

phone::Value urlOrNull(const std::optional<std::string>& url) {
  return url ? phone::Value(*url) : phone::Value();
}

std::string nameOf(const phone::Value& key) {
  return key.isString() ? key.string() : key.description();
}

phone::Value webViewClass() {
  phone::Class* cls = phone::NSClassFromString("WKWebView");
  if (!cls) return {};
  return phone::Value(cls->shared_from_this());
}

}  // namespace

const std::map<std::string, std::string>& VistrelPlugin::flutterEventTrackingModeToNative() {
  static const auto* table = new std::map<std::string, std::string>{
      {"FULL_TRACKING", VTEventTrackingModeFullTracking},
      {"IGNORE_USER_INTERACTION", VTEventTrackingModeIgnoreUserInteractionEvents},
      {"IGNORE_NAVIGATION_INTERACTION", VTEventTrackingModeIgnoreNavigationInteractionEvents},
      {"IGNORE_RAGE_CLICKS", VTEventTrackingModeIgnoreRageClickEvents},
      {"NO_TRACKING", VTEventTrackingModeNoTracking},
  };
  return *table;
}

std::shared_ptr<VistrelEventHandler> VistrelPlugin::eventHandler() {
  std::lock_guard<std::mutex> lock(gHandlerMutex);
  return gEventHandler;
}

void VistrelPlugin::registerWithRegistrar(const std::shared_ptr<phone::FlutterPluginRegistrar>& registrar) {
  VTHelper::guardedVoid(kClass, "registerWithRegistrar:", [&] {
    if (!registrar) return;
    auto channel = phone::FlutterMethodChannel::methodChannelWithName("vistrel", registrar->messenger());
    auto plugin = std::make_shared<VistrelPlugin>();
    registrar->addMethodCallDelegate(plugin, channel);
    plugin->channel_ = channel;
    plugin->bridgeInterface_ = VistrelBridgeInterface::initWithMethodChannel(channel);
    auto events = phone::FlutterEventChannel::eventChannelWithName("vistrelEvent", registrar->messenger());
    auto handler = std::make_shared<VistrelEventHandler>();
    {
      std::lock_guard<std::mutex> lock(gHandlerMutex);
      gEventHandler = handler;
    }
    events->setStreamHandler(handler);
    flutterEventTrackingModeToNative();
  });
}

void VistrelPlugin::handleMethodCall(const phone::FlutterMethodCall& call, phone::FlutterResult result) {
  auto self = shared_from_this();
  phone::DispatchQueue::main().async(
      [self, call, result = std::move(result)] { self->_internal_handleMethodCall(call, result); });
}

void VistrelPlugin::_internal_handleMethodCall(const phone::FlutterMethodCall& call,
                                               const phone::FlutterResult& result) {
  // A failure inside still answers the call, with null.
  phone::Value answer = VTHelper::guarded(
      kClass, "handleMethodCall:result:", [&] { return reply(call); }, phone::Value());
  if (result) result(answer);
}

std::optional<std::string> VistrelPlugin::parseUUID(const std::string& text) {
  return VTHelper::canonicalUUID(text);
}

void VistrelPlugin::setupVistrel(const phone::Value& options) {
  VTHelper::guardedVoid(kClass, "setupVistrel:", [&] {
    phone::Value opts{phone::Dictionary()};
    if (const std::string* text = options.stringIf()) {
      std::optional<phone::Value> parsed = phone::Json::parse(*text);
      if (!parsed || !parsed->isDictionary()) return;
      opts = *parsed;
    }
    VTSetupConfiguration configuration = VTSetupConfiguration::initWithKey(opts["ApiKey"]);
    // Hosts using this bridge always record at a regular frame rate.
    configuration.enableAdaptiveFramerate = false;
    if (opts["Fps"].answersNumericConversion()) configuration.framerate = opts["Fps"].integerValue();
    if (opts["StartNewSession"].answersNumericConversion())
      configuration.resetSession = opts["StartNewSession"].boolValue();
    if (opts["StartNewSessionAndUser"].answersNumericConversion())
      configuration.resetSessionAndUser = opts["StartNewSessionAndUser"].boolValue();
    phone::Dictionary framework;
    for (auto [from, to] : {std::pair{"sdk_framework", "sdkFramework"},
                            std::pair{"sdk_framework_version", "sdkFrameworkVersion"},
                            std::pair{"sdk_framework_plugin_version", "sdkFrameworkPluginVersion"}}) {
      if (!opts[from].isNull()) framework.set(to, opts[from]);
    }
    VTSetupConfiguration::setInternalProps(phone::Value(std::move(framework)));
    Vistrel::setupWithConfiguration(configuration);
    Vistrel::registerBridgeInterface(bridgeInterface_);
  });
}

phone::Value VistrelPlugin::reply(const phone::FlutterMethodCall& call) {
  const std::string& m = call.method;
  const phone::Value& args = call.arguments;
  const phone::Value& map = args["map"];

  if (m == "setupBridge") {
    setupVistrel(args["options"]);
  } else if (m == "setupAndStartRecordingBridge") {
    setupVistrel(args["options"]);
    Vistrel::startRecording();
  } else if (m == "setUserIdentifier") {
    if (const std::string* key = stringArg(args, "key")) Vistrel::setUserIdentifier(phone::Value(*key));
    if (const phone::Dictionary* d = map.dictionaryIf())
      for (const auto& [k, v] : *d) Vistrel::setSessionPropertyValue(v, nameOf(k));
  } else if (m == "resetSession") {
    Vistrel::resetSessionAndUser(boolArg(args, "resetUser"));
  } else if (m == "startRecording") {
    Vistrel::startRecording();
  } else if (m == "stopRecording") {
    Vistrel::stopRecording();
  } else if (m == "isRecording") {
    return phone::Value(Vistrel::isRecording());
  } else if (m == "startTimedCustomEvent") {
    const std::string* key = stringArg(args, "key");
    if (!key) return {};
    std::string id = Vistrel::startTimedCustomEventWithName(phone::Value(*key), map);
    return id.empty() ? phone::Value() : phone::Value(id);
  } else if (m == "stopTimedCustomEvent") {
    if (const std::string* key = stringArg(args, "key"))
      if (auto id = parseUUID(*key)) Vistrel::trackTimedCustomEventWithEventId(*id, map);
  } else if (m == "cancelTimedCustomEvent") {
    if (const std::string* key = stringArg(args, "key"))
      if (auto id = parseUUID(*key))
        Vistrel::trackTimedCustomEventCancelWithEventId(*id, args["reason"], map);
  } else if (m == "trackCustomEvent") {
    if (const std::string* key = stringArg(args, "key"))
      Vistrel::trackCustomEventWithName(phone::Value(*key), map);
  } else if (m == "trackNavigationEvent") {
    if (const std::string* key = stringArg(args, "key")) {
      const phone::Value& type = args["type"];
      bool exit = type.answersNumericConversion() && type.integerValue() == 1;
      Vistrel::trackNavigationEventWithControllerId(*key, exit ? "exit" : "enter");
    }
  } else if (m == "enableWebviewRecording") {
    if (boolArg(args, "enabled"))
      Vistrel::registerWhitelistedObject(webViewClass());
    else
      Vistrel::registerBlacklistedObject(webViewClass());
  } else if (m == "setEventTrackingMode") {
    if (const std::string* name = stringArg(args, "eventTrackingMode")) {
      const auto& table = flutterEventTrackingModeToNative();
      if (auto it = table.find(*name); it != table.end()) Vistrel::setEventTrackingModeTo(it->second);
    }
  } else if (m == "setEventTrackingModes") {
    phone::Array modes;
    if (const phone::Array* list = args["eventTrackingModes"].arrayIf()) {
      const auto& table = flutterEventTrackingModeToNative();
      for (const phone::Value& v : *list)
        if (const std::string* s = v.stringIf())
          if (auto it = table.find(*s); it != table.end()) modes.emplace_back(it->second);
    }
    Vistrel::setEventTrackingModesTo(modes);
  } else if (m == "setGlobalEventProperty") {
    const std::string* key = stringArg(args, "key");
    const std::string* value = stringArg(args, "value");
    if (key && value)
      Vistrel::setGlobalEventPropertyValue(phone::Value(*value), *key, boolArg(args, "immutable") ? 1 : 0);
  } else if (m == "setGlobalEventProperties") {
    if (const phone::Dictionary* d = map.dictionaryIf()) {
      std::uint64_t options = boolArg(args, "immutable") ? 1 : 0;
      for (const auto& [k, v] : *d) Vistrel::setGlobalEventPropertyValue(v, nameOf(k), options);
    }
  } else if (m == "removeGlobalEventProperty") {
    if (const std::string* key = stringArg(args, "key")) Vistrel::removeGlobalEventPropertyForName(*key);
  } else if (m == "removeAllGlobalEventProperties") {
    Vistrel::clearGlobalEventProperties();
  } else if (m == "getDashboardSessionUrl") {
    return urlOrNull(
        Vistrel::getDashboardSessionURLWithCurrentTimestamp(boolArg(args, "withCurrentTimestamp")));
  } else if (m == "getDashboardVisitorUrl") {
    return urlOrNull(Vistrel::getDashboardVisitorURL());
  } else if (m == "setRenderingMode") {
    const phone::Value& mode = args["renderingMode"];
    std::int64_t n = mode.answersNumericConversion() ? mode.integerValue() : -1;
    if (n == 2)
      Vistrel::setRenderingModeTo(std::string(VTRenderingModeWireframe),
                                  std::string(VTRenderingModeOptionColorWireframe));
    else if (n == 1)
      Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));
    else
      Vistrel::setRenderingModeTo(std::string(VTRenderingModeNative));
  } else if (m == "setReferrer" || m == "flush" || m == "enableCrashlytics") {
    // accepted, nothing to do
  } else {
    return phone::FlutterMethodNotImplemented();
  }
  return {};
}

}  // namespace vistrel
