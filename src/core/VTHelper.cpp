/*
 * Gives the rest of the SDK its small common services: bundle facts, connectivity, date text,
 * random identifiers, string-only dictionaries and the place where caught exceptions end. Most of
 * it is static and stateless. The shared instance holds the framework strings and cached bundle
 * facts, which its mutex guards, and a reachability object that is set while the instance is built
 * and only read afterwards. The guarded wrappers in the header pass what they catch to
 * handleException, which counts it and returns.
 */
#include "core/VTHelper.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "core/VTInternalSDKProperties.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SwallowedFailures.h"
#include "platform/runtime/AssociatedObjects.h"
#include "src/core/VTReachability.h"

namespace vistrel {

namespace {

// Each thread seeds its own engine on its first call, so concurrent callers share no state and
// need no lock.
std::uint32_t random32() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

// Every event takes one: ten characters from one 64-bit draw, six bits each.
std::string randomIdentifier(std::size_t length) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  const std::string& alphabet = VTHelper::identifierAlphabet();
  std::string out(length, '\0');
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // Ten characters use 60 of the 64 bits, so a new draw is due at index 0, 10, 20 and so on: a
    // length of 20 takes two draws.
    if (i % 10 == 0) bits = engine();
    // The mask yields 0 to 63 and the alphabet has 26 + 26 + 10 + 2 = 64 characters, so the index
    // stays in range and no character is favoured. A shorter alphabet would break this.
    out[i] = alphabet[bits & 63];
    bits >>= 6;
  }
  return out;
}

std::string withoutNewlines(std::string s) {
  std::erase_if(s, [](char c) { return c == '\n' || c == '\r'; });
  return s;
}

// Null gives nothing, which tells the caller to drop the entry; a string is copied as it is and
// other values use their description.
std::optional<std::string> stringForm(const phone::Value& v) {
  if (v.isNull()) return std::nullopt;
  if (const std::string* s = v.stringIf()) return *s;
  return v.description();
}

}  // namespace

VTHelper& VTHelper::sharedInstance() {
  // The language runs this initializer once even when threads race here. The reachability object
  // is set before the pointer is published, which is why the status methods can read it without
  // the mutex.
  static VTHelper* instance = [] {
    auto* h = new VTHelper();  // lives for the process
    h->reachability_ = VTReachability::reachabilityForInternetConnection();
    return h;
  }();
  return *instance;
}

namespace {
// The bundle is read between two short locks, so two threads may both read it on first use and
// store the same fact. An empty result is not stored, and the next call asks again.
std::string cachedBundleString(std::mutex& m, std::string& cache, const char* key) {
  {
    std::lock_guard<std::mutex> lock(m);
    if (!cache.empty()) return cache;
  }
  std::string v = VTHelper::infoString(key);
  std::lock_guard<std::mutex> lock(m);
  if (!v.empty()) cache = v;
  return v;
}
}  // namespace

std::string VTHelper::infoString(const char* key) {
  if (std::string(key) == "CFBundleIdentifier") return phone::Bundle::main().bundleIdentifier();
  phone::Value v = phone::Bundle::main().objectForInfoDictionaryKey(key);
  // A missing or non-string entry becomes the empty string, which the caches above and below treat
  // as not found yet.
  return v.isString() ? v.string() : std::string();
}

VTHelper::HostAppInfo VTHelper::hostAppInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  // One missing fact makes all four be read again, so a bundle without a name costs a full read on
  // each call. infoString takes no lock of this class, so it can run under mutex_.
  if (host_.version.empty() || host_.build.empty() || host_.bundle.empty() || host_.name.empty()) {
    host_.version = infoString("CFBundleShortVersionString");
    host_.build = infoString("CFBundleVersion");
    host_.bundle = infoString("CFBundleIdentifier");
    host_.name = infoString("CFBundleName");
  }
  return host_;
}

std::string VTHelper::bundleID() {
  return cachedBundleString(mutex_, cachedBundleID_, "CFBundleIdentifier");
}
std::string VTHelper::appVersion() {
  return cachedBundleString(mutex_, cachedAppVersion_, "CFBundleShortVersionString");
}
std::string VTHelper::buildVersion() {
  return cachedBundleString(mutex_, cachedBuildVersion_, "CFBundleVersion");
}

int VTHelper::currentConnectionStatus() const {
  return reachability_ ? reachability_->currentReachabilityStatus() : 0;
}
bool VTHelper::isInternetConnectionAvailable() const {
  return currentConnectionStatus() != VTNotReachable;
}
bool VTHelper::availableInternetConnectionIsWIFI() const {
  return currentConnectionStatus() == VTReachableViaWiFi;
}
bool VTHelper::availableInternetConnectionIsCellular() const {
  return currentConnectionStatus() == VTReachableViaWWAN;
}

std::string VTHelper::timeStringISO8601FromDate(const std::optional<phone::Date>& date) {
  if (!date) return {};
  // Rounding down rather than toward zero keeps the milliseconds positive before 1970: -0.25
  // becomes second -1 and 750 ms.
  double seconds = std::floor(date->secondsSince1970);
  int ms = static_cast<int>((date->secondsSince1970 - seconds) * 1000);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[96];
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    std::snprintf(out, sizeof out, "%s.%03dZ", base, ms);
  } else {
    // The sign is printed apart, so hours and minutes are both taken from the absolute offset:
    // -12600 seconds gives 12600, then -03:30.
    long a = offset < 0 ? -offset : offset;
    std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", base, ms, offset < 0 ? '-' : '+', a / 3600,
                  (a % 3600) / 60);
  }
  return out;
}

phone::MediaTime VTHelper::cmtimeIntervalFromDate(const phone::Date& date) {
  double elapsed = phone::Clock::shared().now().timeIntervalSince(date);
  // An elapsed time of 1.2345 s becomes 1234 at timescale 1000; a date in the future gives a
  // negative value.
  return phone::MediaTime::make(static_cast<std::int64_t>(std::trunc(elapsed * 1000)), 1000);
}

std::uint64_t VTHelper::freeDiskspace() {
  auto& files = phone::FileManager::defaultManager();
  return files.freeDiskSpace(files.documentsDirectory()).value_or(0);
}

std::int64_t VTHelper::interfaceOrientationNumberFromInterfaceOrientation(std::int64_t orientation) {
  switch (orientation) {
    case 2:
      return 2;
    case 4:
      return 1;
    case 3:
      return 3;
    default:
      return 0;
  }
}

std::string VTHelper::localTimeZoneAbbreviation() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Building a std::string from a null pointer is undefined, hence the test.
  return tm.tm_zone ? tm.tm_zone : "";
}

// The getters return copies made under the lock, so a setter on another thread cannot change a
// string while the caller reads it.
std::optional<std::string> VTHelper::sdkFramework() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sdkFramework_;
}
std::optional<std::string> VTHelper::sdkFrameworkVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sdkFrameworkVersion_;
}
std::optional<std::string> VTHelper::sdkFrameworkPluginVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sdkFrameworkPluginVersion_;
}
void VTHelper::setSdkFramework(std::optional<std::string> v) {
  std::lock_guard<std::mutex> lock(mutex_);
  sdkFramework_ = std::move(v);
}
void VTHelper::setSdkFrameworkVersion(std::optional<std::string> v) {
  std::lock_guard<std::mutex> lock(mutex_);
  sdkFrameworkVersion_ = std::move(v);
}
void VTHelper::setSdkFrameworkPluginVersion(std::optional<std::string> v) {
  std::lock_guard<std::mutex> lock(mutex_);
  sdkFrameworkPluginVersion_ = std::move(v);
}

const std::string& VTHelper::identifierAlphabet() {
  static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  return alphabet;
}

namespace {
// Its address is the key of the attachment.
const char kOwnTrafficKey = 0;
}  // namespace

void VTHelper::markAsOwnTraffic(const phone::Object& object) {
  phone::objc_setAssociatedObject(&object, &kOwnTrafficKey, phone::Value(true),
                                  phone::AssociationPolicy::RetainNonatomic);
}

bool VTHelper::isOwnTraffic(const phone::Object* object) {
  return object && phone::objc_getAssociatedObject(object, &kOwnTrafficKey).boolValue();
}

std::string VTHelper::uniqueIdentifier() {
  unsigned char b[16];
  // Four 32-bit draws fill the sixteen bytes, lowest byte of each draw first.
  for (int i = 0; i < 16; i += 4) {
    std::uint32_t r = random32();
    for (int j = 0; j < 4; ++j) b[i + j] = static_cast<unsigned char>(r >> (8 * j));
  }
  // These two lines keep the low bits and force the high ones: 0xAB in byte 6 becomes 0x4B, and
  // 0xFF in byte 8 becomes 0xBF. That leaves 122 random bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 32 digits, 4 hyphens and the terminator.
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::optional<std::string> VTHelper::canonicalUUID(const std::string& text) {
  static const int groups[] = {8, 4, 4, 4, 12};
  std::string out;
  std::size_t i = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (i >= text.size() || text[i] != '-') return std::nullopt;
      out += '-';
      ++i;
    }
    for (int n = 0; n < groups[g]; ++n, ++i) {
      // The cast matters because isxdigit is undefined for negative char values, which non-ASCII
      // text can produce.
      if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
  }
  // Five full groups end at index 36, so trailing characters make the text invalid.
  if (i != text.size()) return std::nullopt;
  return out;
}

std::string VTHelper::randomUserIdentifier() {
  return randomIdentifier(20);
}

std::string VTHelper::uniqueEventID() {
  return randomIdentifier(10);
}

phone::Value VTHelper::dictionaryWithStringsOnlyWithDictionary(const phone::Value& dict) {
  const phone::Dictionary* d = dict.dictionaryIf();
  if (!d) return {};
  bool allStrings = true;
  for (const auto& [k, v] : *d) allStrings = allStrings && k.isString() && v.isString();
  // The same value goes back with no copy made, line breaks in its strings included; only the
  // rebuilt dictionary below has them removed from values.
  if (allStrings) return dict;
  phone::Dictionary out;
  for (const auto& [k, v] : *d) {
    std::optional<std::string> value = stringForm(v);
    if (!value) continue;
    std::string key = k.isString() ? k.string() : k.description();
    out.set(phone::Value(std::move(key)), phone::Value(withoutNewlines(std::move(*value))));
  }
  return phone::Value(std::move(out));
}

void VTHelper::handleException(std::exception_ptr failure, std::string_view className,
                               std::string_view method) noexcept {
  // Silent for the host, which must never see the SDK's internal failures, but counted: dropped work
  // stays visible to tests and diagnostics.
  std::string where;
  // Joining the text may run out of memory, and a throw leaving this noexcept function would end
  // the process. The failure is then counted under whatever text was built.
  try {
    where.append(className).append(".").append(method);
  } catch (...) {
  }
  phone::SwallowedFailures::note(where, failure);
}

}  // namespace vistrel
