#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::server {

// One request of the session list: filters, order and page. Read from the query parameters of
// GET /api/sessions (the dashboard keeps the same parameters in its own URL):
//   uid, vid, device, os, appVersion   exact values
//   from, to                           start between (ISO-8601 date or time; a date alone for `to`
//                                      takes that whole day), or milliseconds since 1970
//   screen                             visited that screen (repeatable: all of them)
//   rage, netError                     1/true: has one, 0/false: has none
//   sort                               start (default), duration, segments, updated, user, events,
//                                      rageClicks, networkErrors, bytes
//   order                              desc (default) or asc
//   offset, limit                      the page (limit 1..500, default 50)
// Unknown parameters are ignored; a bad value of a known one is an error.
struct SessionQuery {
  std::optional<std::string> uid, vid, device, os, appVersion;
  std::vector<std::string> screens;
  std::optional<int64_t> fromMs, toMs;  // [from, to)
  std::optional<bool> rageClick, networkError;
  std::string sort = "start";
  bool descending = true;
  int64_t offset = 0;
  int64_t limit = kDefaultLimit;

  static constexpr int64_t kDefaultLimit = 50;
  static constexpr int64_t kMaxLimit = 500;
  static constexpr size_t kMaxScreens = 5;

  static std::optional<SessionQuery> fromParams(const std::multimap<std::string, std::string>& params,
                                                std::string* error);
  // The sort keys and the index column each stands for.
  static const std::map<std::string, std::string>& sortColumns();
};

}  // namespace vistrel::server
