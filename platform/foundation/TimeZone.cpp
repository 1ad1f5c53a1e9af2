/*
 * Answers offset, abbreviation and daylight-saving questions for a date from a table of
 * transitions. The table is either parsed from a compiled zone file by parseTzif or made by
 * fixed() with a single type and no transitions. TimeZone objects hold it through a shared pointer
 * to const, so copies are cheap and lookups need no lock. The mutex here covers only the default
 * zone set by setDefault, which current() checks before the system's own zone.
 */
#include "platform/foundation/TimeZone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/foundation/FileManager.h"

namespace phone {

// typeOfTransition runs parallel to transitions, and its values index types; transitions must be
// ascending for the search in at().
struct TimeZone::Rules {
  struct Type {
    int offset;
    bool dst;
    std::string abbreviation;
  };
  std::string name;
  std::vector<std::int64_t> transitions;
  std::vector<std::uint8_t> typeOfTransition;
  std::vector<Type> types;  // never empty

  const Type& at(Date date) const {
    // floor, not truncation, so that -0.5 belongs to second -1. A transition applies from its own
    // second: with transitions 100 and 200, t = 100 finds 200 and takes the type of entry 0.
    double t = std::floor(date.secondsSince1970);
    auto it = std::upper_bound(transitions.begin(), transitions.end(), t,
                               [](double v, std::int64_t tr) { return v < static_cast<double>(tr); });
    if (it == transitions.begin()) {
      // Before the first transition: the first standard-time type.
      for (const Type& ty : types)
        if (!ty.dst) return ty;
      return types[0];
    }
    return types[typeOfTransition[static_cast<std::size_t>(it - transitions.begin()) - 1]];
  }
};

namespace {

// 19800 gives "GMT+5:30" and 3900 "GMT+1:05"; seconds beyond whole minutes are dropped. The sign
// is written separately because the division works on the absolute value.
std::string gmtText(int offset) {
  if (offset == 0) return "GMT";
  int a = std::abs(offset);
  std::string s = std::string("GMT") + (offset < 0 ? "-" : "+") + std::to_string(a / 3600);
  if (a % 3600) {
    int m = (a % 3600) / 60;
    s += (m < 10 ? ":0" : ":") + std::to_string(m);
  }
  return s;
}

// Reads n bytes, most significant first. Four-byte values are sign-extended, so FF FF FF FF is -1;
// the caller must have checked the bounds.
std::int64_t be(const Data& d, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | d[at + i];
  if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// Reads a compiled zone file (TZif); nullptr when it is not one.
std::shared_ptr<TimeZone::Rules> parseTzif(const Data& d, const std::string& name) {
  auto header = [&](std::size_t at, std::size_t counts[6]) {
    if (d.size() < at + 44 || d[at] != 'T' || d[at + 1] != 'Z' || d[at + 2] != 'i' || d[at + 3] != 'f')
      return false;
    // The counts are unsigned, so the mask takes back the sign extension done by be().
    for (int i = 0; i < 6; ++i) counts[i] = static_cast<std::size_t>(be(d, at + 20 + 4 * i, 4) & 0xFFFFFFFF);
    return true;
  };
  std::size_t c[6];
  if (!header(0, c)) return nullptr;
  auto blockSize = [](const std::size_t* k, std::size_t timeSize) {
    // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    return k[3] * timeSize + k[3] + k[4] * 6 + k[5] + k[2] * (timeSize + 4) + k[1] + k[0];
  };
  std::size_t at = 44;
  std::size_t timeSize = 4;
  // From version 2 on, the 32-bit block is followed by a second header and the same kind of data
  // with 64-bit times. The first block is skipped and c refilled from the second header.
  if (d[4] >= '2') {
    std::size_t second = 44 + blockSize(c, 4);
    if (!header(second, c)) return nullptr;
    at = second + 44;
    timeSize = 8;
  }
  std::size_t timecnt = c[3], typecnt = c[4], charcnt = c[5];
  // This one size check covers the reads below. A type index is a single byte, so more than 256
  // types could not be addressed.
  if (typecnt == 0 || typecnt > 256 || d.size() < at + blockSize(c, timeSize)) return nullptr;
  auto rules = std::make_shared<TimeZone::Rules>();
  rules->name = name;
  for (std::size_t i = 0; i < timecnt; ++i) rules->transitions.push_back(be(d, at + i * timeSize, timeSize));
  at += timecnt * timeSize;
  for (std::size_t i = 0; i < timecnt; ++i) {
    // Keeps the lookup types[typeOfTransition[i]] in at() within range.
    if (d[at + i] >= typecnt) return nullptr;
    rules->typeOfTransition.push_back(d[at + i]);
  }
  at += timecnt;
  std::size_t chars = at + typecnt * 6;
  for (std::size_t i = 0; i < typecnt; ++i) {
    // Each type record takes 6 bytes: four of offset, one daylight-saving flag and one start index
    // into the abbreviation characters.
    std::size_t p = at + i * 6;
    TimeZone::Rules::Type t;
    t.offset = static_cast<int>(be(d, p, 4));
    t.dst = d[p + 4] != 0;
    std::size_t idx = d[p + 5];
    std::string abbr;
    for (std::size_t k = idx; k < charcnt && d[chars + k] != 0; ++k) abbr += static_cast<char>(d[chars + k]);
    // Zones without letters carry a numeric abbreviation such as "+03"; with an offset of 10800 it
    // becomes "GMT+3".
    if (abbr.empty() || abbr[0] == '+' || abbr[0] == '-') abbr = gmtText(t.offset);
    t.abbreviation = abbr;
    rules->types.push_back(std::move(t));
  }
  // upper_bound in at() needs ascending order, so an unsorted table is refused.
  if (!std::is_sorted(rules->transitions.begin(), rules->transitions.end())) return nullptr;
  return rules;
}

std::mutex& defaultMutex() {
  static auto* m = new std::mutex();  // never destroyed: worker threads may use it at exit
  return *m;
}

// Use only with defaultMutex() held.
std::optional<TimeZone>& defaultZone() {
  static auto* z = new std::optional<TimeZone>();
  return *z;
}

}  // namespace

TimeZone TimeZone::fixed(int secondsFromGMT) {
  auto rules = std::make_shared<Rules>();
  rules->name = gmtText(secondsFromGMT);
  rules->types.push_back(Rules::Type{secondsFromGMT, false, gmtText(secondsFromGMT)});
  return TimeZone(std::move(rules));
}

TimeZone TimeZone::gmt() {
  static const TimeZone* zone = new TimeZone(fixed(0));
  return *zone;
}

std::optional<TimeZone> TimeZone::named(const std::string& name) {
  if (name == "GMT" || name == "UTC") {
    TimeZone z = fixed(0);
    // Casting const away is allowed here: fixed() has just created this table as a non-const
    // object, and nothing else holds it yet. The table shared by gmt() must not be renamed this
    // way.
    std::const_pointer_cast<Rules>(z.rules_)->name = name;
    return z;
  }
  // Names come from outside: keep them inside the zone database.
  if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) return std::nullopt;
  std::optional<Data> bytes = FileManager::defaultManager().contentsOfFile("/usr/share/zoneinfo/" + name);
  if (!bytes) return std::nullopt;
  std::shared_ptr<Rules> rules = parseTzif(*bytes, name);
  if (!rules) return std::nullopt;
  return TimeZone(std::move(rules));
}

TimeZone TimeZone::current() {
  {
    std::lock_guard<std::mutex> lock(defaultMutex());
    if (defaultZone()) return *defaultZone();
  }
  // Worked out once, on the first call that finds no default set, and then kept; later changes to
  // TZ or /etc/localtime have no effect in this process.
  static const TimeZone* system = [] {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
      // A leading colon is dropped, so ":Europe/Paris" is looked up as "Europe/Paris". A value
      // that names no zone file falls through to /etc/localtime.
      std::string name = tz[0] == ':' ? tz + 1 : tz;
      if (auto z = named(name)) return new TimeZone(*z);
    }
    std::optional<Data> bytes = FileManager::defaultManager().contentsOfFile("/etc/localtime");
    std::string name = "GMT";
    std::error_code ec;
    // The zone's name is the tail of the link into the zone database.
    std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
    // 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" yields "Europe/Paris".
    if (auto pos = target.find("zoneinfo/"); pos != std::string::npos) name = target.substr(pos + 9);
    if (bytes) {
      if (auto rules = parseTzif(*bytes, name)) return new TimeZone(std::move(rules));
    }
    return new TimeZone(gmt());
  }();
  return *system;
}

// Passing nullopt makes current() go back to the system's zone.
void TimeZone::setDefault(std::optional<TimeZone> zone) {
  std::lock_guard<std::mutex> lock(defaultMutex());
  defaultZone() = std::move(zone);
}

const std::string& TimeZone::name() const {
  return rules_->name;
}

int TimeZone::secondsFromGMT(Date date) const {
  return rules_->at(date).offset;
}

std::string TimeZone::abbreviation(Date date) const {
  return rules_->at(date).abbreviation;
}

bool TimeZone::isDaylightSavingTime(Date date) const {
  return rules_->at(date).dst;
}

}  // namespace phone
