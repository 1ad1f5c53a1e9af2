/*
 * Reduces the JSON documents of one recording segment, or one analytics batch, to the few typed
 * values the index stores. Both paths read mostly through lookups that give nothing for a missing
 * or wrongly typed field, so a partial document yields partial facts, and both collect screens
 * under the same limits. Times arrive as text and become seconds, then milliseconds; clock times
 * go back to text in the same UTC form. No state is kept between calls.
 */
#include "server/SessionFacts.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace vistrel::server {
using nlohmann::json;

namespace {

// Bounds on what one document can add to the index.
constexpr size_t kMaxScreenName = 256;
constexpr size_t kMaxScreensPerDocument = 500;

// An empty string counts as absent, which lets callers fall back to another document's field.
std::optional<std::string> stringAt(const json* object, const char* key) {
  if (!object || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

// The result points into the caller's document, so it is valid only while that document lives
// unchanged.
const json* arrayAt(const json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it != object->end() && it->is_array() ? &*it : nullptr;
}

// An overlong name is dropped whole, not cut. The limit counts distinct names, since the set
// ignores repeats.
void addScreen(std::set<std::string>& screens, const json& event, const char* key) {
  auto name = stringAt(&event, key);
  if (name && name->size() <= kMaxScreenName && screens.size() < kMaxScreensPerDocument)
    screens.insert(*name);
}

// Either sign is enough: status "ok" with statusCode 404 is still an error, while a request with
// neither field is not.
bool isNetworkError(const json& request) {
  if (!request.is_object()) return false;
  auto status = request.find("status");
  if (status != request.end() && status->is_string() && status->get<std::string>() != "ok") return true;
  auto code = request.find("statusCode");
  return code != request.end() && code->is_number() && code->get<double>() >= 400;
}

}  // namespace

RecordingFacts recordingFacts(const json* eventData, const json* sessionData, const json* recordData) {
  RecordingFacts facts;
  facts.startMs = instantMs(stringAt(recordData, "timeStart"));
  // Also reached when the record's own timeStart is present but does not parse.
  if (!facts.startMs) facts.startMs = instantMs(stringAt(sessionData, "timeStart"));
  if (const json* rage = arrayAt(eventData, "rage_click_events"))
    facts.rageClicks = static_cast<int64_t>(rage->size());
  if (const json* requests = arrayAt(eventData, "requests")) {
    for (const auto& request : *requests) facts.networkErrors += isNetworkError(request);
  }
  if (const json* screens = arrayAt(eventData, "vc_appear_events")) {
    for (const auto& event : *screens) {
      // An event without a state counts as an appearance.
      if (event.is_object() && event.value("state", "") != "stop")
        addScreen(facts.screens, event, "vc_class_name");
    }
  }
  facts.device = stringAt(eventData, "device");
  facts.os = stringAt(eventData, "os");
  facts.osVersion = stringAt(eventData, "os_version");
  facts.platform = stringAt(eventData, "platform");
  facts.uid = stringAt(sessionData, "uid");
  if (!facts.uid) facts.uid = stringAt(eventData, "userid");
  auto agent = stringAt(sessionData, "userAgent");
  if (!agent) agent = stringAt(eventData, "user_agent");
  if (agent) facts.appVersion = appVersionFromUserAgent(*agent);
  return facts;
}

BatchFacts batchFacts(const json& batch) {
  BatchFacts facts;
  if (!batch.is_array()) return facts;
  for (const auto& event : batch) {
    if (!event.is_object()) continue;
    auto type = stringAt(&event, "type");
    // An event without a type holds no value here and matches neither literal.
    if (type == "rage_click") ++facts.rageClicks;
    if (type == "url") addScreen(facts.screens, event, "pageUrl");
  }
  return facts;
}

std::optional<std::string> appVersionFromUserAgent(std::string_view agent) {
  if (agent.rfind("Vistrel/", 0) != 0) return std::nullopt;
  size_t close = agent.find(") ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view app = agent.substr(close + 2);
  // Without a space, find gives npos and the whole rest is kept. "Shop/2.3.1 (45)" becomes
  // "Shop/2.3.1", and the last slash then leaves "2.3.1".
  app = app.substr(0, app.find(' '));
  size_t slash = app.rfind('/');
  if (slash == std::string_view::npos || slash + 1 >= app.size()) return std::nullopt;
  std::string_view version = app.substr(slash + 1);
  if (version.size() > 64) return std::nullopt;
  return std::string(version);
}

std::optional<double> instantOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::tm tm{};
  int consumed = 0;
  // The count of 19 rejects unpadded fields: "2026-1-2T10:00:00" fills all six numbers but
  // consumes only 17 characters.
  if (std::sscanf(text->c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 19)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0; timegm reads the result as UTC.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  double seconds = static_cast<double>(timegm(&tm));
  std::string_view rest = std::string_view(*text).substr(19);
  if (!rest.empty() && rest[0] == '.') {
    // Each digit weighs a tenth of the one before: ".25" adds 0.2 + 0.05.
    double scale = 0.1;
    std::size_t i = 1;
    for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i, scale /= 10)
      seconds += (rest[i] - '0') * scale;
    rest.remove_prefix(i);
  }
  if (rest == "Z") return seconds;
  int hours = 0, minutes = 0;
  // sscanf needs terminated text; rest is the tail of *text, so the string's own terminator ends
  // it.
  if ((rest.size() == 6 && std::sscanf(rest.data() + 1, "%2d:%2d", &hours, &minutes) == 2) ||
      (rest.size() == 5 && std::sscanf(rest.data() + 1, "%2d%2d", &hours, &minutes) == 2)) {
    if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
    double offset = hours * 3600.0 + minutes * 60.0;
    // A zone ahead of UTC is subtracted: 10:00:00+01:00 is 09:00:00Z.
    return rest[0] == '+' ? seconds - offset : seconds + offset;
  }
  return std::nullopt;
}

std::optional<int64_t> instantMs(const std::optional<std::string>& text) {
  auto seconds = instantOf(text);
  if (!seconds) return std::nullopt;
  // The cast truncates toward zero, so half a unit away from zero is added first: 1.2346 s becomes
  // 1235 ms, not 1234.
  return static_cast<int64_t>(*seconds * 1000.0 + (*seconds >= 0 ? 0.5 : -0.5));
}

int64_t millisOf(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::string isoOf(std::chrono::system_clock::time_point when) {
  int64_t ms = millisOf(when);
  time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buffer;
}

}  // namespace vistrel::server
