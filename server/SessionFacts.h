#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vistrel::server {

// What the session list filters and sorts on, read from one stored segment's documents when it
// arrives, so that the list never opens a file.
struct RecordingFacts {
  std::optional<int64_t> startMs;  // record_data timeStart, as an instant
  int64_t rageClicks = 0;
  int64_t networkErrors = 0;  // requests that failed or were answered 4xx/5xx
  std::optional<std::string> device, os, osVersion, platform, uid, appVersion;
  std::set<std::string> screens;
};

// From an analytics batch: the same events also reach the recording, but a session may have only
// analytics (recording off).
struct BatchFacts {
  int64_t rageClicks = 0;
  std::set<std::string> screens;
};

// Any of the documents may be absent or not an object.
RecordingFacts recordingFacts(const nlohmann::json* eventData, const nlohmann::json* sessionData,
                              const nlohmann::json* recordData);
BatchFacts batchFacts(const nlohmann::json& batch);

// The host application's version from the SDK's user agent
// ("Vistrel/1.7 (phone; OS 17.2; phone 17_2; OS) Shop/2.3.1 (45; com.example.shop)" gives "2.3.1").
std::optional<std::string> appVersionFromUserAgent(std::string_view userAgent);

// Seconds since 1970 of an ISO-8601 time as the SDK writes it ("2026-12-22T10:00:00.000Z", "+01:00"
// or "+0100" offsets, the fraction optional); none for anything else.
std::optional<double> instantOf(const std::optional<std::string>& text);
// Milliseconds since 1970, for the index.
std::optional<int64_t> instantMs(const std::optional<std::string>& text);

// UTC time as ISO-8601 text with milliseconds, the form the index keeps (it sorts as text).
std::string isoOf(std::chrono::system_clock::time_point when);
int64_t millisOf(std::chrono::system_clock::time_point when);

}  // namespace vistrel::server
