/*
 * Builds a configuration from a loosely typed key, holds one internal-properties value for the
 * whole process, and renders the settings as text. The three framework getters look names up in
 * that shared value through internalPropertyValueFor, so they don't depend on the configuration
 * they are called on and follow later calls of setInternalProps.
 */
#include "vistrel/VTSetupConfiguration.h"

#include <mutex>

#include "platform/runtime/KeyValueObserving.h"

namespace vistrel {

namespace {

std::mutex gInternalPropsMutex;
phone::Value gInternalProps;

std::string yesNo(bool b) {
  return b ? "YES" : "NO";
}

template <class T>
std::string describeOptional(const std::optional<T>& v) {
  if (!v) return "(null)";
  return phone::Value(*v).description();
}

std::string describeModes(const std::optional<std::vector<std::string>>& modes) {
  if (!modes) return "(null)";
  phone::Array a(modes->begin(), modes->end());
  return phone::Value(std::move(a)).description();
}

}  // namespace

VTSetupConfiguration VTSetupConfiguration::initWithKey(const phone::Value& key) {
  VTSetupConfiguration c;
  // A key that isn't a string leaves apiKey at its default, and the caller gets no error here.
  if (const std::string* s = key.stringIf()) c.apiKey = *s;
  return c;
}

void VTSetupConfiguration::setInternalProps(const phone::Value& props) {
  std::lock_guard<std::mutex> lock(gInternalPropsMutex);
  gInternalProps = props;
}

phone::Value VTSetupConfiguration::internalProps() {
  std::lock_guard<std::mutex> lock(gInternalPropsMutex);
  return gInternalProps;
}

std::optional<std::string> VTSetupConfiguration::internalPropertyValueFor(const std::string& name) {
  // Works on a returned copy, so the lock is already released when an accessor runs below; one
  // that called setInternalProps would otherwise block on the non-recursive mutex.
  phone::Value props = internalProps();
  phone::Value value;
  if (props.isObject() && props.object())
    value = phone::valueForKey(*props.object(), name);  // an accessor of that name
  else
    value = props[name.c_str()];
  // Only strings pass: a number such as 5 stored under the name gives nullopt, not its text form.
  if (const std::string* s = value.stringIf()) return *s;
  return std::nullopt;
}

std::optional<std::string> VTSetupConfiguration::sdkFramework() const {
  return internalPropertyValueFor("sdkFramework");
}

std::optional<std::string> VTSetupConfiguration::sdkFrameworkVersion() const {
  return internalPropertyValueFor("sdkFrameworkVersion");
}

std::optional<std::string> VTSetupConfiguration::sdkFrameworkPluginVersion() const {
  return internalPropertyValueFor("sdkFrameworkPluginVersion");
}

std::string VTSetupConfiguration::description() const {
  const std::vector<std::string> lines = {
      "VTSetupConfiguration",
      "framerate " + std::to_string(framerate),
      "adaptive framerate " + yesNo(enableAdaptiveFramerate),
      "eventTrackingModes " + describeModes(eventTrackingModes),
      "renderingMode " + renderingMode.value_or("(null)"),
      "renderingModeOption " + renderingModeOption.value_or("(null)"),
      "resetSession " + yesNo(resetSession),
      "resetSessionAndUser " + yesNo(resetSessionAndUser),
      "requestHeaderFilters " + describeOptional(requestHeaderFilters),
      "urlPatternFilters " + describeOptional(urlPatternFilters),
      "URLQueryParamFilters " + describeOptional(URLQueryParamFilters),
  };
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes before each line but the first, so eleven lines get ten breaks and the
    // text has no trailing newline.
    if (i) out += "\n   ";
    out += lines[i];
  }
  return out;
}

}  // namespace vistrel
