/*
 * Forwards the SDK's public static calls to the controller, the property stores, the snapshot
 * ticker and the integrations handler. Bodies run inside a VTHelper guard labelled with a method
 * name, except for the version and application queries and the short forms that pass to a fuller
 * method. Setup comes first: it sets the key and modes, switches recording off and starts the
 * ticker and the changes detector; startRecording then turns recording on. The two setup forms
 * take similar steps, one from a dictionary and one from a configuration object, so a change to
 * one usually concerns the other.
 */
#include "vistrel/Vistrel.h"

#include <mutex>

#include "core/VTGlobalProperties.h"
#include "core/VTHelper.h"
#include "src/app/VistrelController.h"
#include "src/capture/VTChangesDetector.h"
#include "src/capture/VTSensitiveViews.h"
#include "src/capture/VTSnapshotTicker.h"
#include "src/events/VTHostEvents.h"
#include "src/events/VTInterfaceHooks.h"
#include "src/events/VTURLSessionTasksObserver.h"
#include "src/integrations/VTIntegrationsHandler.h"
#include "src/integrations/VTSegmentMiddleware.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "Vistrel";

// Fetching the shared controller also makes it on first use, and making it runs VTInstall, which
// connects the subsystems. That is why some methods below call this and ignore the result.
std::shared_ptr<VistrelController> controller() {
  return VistrelController::sharedInstance();
}

// For bodies without a result. Methods that return something call VTHelper::guarded directly and
// give it a fallback value as the last argument.
template <class F>
void guarded(const char* method, F&& body) {
  VTHelper::guardedVoid(kClass, method, std::forward<F>(body));
}

// Anything but a string, null included, becomes nullopt; a number is not converted to text.
std::optional<std::string> optionalString(const phone::Value& v) {
  if (const std::string* s = v.stringIf()) return *s;
  return std::nullopt;
}

// Both setup forms call this, with true or false, so a mode given in an earlier setup does not
// leave its YES behind. The flag is stored as text, not as a boolean.
void storeCustomRenderingMode(bool custom) {
  VTGlobalProperties::propertiesOfKind(VTSettings)
      ->setPropertyValue(custom ? "YES" : "NO", VTCustomRenderingModeKey, 0);
}

}  // namespace

// --- setup ---

void Vistrel::setupWithKey(const std::optional<std::string>& key) {
  setupWithKey(key, phone::Value());
}

void Vistrel::setupWithKey(const std::optional<std::string>& key, const phone::Value& options) {
  guarded("setupWithKey:options:", [&] {
    auto c = controller();
    const phone::Value& o = options;
    c->setKey(key);
    // The override is handed over even when it is empty, so a setup without a framerate passes an
    // empty dictionary rather than skipping the call.
    phone::Dictionary override;
    if (o[VTSetupOptionFramerateKey].isNumber()) override.set("framerate", o[VTSetupOptionFramerateKey]);
    c->setOverrideVideoSettings(phone::Value(std::move(override)));
    // Only a value that can be read as a number is applied. With the option missing, no setter is
    // called and the current setting stays; analytics mode and the adaptive framerate below follow
    // the same rule.
    if (o[VTSetupOptionEnableCrashyticsKey].answersNumericConversion())
      c->setCrashlyticsEnabled(o[VTSetupOptionEnableCrashyticsKey].boolValue());
    if (o[VTSetupOptionAnalyticsOnlyKey].answersNumericConversion())
      c->setIsAnalyticsOnlyMode(o[VTSetupOptionAnalyticsOnlyKey].boolValue());
    if (!o[VTSetupOptionRenderingModeKey].isNull()) {
      storeCustomRenderingMode(true);
      // A mode that is neither null nor a string still counts as given and reaches the controller
      // as nullopt.
      c->switchRenderingModeTo(optionalString(o[VTSetupOptionRenderingModeKey]),
                               optionalString(o[VTSetupOptionRenderingModeOptionsKey]));
    } else {
      storeCustomRenderingMode(false);
    }
    if (const phone::Array* modes = o[VTSetupOptionEventTrackingModesKey].arrayIf())
      c->setEventTrackingModes(*modes);
    // For the two reset options, missing and false mean the same, so both become false here.
    auto asBool = [&](const char* k) { return o[k].answersNumericConversion() && o[k].boolValue(); };
    bool resetSession = asBool(VTSetupOptionStartNewSessionKey);
    bool resetUser = asBool(VTSetupOptionStartNewSessionAndResetUserKey);
    // Either option resets the session, and the argument says whether the user is reset too: the
    // session option alone passes false, the user option or both pass true. It works on the cached
    // settings, before recording can be switched on.
    if (resetSession || resetUser) VTCacheManager::resetSessionInCachedSessionSettings(resetUser);
    if (const std::string* plugin = o["$$bridge$$"].stringIf())
      VTHelper::sharedInstance().setSdkFrameworkPluginVersion(*plugin);
    // Setup leaves recording off, even when it is repeated during a recording; the setupAndStart
    // forms switch it on afterwards.
    c->setIsRecording(false);
    VTSnapshotTicker& ticker = VTSnapshotTicker::shared();
    ticker.start();
    // The option asks for an adaptive rate and the ticker for a regular one, hence the negation:
    // true gives setForceRegularFramerate(false). Without the option the ticker keeps its current
    // choice.
    if (o[VTSetupOptionUseAdaptiveFramerateKey].answersNumericConversion())
      ticker.setForceRegularFramerate(!o[VTSetupOptionUseAdaptiveFramerateKey].boolValue());
    // Asks the ticker rather than the option, so the detector agrees with it even when the option
    // was absent. An option of false forces the regular rate, and start then gets false.
    VTChangesDetector::start(!ticker.forceRegularFramerate());
    VTURLSessionTasksObserver::setHeaderFilters(o[VTSetupOptionRequestHeaderFiltersKey],
                                                o[VTSetupOptionURLPatternFiltersKey],
                                                o[VTSetupOptionURLQueryParamFiltersKey]);
  });
}

void Vistrel::setupAndStartRecordingWithKey(const std::optional<std::string>& key) {
  setupAndStartRecordingWithKey(key, phone::Value());
}

void Vistrel::setupAndStartRecordingWithKey(const std::optional<std::string>& key,
                                            const phone::Value& options) {
  // Setup switches recording off, so the start has to come second.
  setupWithKey(key, options);
  startRecording();
}

// Differs from the dictionary form where a field always has a value: the framework details and the
// choice of framerate mode are applied on each call, not only when the host supplied them.
void Vistrel::setupWithConfiguration(const VTSetupConfiguration& configuration) {
  guarded("setupWithConfiguration:", [&] {
    const VTSetupConfiguration& cfg = configuration;
    auto c = controller();
    c->setKey(cfg.apiKey);
    phone::Dictionary override;
    // A framerate below 1 counts as not given: 0 leaves the override empty, while 30 is put into
    // it.
    if (cfg.framerate >= 1) override.set("framerate", cfg.framerate);
    c->setOverrideVideoSettings(phone::Value(std::move(override)));
    if (cfg.renderingMode) {
      storeCustomRenderingMode(true);
      c->switchRenderingModeTo(cfg.renderingMode, cfg.renderingModeOption);
    } else {
      storeCustomRenderingMode(false);
    }
    // An empty list is treated like no list, so the current modes stay.
    if (cfg.eventTrackingModes && !cfg.eventTrackingModes->empty())
      c->setEventTrackingModes(phone::Array(cfg.eventTrackingModes->begin(), cfg.eventTrackingModes->end()));
    if (cfg.resetSession || cfg.resetSessionAndUser)
      VTCacheManager::resetSessionInCachedSessionSettings(cfg.resetSessionAndUser);
    if (cfg.enableIntegrations)
      VTIntegrationsHandler::sharedInstance().enableIntegrations(*cfg.enableIntegrations);
    VTHelper& helper = VTHelper::sharedInstance();
    helper.setSdkFramework(cfg.sdkFramework());
    helper.setSdkFrameworkVersion(cfg.sdkFrameworkVersion());
    helper.setSdkFrameworkPluginVersion(cfg.sdkFrameworkPluginVersion());
    c->setIsRecording(false);
    VTSnapshotTicker& ticker = VTSnapshotTicker::shared();
    ticker.start();
    ticker.setForceRegularFramerate(!cfg.enableAdaptiveFramerate);
    VTChangesDetector::start(!ticker.forceRegularFramerate());
    // Turns an unset optional into a null Value, so that one call can carry any mix of given and
    // missing filters.
    auto orNull = [](const auto& v) { return v ? phone::Value(*v) : phone::Value(); };
    VTURLSessionTasksObserver::setHeaderFilters(
        orNull(cfg.requestHeaderFilters), orNull(cfg.urlPatternFilters), orNull(cfg.URLQueryParamFilters));
  });
}

void Vistrel::setupAndStartRecordingWithConfiguration(const VTSetupConfiguration& configuration) {
  setupWithConfiguration(configuration);
  startRecording();
}

// --- recording ---

void Vistrel::startRecording() {
  guarded("startRecording", [] { controller()->setIsRecording(true); });
}
// Resume and pause are other names for start and stop: the controller cannot tell them apart, and
// the guard's label is that of start or stop.
void Vistrel::resumeRecording() {
  startRecording();
}
void Vistrel::stopRecording() {
  guarded("stopRecording", [] { controller()->setIsRecording(false); });
}
void Vistrel::pauseRecording() {
  stopRecording();
}
bool Vistrel::isRecording() {
  return VTHelper::guarded(
      kClass, "isRecording", [] { return controller()->isRecording(); }, false);
}
void Vistrel::resetSessionAndUser(bool resetUser) {
  guarded("resetSessionAndUser:", [&] { VistrelController::resetSessionAndUser(resetUser); });
}

// --- modes ---

void Vistrel::beginFullscreenSensitiveMode() {
  guarded("beginFullscreenSensitiveMode", [] { controller()->setIsFullSensitiveMode(true); });
}
void Vistrel::endFullscreenSensitiveMode() {
  guarded("endFullscreenSensitiveMode", [] { controller()->setIsFullSensitiveMode(false); });
}
bool Vistrel::isFullscreenSensitiveModeActive() {
  return VTHelper::guarded(
      kClass, "isFullscreenSensitiveModeActive", [] { return controller()->isFullSensitiveMode(); }, false);
}
void Vistrel::beginAnalyticsOnlyMode() {
  guarded("beginAnalyticsOnlyMode", [] { controller()->setIsAnalyticsOnlyMode(true); });
}
void Vistrel::endAnalyticsOnlyMode() {
  guarded("endAnalyticsOnlyMode", [] { controller()->setIsAnalyticsOnlyMode(false); });
}
bool Vistrel::isAnalyticsOnlyModeActive() {
  return VTHelper::guarded(
      kClass, "isAnalyticsOnlyModeActive", [] { return controller()->isAnalyticsOnlyMode(); }, false);
}
void Vistrel::setRenderingModeTo(const std::optional<std::string>& mode) {
  setRenderingModeTo(mode, std::nullopt);
}
void Vistrel::setRenderingModeTo(const std::optional<std::string>& mode,
                                 const std::optional<std::string>& option) {
  // Goes through requestRenderingMode, where setup calls switchRenderingModeTo, and does not
  // itself write the stored custom rendering flag.
  guarded("setRenderingModeTo:withOption:", [&] { controller()->requestRenderingMode(mode, option); });
}
std::optional<std::string> Vistrel::currentRenderingMode() {
  return VTHelper::guarded(
      kClass, "currentRenderingMode", [] { return controller()->renderingMode(); },
      std::optional<std::string>());
}
std::optional<std::string> Vistrel::currentRenderingModeOption() {
  return VTHelper::guarded(
      kClass, "currentRenderingModeOption", [] { return controller()->renderingModeOption(); },
      std::optional<std::string>());
}
void Vistrel::setEventTrackingModeTo(const std::string& mode) {
  guarded("setEventTrackingModeTo:", [&] { controller()->setEventTrackingModes(phone::Array{mode}); });
}
void Vistrel::setEventTrackingModesTo(const phone::Array& modes) {
  guarded("setEventTrackingModesTo:", [&] { controller()->setEventTrackingModes(modes); });
}
std::vector<std::string> Vistrel::currentEventTrackingModes() {
  return VTHelper::guarded(
      kClass, "currentEventTrackingModes", [] { return controller()->eventTrackingModes(); },
      std::vector<std::string>());
}

// --- host events ---

std::string Vistrel::startTimedCustomEventWithName(const phone::Value& name, const phone::Value& props) {
  return VTHelper::guarded(
      kClass, "startTimedCustomEventWithName:props:",
      [&] {
        // Called for its side effect: the controller, and with it the wiring between the
        // subsystems, has to exist before the event is handled. The tracking methods below do the
        // same.
        controller();
        return VTHostEvents::startTimedCustomEventWithName(name, props);
      },
      std::string());
}
void Vistrel::trackTimedCustomEventWithEventId(const std::string& eventId, const phone::Value& props) {
  guarded("trackTimedCustomEventWithEventId:props:", [&] {
    controller();
    // The id is brought to one canonical spelling, so that a UUID written differently by the host
    // can still match. An id for which canonicalUUID gives nothing is passed on unchanged.
    VTHostEvents::trackTimedCustomEventWithEventId(VTHelper::canonicalUUID(eventId).value_or(eventId), props);
  });
}
void Vistrel::trackTimedCustomEventCancelWithEventId(const std::string& eventId, const phone::Value& reason,
                                                     const phone::Value& props) {
  guarded("trackTimedCustomEventCancelWithEventId:reason:props:", [&] {
    controller();
    VTHostEvents::trackTimedCustomEventCancelWithEventId(VTHelper::canonicalUUID(eventId).value_or(eventId),
                                                         reason, props);
  });
}
void Vistrel::trackCustomEventWithName(const phone::Value& name, const phone::Value& props) {
  guarded("trackCustomEventWithName:props:", [&] {
    controller();
    VTHostEvents::trackCustomEventWithName(name, props);
  });
}
// The id of the started event is discarded; a caller that needs it has to use
// startTimedCustomEventWithName.
void Vistrel::startCustomEventWithEventName(const phone::Value& name, const phone::Value& properties) {
  (void)startTimedCustomEventWithName(name, properties);
}
void Vistrel::recordCustomEventWithEventName(const phone::Value& name, const phone::Value& properties) {
  trackCustomEventWithName(name, properties);
}
void Vistrel::trackNavigationEventWithControllerId(const std::string& controllerId, const std::string& type) {
  guarded("trackNavigationEventWithControllerId:type:", [&] {
    controller();
    VTHostEvents::trackNavigationEventWithControllerId(controllerId, type, true);
  });
}
bool Vistrel::shouldRecordSelectorEventWithSelectorString(const std::string& selector,
                                                          const std::string& className) {
  // The vistrel:: prefix in the body picks the free function. Without it the name would mean this
  // method, which would then call itself without end.
  return VTHelper::guarded(
      kClass, "shouldRecordSelectorEventWithSelectorString:className:",
      [&] { return vistrel::shouldRecordSelectorEventWithSelectorString(selector, className); }, false);
}

// --- identity and properties ---

void Vistrel::setUserIdentifier(const phone::Value& identifier) {
  guarded("setUserIdentifier:", [&] { controller()->setUserIdentifier(identifier); });
}
void Vistrel::setUserPropertiesDictionary(const phone::Value& properties) {
  guarded("setUserPropertiesDictionary:", [&] { controller()->setUserPropertiesDictionary(properties); });
}
void Vistrel::setSessionPropertyValue(const phone::Value& value, const std::string& name) {
  setSessionPropertyValue(value, name, 0);
}
void Vistrel::setSessionPropertyValue(const phone::Value& value, const std::string& name,
                                      std::uint64_t options) {
  guarded("setSessionPropertyValue:forName:withOptions:", [&] {
    auto c = controller();
    VTGlobalProperties::propertiesOfKind(VTSessionProperties)->setPropertyValue(value, name, options);
    // Comes after the value is stored, so that the value is already in place whenever the timer
    // fires.
    c->restartUserPropertiesUpdateTimer();
  });
}
void Vistrel::removeSessionPropertyForName(const std::string& name) {
  guarded("removeSessionPropertyForName:",
          [&] { VTGlobalProperties::propertiesOfKind(VTSessionProperties)->removePropertyForName(name); });
}
void Vistrel::clearSessionProperties() {
  guarded("clearSessionProperties",
          [] { VTGlobalProperties::propertiesOfKind(VTSessionProperties)->clear(); });
}
void Vistrel::setGlobalEventPropertyValue(const phone::Value& value, const std::string& name) {
  setGlobalEventPropertyValue(value, name, 0);
}
void Vistrel::setGlobalEventPropertyValue(const phone::Value& value, const std::string& name,
                                          std::uint64_t options) {
  guarded("setGlobalEventPropertyValue:forName:withOptions:", [&] {
    VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties)->setPropertyValue(value, name, options);
  });
}
void Vistrel::removeGlobalEventPropertyForName(const std::string& name) {
  guarded("removeGlobalEventPropertyForName:", [&] {
    VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties)->removePropertyForName(name);
  });
}
void Vistrel::clearGlobalEventProperties() {
  guarded("clearGlobalEventProperties",
          [] { VTGlobalProperties::propertiesOfKind(VTGlobalEventProperties)->clear(); });
}

// --- sensitive content ---

void Vistrel::setBlacklistedItemsColor(const phone::ObjectRef& color) {
  guarded("setBlacklistedItemsColor:", [&] { setBlacklistedItemsColor_implementation(color); });
}
void Vistrel::registerBlacklistedObject(const phone::Value& object) {
  guarded("registerBlacklistedObject:", [&] { registerBlacklistedObject_implementation(object); });
}
void Vistrel::unregisterBlacklistedObject(const phone::Value& object) {
  guarded("unregisterBlacklistedObject:", [&] { unregisterBlacklistedObject_implementation(object); });
}
void Vistrel::registerWhitelistedObject(const phone::Value& object) {
  guarded("registerWhitelistedObject:", [&] { registerWhitelistedObject_implementation(object); });
}
void Vistrel::unregisterWhitelistedObject(const phone::Value& object) {
  guarded("unregisterWhitelistedObject:", [&] { unregisterWhitelistedObject_implementation(object); });
}
// Marking sets two things on the view, the flag and the colour. The mask provider installed by
// VTInstall asks for the colour only when the view is sensitive.
void Vistrel::markViewAsSensitive(const phone::ObjectRef& view, const phone::ObjectRef& overlayColor) {
  guarded("markViewAsSensitive:overlayColor:", [&] {
    setViewSensitive(view, true);
    setViewOverlayColor(view, overlayColor);
  });
}
// Only the flag is cleared. The overlay colour is not touched here, and marking the view again
// sets a new one.
void Vistrel::unmarkViewAsSensitive(const phone::ObjectRef& view) {
  guarded("unmarkViewAsSensitive:", [&] { setViewSensitive(view, false); });
}
void Vistrel::setRecordingMask(const phone::Value& mask) {
  guarded("setRecordingMask:", [&] { setCustomRecordingMask(mask); });
}
phone::Value Vistrel::currentRecordingMask() {
  return VTHelper::guarded(
      kClass, "currentRecordingMask", [] { return customRecordingMask(); }, phone::Value());
}

// --- dashboard links ---

std::optional<std::string> Vistrel::getDashboardSessionURL() {
  return getDashboardSessionURLWithCurrentTimestamp(false);
}

// Adds the session's current time as a query parameter and keeps an existing query and fragment:
// at 1500 ms, "page?a=b#top" becomes "page?a=b&time=1500#top" and "page" becomes "page?time=1500".
std::optional<std::string> Vistrel::getDashboardSessionURLWithCurrentTimestamp(bool withCurrentTimestamp) {
  return VTHelper::guarded(
      kClass, "getDashboardSessionURLWithCurrentTimestamp:",
      [&]() -> std::optional<std::string> {
        auto c = controller();
        auto url = c->dashboardSessionURL();
        if (!url || !withCurrentTimestamp) return url;
        // With no active session this stays 0 and is still added, as time=0.
        std::int64_t ms = 0;
        if (auto session = c->activeSession()) ms = session->currentSessionTimeMiliseconds();
        std::string u = *url;
        std::string fragment;
        // A query has to stand before the fragment, so everything from the # on is cut off here
        // and put back at the end.
        if (auto hash = u.find('#'); hash != std::string::npos) {
          fragment = u.substr(hash);
          u.erase(hash);
        }
        // Without a ? the query is opened; after a trailing ? or & nothing is needed; otherwise an
        // & separates the parameters. back() is reached only once a ? was found, so u is not empty
        // there.
        u += (u.find('?') == std::string::npos) ? "?" : (u.back() == '?' || u.back() == '&' ? "" : "&");
        return u + "time=" + std::to_string(ms) + fragment;
      },
      std::optional<std::string>());
}

std::optional<std::string> Vistrel::getDashboardVisitorURL() {
  return VTHelper::guarded(
      kClass, "getDashboardVisitorURL",
      [] {
        auto c = controller();
        auto visitor = c->dashboardVisitorURL();
        // Falls back to the session link when there is no visitor link, so the result may point at
        // a session. If that is missing too, the caller gets nullopt.
        return visitor ? visitor : c->dashboardSessionURL();
      },
      std::optional<std::string>());
}

// --- integrations ---

void Vistrel::enableIntegrations(const std::vector<std::shared_ptr<VTIntegration>>& integrations) {
  guarded("enableIntegrations:",
          [&] { VTIntegrationsHandler::sharedInstance().enableIntegrations(integrations); });
}
void Vistrel::disableIntegrations(const std::vector<std::shared_ptr<VTIntegration>>& integrations) {
  guarded("disableIntegrations:",
          [&] { VTIntegrationsHandler::sharedInstance().disableIntegrations(integrations); });
}
void Vistrel::disableAllIntegrations() {
  guarded("disableAllIntegrations", [] { VTIntegrationsHandler::sharedInstance().disableAllIntegrations(); });
}
std::vector<std::shared_ptr<VTIntegration>> Vistrel::currentlyEnabledIntegrations() {
  return VTHelper::guarded(
      kClass, "currentlyEnabledIntegrations",
      [] { return VTIntegrationsHandler::sharedInstance().enabledIntegrations(); },
      std::vector<std::shared_ptr<VTIntegration>>());
}
phone::ObjectRef Vistrel::segmentSourceMiddlewareWithOptions(std::uint64_t options,
                                                             std::int64_t resetEventType) {
  return VTHelper::guarded(
      kClass, "segmentSourceMiddlewareWithOptions:whereSEGResetEventTypeIs:",
      [&] { return VTSegmentMiddleware::middlewareWithOptions(options, resetEventType); },
      phone::ObjectRef());
}

// The wireframe code reaches the bridge through the provider set in VTInstall. The setter is
// static, so this method does not fetch the controller first.
void Vistrel::registerBridgeInterface(std::shared_ptr<VTBridgeInterface> bridge) {
  guarded("registerBridgeInterface:", [&] { VistrelController::setBridgeInterface(std::move(bridge)); });
}

// --- versions ---

std::string Vistrel::sdkVersion() {
  return VISTREL_VERSION;
}
std::string Vistrel::sdkBuildId() {
  return VISTREL_BUILD_ID;
}
// The four queries about the host application read VTHelper directly, without the guard and
// without fetching the controller.
std::string Vistrel::appVersion() {
  return VTHelper::sharedInstance().hostAppInfo().version;
}
std::string Vistrel::appBuild() {
  return VTHelper::sharedInstance().hostAppInfo().build;
}
std::string Vistrel::appBundle() {
  return VTHelper::sharedInstance().hostAppInfo().bundle;
}
std::string Vistrel::appName() {
  return VTHelper::sharedInstance().hostAppInfo().name;
}

}  // namespace vistrel
