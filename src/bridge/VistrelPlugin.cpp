/*
 * Connects Flutter method calls to the static Vistrel interface. Registration creates the method
 * channel, the plug-in, its bridge interface and the event handler. Each incoming call is then
 * queued to the main queue, looked up by name in a table of small handlers, and answered with the
 * handler's value, or null if it fails. Handlers check argument types themselves and mostly skip a
 * call whose arguments do not fit, so the Flutter side sees null rather than an error. Setup
 * parses a JSON options text and hands the bridge interface to Vistrel.
 */
#include "src/bridge/VistrelPlugin.h"

#include <cctype>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Json.h"
#include "platform/runtime/Class.h"
#include "src/core/VTHelper.h"
#include "vistrel/Vistrel.h"
#include "vistrel/VistrelFlutterPlugin.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VistrelPlugin";

// Guards gEventHandler, which registration replaces and eventHandler() copies out under the lock.
std::mutex gHandlerMutex;
std::shared_ptr<VistrelEventHandler> gEventHandler;

// "Is a string": a string value, not null.
const std::string* stringArg(const phone::Value& args, const char* key) {
  return args[key].stringIf();
}

// A boolean or integer is taken only from a value answering the conversion; others read as false / 0.
bool boolArg(const phone::Value& args, const char* key) {
  // A missing or unsuitable value gives false, so each flag read through here is off unless the
  // caller turns it on.
  const phone::Value& v = args[key];
  return v.answersNumericConversion() && v.boolValue();
}

phone::Value urlOrNull(const std::optional<std::string>& url) {
  return url ? phone::Value(*url) : phone::Value();
}

// Dictionary keys need not be strings; other keys are turned into a property name through their
// description.
std::string nameOf(const phone::Value& key) {
  return key.isString() ? key.string() : key.description();
}

phone::Value webViewClass() {
  // Looked up by name at run time; when WKWebView is not loaded the result is a null value, which
  // the caller passes on as it is.
  phone::Class* cls = phone::NSClassFromString("WKWebView");
  if (!cls) return {};
  return phone::Value(cls->shared_from_this());
}

}  // namespace

const std::map<std::string, std::string>& VistrelPlugin::flutterEventTrackingModeToNative() {
  // Allocated once and never freed, so references handed out stay valid until the process ends.
  // The initialisation of a local static is thread-safe.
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
    // Without a registrar there is no messenger to build channels on, so nothing is registered and
    // gEventHandler keeps its value.
    if (!registrar) return;
    auto channel = phone::FlutterMethodChannel::methodChannelWithName("vistrel", registrar->messenger());
    auto plugin = std::make_shared<VistrelPlugin>();
    registrar->addMethodCallDelegate(plugin, channel);
    plugin->channel_ = channel;
    // The bridge interface shares the plug-in's channel, so calls in both directions use the one
    // named "vistrel".
    plugin->bridgeInterface_ = VistrelBridgeInterface::initWithMethodChannel(channel);
    auto events = phone::FlutterEventChannel::eventChannelWithName("vistrelEvent", registrar->messenger());
    auto handler = std::make_shared<VistrelEventHandler>();
    {
      // The lock covers only the assignment; the handler is given to the event channel after it is
      // released.
      std::lock_guard<std::mutex> lock(gHandlerMutex);
      gEventHandler = handler;
    }
    events->setStreamHandler(handler);
    // The result is ignored: the call builds the table now instead of during the first
    // tracking-mode call.
    flutterEventTrackingModeToNative();
  });
}

void VistrelPlugin::handleMethodCall(const phone::FlutterMethodCall& call, phone::FlutterResult result) {
  // The queued block holds this reference, so the plug-in lives until the call is answered. It
  // requires the plug-in to be owned by a shared_ptr, as registerWithRegistrar arranges.
  auto self = shared_from_this();
  phone::DispatchQueue::main().async(
      [self, call, result = std::move(result)] { self->_internal_handleMethodCall(call, result); });
}

void VistrelPlugin::_internal_handleMethodCall(const phone::FlutterMethodCall& call,
                                               const phone::FlutterResult& result) {
  // A failure inside still answers the call, with null.
  phone::Value answer = VTHelper::guarded(
      kClass, "handleMethodCall:result:", [&] { return reply(call); }, phone::Value());
  // Runs after the guard, so a handler that failed and one that returned null are answered in the
  // same way.
  if (result) result(answer);
}

std::optional<std::string> VistrelPlugin::parseUUID(const std::string& text) {
  return VTHelper::canonicalUUID(text);
}

// The options are either absent or a JSON object text. A value that is not a string leaves opts
// empty and setup goes on with defaults, but a string that does not parse to an object, such as
// "[1]", ends the method before anything is configured.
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
    // This and the next two options overwrite the configuration only when they can be converted,
    // so a missing one keeps the value initWithKey gave it.
    if (opts["Fps"].answersNumericConversion()) configuration.framerate = opts["Fps"].integerValue();
    if (opts["StartNewSession"].answersNumericConversion())
      configuration.resetSession = opts["StartNewSession"].boolValue();
    if (opts["StartNewSessionAndUser"].answersNumericConversion())
      configuration.resetSessionAndUser = opts["StartNewSessionAndUser"].boolValue();
    // Collects the framework details under the names the SDK uses. Absent entries are left out
    // rather than stored as null: options holding only "sdk_framework" give a dictionary with the
    // single key "sdkFramework".
    phone::Dictionary framework;
    for (auto [from, to] : {std::pair{"sdk_framework", "sdkFramework"},
                            std::pair{"sdk_framework_version", "sdkFrameworkVersion"},
                            std::pair{"sdk_framework_plugin_version", "sdkFrameworkPluginVersion"}}) {
      if (!opts[from].isNull()) framework.set(to, opts[from]);
    }
    VTSetupConfiguration::setInternalProps(phone::Value(std::move(framework)));
    Vistrel::setupWithConfiguration(configuration);
    // Registered after setup, and only when the steps before it have not failed, since a failure
    // leaves the guarded block.
    Vistrel::registerBridgeInterface(bridgeInterface_);
  });
}

namespace {

// One method of the channel: the plug-in, the call's arguments and its "map" argument; answers the reply,
// null for methods without one.
using MethodHandler = phone::Value (*)(VistrelPlugin& plugin, const phone::Value& args,
                                       const phone::Value& map);

phone::Value none() {
  return {};
}

// Maps channel method names to handlers. The string_view keys point at string literals, which live
// as long as the program, and the lambdas capture nothing, so they convert to plain function
// pointers. Anything a handler needs must come through its three parameters.
const std::unordered_map<std::string_view, MethodHandler>& methodTable() {
  static const auto* table = new std::unordered_map<std::string_view, MethodHandler>{
      {"setupBridge",
       [](VistrelPlugin& plugin, const phone::Value& args, const phone::Value&) {
         plugin.setupVistrel(args["options"]);
         return none();
       }},
      {"setupAndStartRecordingBridge",
       [](VistrelPlugin& plugin, const phone::Value& args, const phone::Value&) {
         plugin.setupVistrel(args["options"]);
         // Called whatever setupVistrel did, because that method returns nothing and keeps its
         // failures to itself.
         Vistrel::startRecording();
         return none();
       }},
      {"setUserIdentifier",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value& map) {
         if (const std::string* key = stringArg(args, "key")) Vistrel::setUserIdentifier(phone::Value(*key));
         // The properties are applied even when "key" is missing or is not a string.
         if (const phone::Dictionary* d = map.dictionaryIf())
           for (const auto& [k, v] : *d) Vistrel::setSessionPropertyValue(v, nameOf(k));
         return none();
       }},
      {"resetSession",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         // Without "resetUser" the flag passed is false.
         Vistrel::resetSessionAndUser(boolArg(args, "resetUser"));
         return none();
       }},
      {"startRecording",
       [](VistrelPlugin&, const phone::Value&, const phone::Value&) {
         Vistrel::startRecording();
         return none();
       }},
      {"stopRecording",
       [](VistrelPlugin&, const phone::Value&, const phone::Value&) {
         Vistrel::stopRecording();
         return none();
       }},
      {"isRecording", [](VistrelPlugin&, const phone::Value&,
                         const phone::Value&) { return phone::Value(Vistrel::isRecording()); }},
      {"startTimedCustomEvent",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value& map) {
         const std::string* key = stringArg(args, "key");
         if (!key) return none();
         std::string id = Vistrel::startTimedCustomEventWithName(phone::Value(*key), map);
         // An empty identifier becomes null, so the Flutter side has one value to test for an
         // event that did not start.
         return id.empty() ? phone::Value() : phone::Value(id);
       }},
      {"stopTimedCustomEvent",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value& map) {
         if (const std::string* key = stringArg(args, "key"))
           if (auto id = VistrelPlugin::parseUUID(*key)) Vistrel::trackTimedCustomEventWithEventId(*id, map);
         return none();
       }},
      {"cancelTimedCustomEvent",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value& map) {
         // Takes the same identifier check as stopTimedCustomEvent; "reason" is passed on
         // unchecked, whatever its type.
         if (const std::string* key = stringArg(args, "key"))
           if (auto id = VistrelPlugin::parseUUID(*key))
             Vistrel::trackTimedCustomEventCancelWithEventId(*id, args["reason"], map);
         return none();
       }},
      {"trackCustomEvent",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value& map) {
         if (const std::string* key = stringArg(args, "key"))
           Vistrel::trackCustomEventWithName(phone::Value(*key), map);
         return none();
       }},
      {"trackNavigationEvent",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         if (const std::string* key = stringArg(args, "key")) {
           const phone::Value& type = args["type"];
           // Only 1 means exit. A type of 0, any other number or a missing type is reported as
           // "enter".
           bool exit = type.answersNumericConversion() && type.integerValue() == 1;
           Vistrel::trackNavigationEventWithControllerId(*key, exit ? "exit" : "enter");
         }
         return none();
       }},
      {"enableWebviewRecording",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         // A missing "enabled" reads as false and so takes the blacklisting branch.
         if (boolArg(args, "enabled"))
           Vistrel::registerWhitelistedObject(webViewClass());
         else
           Vistrel::registerBlacklistedObject(webViewClass());
         return none();
       }},
      {"setEventTrackingMode",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         if (const std::string* name = stringArg(args, "eventTrackingMode")) {
           const auto& modes = VistrelPlugin::flutterEventTrackingModeToNative();
           // A name that is not in the table leaves the current mode as it is.
           if (auto it = modes.find(*name); it != modes.end()) Vistrel::setEventTrackingModeTo(it->second);
         }
         return none();
       }},
      {"setEventTrackingModes",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         // Unknown names and values that are not strings are skipped: ["NO_TRACKING", "OTHER"]
         // passes on one mode. Unlike the single-mode call, this one always reaches Vistrel, with
         // an empty array when there is no list or no name matches.
         phone::Array modes;
         if (const phone::Array* list = args["eventTrackingModes"].arrayIf()) {
           const auto& names = VistrelPlugin::flutterEventTrackingModeToNative();
           for (const phone::Value& v : *list)
             if (const std::string* s = v.stringIf())
               if (auto it = names.find(*s); it != names.end()) modes.emplace_back(it->second);
         }
         Vistrel::setEventTrackingModesTo(modes);
         return none();
       }},
      {"setGlobalEventProperty",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         const std::string* key = stringArg(args, "key");
         const std::string* value = stringArg(args, "value");
         // Both must be strings, otherwise nothing is set. The plural form below accepts values of
         // other types too.
         if (key && value)
           Vistrel::setGlobalEventPropertyValue(phone::Value(*value), *key,
                                                boolArg(args, "immutable") ? 1 : 0);
         return none();
       }},
      {"setGlobalEventProperties",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value& map) {
         if (const phone::Dictionary* d = map.dictionaryIf()) {
           // One options value, 1 for immutable and 0 otherwise, is applied to every entry of the
           // map.
           std::uint64_t options = boolArg(args, "immutable") ? 1 : 0;
           for (const auto& [k, v] : *d) Vistrel::setGlobalEventPropertyValue(v, nameOf(k), options);
         }
         return none();
       }},
      {"removeGlobalEventProperty",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         if (const std::string* key = stringArg(args, "key")) Vistrel::removeGlobalEventPropertyForName(*key);
         return none();
       }},
      {"removeAllGlobalEventProperties",
       [](VistrelPlugin&, const phone::Value&, const phone::Value&) {
         Vistrel::clearGlobalEventProperties();
         return none();
       }},
      {"getDashboardSessionUrl",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         // Null is returned when there is no URL; a missing "withCurrentTimestamp" asks for the
         // link without it.
         return urlOrNull(
             Vistrel::getDashboardSessionURLWithCurrentTimestamp(boolArg(args, "withCurrentTimestamp")));
       }},
      {"getDashboardVisitorUrl",
       [](VistrelPlugin&, const phone::Value&, const phone::Value&) {
         return urlOrNull(Vistrel::getDashboardVisitorURL());
       }},
      {"setRenderingMode",
       [](VistrelPlugin&, const phone::Value& args, const phone::Value&) {
         const phone::Value& mode = args["renderingMode"];
         // The -1 stands for an unusable argument and matches neither case below, so a missing
         // mode, 0 or 3 all select native rendering.
         std::int64_t n = mode.answersNumericConversion() ? mode.integerValue() : -1;
         if (n == 2)
           Vistrel::setRenderingModeTo(std::string(VTRenderingModeWireframe),
                                       std::string(VTRenderingModeOptionColorWireframe));
         else if (n == 1)
           Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));
         else
           Vistrel::setRenderingModeTo(std::string(VTRenderingModeNative));
         return none();
       }},
      // Accepted; nothing to do.
      {"setReferrer", [](VistrelPlugin&, const phone::Value&, const phone::Value&) { return none(); }},
      {"flush", [](VistrelPlugin&, const phone::Value&, const phone::Value&) { return none(); }},
      {"enableCrashlytics", [](VistrelPlugin&, const phone::Value&, const phone::Value&) { return none(); }},
  };
  return *table;
}

}  // namespace

// Finds the handler by exact, case-sensitive name. The arguments and their "map" entry are passed
// by reference and are valid only during the call, so a handler must not keep them.
phone::Value VistrelPlugin::reply(const phone::FlutterMethodCall& call) {
  const auto& table = methodTable();
  auto it = table.find(call.method);
  // Returned like any other reply, and so delivered through the same result callback.
  if (it == table.end()) return phone::FlutterMethodNotImplemented();
  const phone::Value& args = call.arguments;
  return it->second(*this, args, args["map"]);
}

void registerVistrelFlutterPlugin(const std::shared_ptr<phone::FlutterPluginRegistrar>& registrar) {
  VistrelPlugin::registerWithRegistrar(registrar);
}

std::shared_ptr<VTBridgeInterface> vistrelFlutterBridgeInterface(
    const std::shared_ptr<phone::FlutterPluginRegistrar>& registrar) {
  // Builds a new channel object and a new bridge interface, separate from those held by the
  // plug-in, and does not register them with Vistrel. Callers get null for a null registrar or
  // after a failure.
  return VTHelper::guarded(
      kClass, "bridgeInterface",
      [&]() -> std::shared_ptr<VTBridgeInterface> {
        if (!registrar) return nullptr;
        return VistrelBridgeInterface::initWithMethodChannel(
            phone::FlutterMethodChannel::methodChannelWithName("vistrel", registrar->messenger()));
      },
      std::shared_ptr<VTBridgeInterface>());
}

}  // namespace vistrel
