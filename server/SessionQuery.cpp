/*
 * Turns the query parameters of a session list request into a checked SessionQuery. fromParams
 * walks the parameters once, converts values with the small parsers above it, and stops at the
 * first bad one with a message. Sort names must be keys of the sortColumns map, so a request picks
 * a column by name and never supplies column text itself.
 */
#include "server/SessionQuery.h"

#include "server/SessionFacts.h"

#include <charconv>

namespace vistrel::server {

namespace {

// The error pointer may be null when the caller wants no message. fromParams drops the returned
// false through the comma operator and returns nullopt instead.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// The whole text must be the number: "12x" stops before the end and gives nothing, as do an empty
// text and a value that overflows int64_t.
std::optional<int64_t> integerOf(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> flagOf(const std::string& text) {
  if (text == "1" || text == "true" || text == "yes") return true;
  if (text == "0" || text == "false" || text == "no") return false;
  return std::nullopt;
}

// A time bound: milliseconds, a date ("2026-12-22": its start, or for `to` the next day's) or a time.
std::optional<int64_t> boundOf(const std::string& text, bool end) {
  // Plain integers win over dates. "2026-12-22" is no integer because parsing stops at the dash,
  // so it goes on as a date; as an end it gains 86,400,000 ms and becomes 2026-12-23T00:00Z, which
  // suits the exclusive upper bound.
  if (auto ms = integerOf(text)) return ms;
  if (text.size() == 10) {
    auto day = instantMs(text + "T00:00:00Z");
    if (day && end) *day += 24 * 3600 * 1000;
    return day;
  }
  return instantMs(text);
}

}  // namespace

const std::map<std::string, std::string>& SessionQuery::sortColumns() {
  static const std::map<std::string, std::string> kColumns = {
      {"start", "s.started_ms"},
      {"duration", "s.duration_ms"},
      {"segments", "s.segments"},
      {"updated", "s.updated_at"},
      {"user", "s.uid"},
      {"events", "s.analytics_events"},
      {"rageClicks", "s.rage_clicks"},
      {"networkErrors", "s.network_errors"},
      {"bytes", "s.bytes"},
  };
  return kColumns;
}

std::optional<SessionQuery> SessionQuery::fromParams(const std::multimap<std::string, std::string>& params,
                                                     std::string* error) {
  SessionQuery query;
  // A multimap yields equal names in insertion order, so the last non-empty value of a repeated
  // filter wins, while screens add up.
  for (const auto& [name, value] : params) {
    std::optional<std::string>* exact = name == "uid"          ? &query.uid
                                        : name == "vid"        ? &query.vid
                                        : name == "device"     ? &query.device
                                        : name == "os"         ? &query.os
                                        : name == "appVersion" ? &query.appVersion
                                                               : nullptr;
    if (exact) {
      // An empty field of the dashboard's form means no filter.
      if (value.empty()) continue;
      if (value.size() > 256) return fail(error, "\"" + name + "\" is too long"), std::nullopt;
      *exact = value;
    } else if (name == "screen") {
      if (value.empty()) continue;
      if (value.size() > 256) return fail(error, "\"screen\" is too long"), std::nullopt;
      if (query.screens.size() >= kMaxScreens)
        return fail(error, "at most " + std::to_string(kMaxScreens) + " screens"), std::nullopt;
      query.screens.push_back(value);
    } else if (name == "from" || name == "to") {
      if (value.empty()) continue;
      auto bound = boundOf(value, name == "to");
      if (!bound) return fail(error, "\"" + name + "\" is not a date, a time or milliseconds"), std::nullopt;
      (name == "from" ? query.fromMs : query.toMs) = bound;
    } else if (name == "rage" || name == "netError") {
      // Empty leaves the filter unset, which differs from 0: that value asks for sessions that
      // have none.
      if (value.empty()) continue;
      auto flag = flagOf(value);
      if (!flag) return fail(error, "\"" + name + "\" must be 1 or 0"), std::nullopt;
      (name == "rage" ? query.rageClick : query.networkError) = flag;
    } else if (name == "sort") {
      // Unlike the filters, an empty sort is not skipped: it is no key of the map and fails.
      if (!sortColumns().count(value)) return fail(error, "unknown sort \"" + value + "\""), std::nullopt;
      query.sort = value;
    } else if (name == "order") {
      if (value != "asc" && value != "desc")
        return fail(error, "\"order\" must be asc or desc"), std::nullopt;
      query.descending = value == "desc";
    } else if (name == "offset" || name == "limit") {
      auto number = integerOf(value);
      // number is tested first, so a text that is no integer fails without being dereferenced. A
      // limit of 500 passes, 0 and 501 do not.
      bool ok = number && (name == "offset" ? *number >= 0 && *number <= 1000000000
                                            : *number >= 1 && *number <= kMaxLimit);
      if (!ok)
        return fail(error, name == "offset" ? "\"offset\" must be 0 or more"
                                            : "\"limit\" must be 1.." + std::to_string(kMaxLimit)),
               std::nullopt;
      (name == "offset" ? query.offset : query.limit) = *number;
    }
  }
  return query;
}

}  // namespace vistrel::server
