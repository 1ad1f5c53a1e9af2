#include "src/session/VTArchive.h"

#include <cmath>

#include "platform/foundation/Json.h"
#include "src/core/VTHelper.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

constexpr const char* kDateTag = "$date";
constexpr int kMaxDepth = 200;  // host properties nest; nothing sane nests deeper

// JSON carries no dates: they travel as {"$date": seconds since 1970}.
std::optional<phone::Value> tagged(const phone::Value& v, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  if (v.isDate()) return phone::Value(phone::Dictionary{{kDateTag, v.date().secondsSince1970}});
  if (const phone::Array* a = v.arrayIf()) {
    phone::Array out;
    out.reserve(a->size());
    for (const auto& e : *a) {
      auto t = tagged(e, depth + 1);
      if (!t) return std::nullopt;
      out.push_back(std::move(*t));
    }
    return phone::Value(std::move(out));
  }
  if (const phone::Dictionary* d = v.dictionaryIf()) {
    phone::Dictionary out;
    for (const auto& [k, e] : *d) {
      auto t = tagged(e, depth + 1);
      if (!t) return std::nullopt;
      out.set(k, std::move(*t));
    }
    return phone::Value(std::move(out));
  }
  return v;
}

phone::Value untagged(const phone::Value& v) {
  if (const phone::Array* a = v.arrayIf()) {
    phone::Array out;
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(untagged(e));
    return phone::Value(std::move(out));
  }
  if (const phone::Dictionary* d = v.dictionaryIf()) {
    if (d->size() == 1) {
      const phone::Value& secs = d->get(kDateTag);
      if (secs.isNumber() && std::isfinite(secs.doubleValue()))
        return phone::Value(phone::Date{secs.doubleValue()});
    }
    phone::Dictionary out;
    for (const auto& [k, e] : *d) out.set(k, untagged(e));
    return phone::Value(std::move(out));
  }
  return v;
}

}  // namespace

std::optional<phone::Data> VTArchive::dataWithRootValue(const phone::Value& root) {
  auto t = tagged(root, 0);
  if (!t) return std::nullopt;
  return phone::Json::writeData(*t);
}

std::optional<phone::Value> VTArchive::rootValueWithData(const phone::Data& data) {
  phone::Json::ReadOptions options;
  options.maxDepth = kMaxDepth;
  auto parsed = phone::Json::parse(data, options);
  if (!parsed || !parsed->isDictionary()) return std::nullopt;
  return untagged(*parsed);
}

std::optional<phone::Data> VTArchive::archivedSettings(const VTModelSessionSettings& settings) {
  return dataWithRootValue(settings.archivedValue());
}

std::shared_ptr<VTModelSessionSettings> VTArchive::unarchiveSettings(const phone::Data& data) {
  auto root = rootValueWithData(data);
  return root ? VTModelSessionSettings::initWithCoder(*root) : nullptr;
}

std::optional<phone::Data> VTArchive::archivedSession(const VTSession& session) {
  return dataWithRootValue(session.archivedValue());
}

std::shared_ptr<VTSession> VTArchive::unarchiveSession(const phone::Data& data) {
  auto root = rootValueWithData(data);
  return root ? VTSession::initWithCoder(*root) : nullptr;
}

std::optional<std::string> VTArchive::stringForKey(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  if (!v.isString()) return std::nullopt;
  return v.string();
}

std::int64_t VTArchive::integerForKey(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  return v.isNumber() ? v.integerValue() : 0;
}

double VTArchive::doubleForKey(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  if (!v.isNumber()) return 0;
  double d = v.doubleValue();
  return std::isfinite(d) ? d : 0;
}

bool VTArchive::boolForKey(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  return v.isNumber() && v.boolValue();
}

std::optional<phone::Date> VTArchive::dateForKey(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  if (!v.isDate()) return std::nullopt;
  return v.date();
}

bool VTArchive::isArchiveOfClass(const phone::Value& value, const char* className) {
  const phone::Dictionary* d = value.dictionaryIf();
  if (!d) return false;
  const phone::Value& c = d->get("$class");
  return c.isString() && c.string() == className;
}

}  // namespace vistrel
