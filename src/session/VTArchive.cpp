/*
 * Turns sessions and settings into JSON bytes and back. On the way out, the keyed tree an object
 * makes of itself goes straight to text, with dates tagged and event lists written one event at a
 * time. On the way in, the text is parsed, its root must be a dictionary, and tagged dates become
 * dates again before initWithCoder sees the tree. The typed readers answer a neutral value for an
 * entry of the wrong type, so one bad entry does not fail the whole reading.
 */
#include "src/session/VTArchive.h"

#include <cmath>

#include "platform/foundation/Json.h"
#include "src/core/VTHelper.h"
#include "src/core/VTModelEvent.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

// Writing and reading share this tag; with another value, dates in archives already on disk would
// stay plain dictionaries.
constexpr const char* kDateTag = "$date";
// Passed to both the writer and the parser; it also bounds the recursion of untagged on parsed
// trees.
constexpr int kMaxDepth = 200;  // host properties nest; nothing sane nests deeper

// JSON carries no dates: they travel as {"$date": seconds since 1970}.
phone::Value untagged(const phone::Value& v) {
  if (const phone::Array* a = v.arrayIf()) {
    phone::Array out;
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(untagged(e));
    return phone::Value(std::move(out));
  }
  if (const phone::Dictionary* d = v.dictionaryIf()) {
    // Only a lone, finite "$date" number is a date: {"$date": 12.5} becomes one, {"$date": 1, "x":
    // 2} stays a dictionary.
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
  // Written straight to text, dates tagged on the way: no tagged copy of the tree.
  phone::Json::WriteOptions options;
  options.dateTag = kDateTag;
  options.maxDepth = kMaxDepth;
  // Writes the one object type that may stand in a tree, VTArchivedEvents, and answers false for
  // others. It refers to options itself, so nested events get the same tag and depth limit;
  // options must outlive the append call below.
  options.writeObject = [&options](const phone::Object& object, std::string& out, int depth) {
    const auto* list = dynamic_cast<const VTArchivedEvents*>(&object);
    if (!list) return false;
    out += '[';
    bool first = true;
    for (const auto& e : list->events) {
      // Null events are skipped before the comma is considered, so null, a, b is written as [a,b].
      if (!e) continue;
      if (!first) out += ',';
      first = false;
      if (!phone::Json::append(e->archivedValue(), out, options, depth + 1)) return false;
    }
    out += ']';
    return true;
  };
  std::string text;
  // A failed write gives no data at all rather than the text produced so far.
  if (!phone::Json::append(root, text, options)) return std::nullopt;
  return phone::Data(text.begin(), text.end());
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
  return dataWithRootValue(session.archivedValue(true));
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
  // Infinity and NaN read as 0, so they cannot spread through later arithmetic.
  return std::isfinite(d) ? d : 0;
}

bool VTArchive::boolForKey(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  return v.isNumber() && v.boolValue();
}

std::optional<phone::Date> VTArchive::dateForKey(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  // A bare number is not taken as a date; only a tagged one has become a date by now.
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
