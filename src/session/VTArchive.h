#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Value.h"

namespace vistrel {

class VTModelEvent;
class VTModelSessionSettings;
class VTSession;

// A list of events left as one object in an archive tree: the archive's text is written one event at a
// time, so a long segment's events never exist as a whole tree, tagged copy and text at once.
class VTArchivedEvents : public phone::Object {
 public:
  explicit VTArchivedEvents(std::vector<std::shared_ptr<VTModelEvent>> list) : events(std::move(list)) {}
  std::vector<std::shared_ptr<VTModelEvent>> events;
};

// Bytes of the cache's archives. An archive is the keyed tree the objects encode themselves into
// (dictionaries with "$class", strings, numbers, dates, arrays), written as JSON with dates tagged.
// Reading damaged or foreign bytes answers null; it never throws.
class VTArchive {
 public:
  static std::optional<phone::Data> dataWithRootValue(const phone::Value& root);
  static std::optional<phone::Value> rootValueWithData(const phone::Data& data);

  static std::optional<phone::Data> archivedSettings(const VTModelSessionSettings& settings);
  static std::shared_ptr<VTModelSessionSettings> unarchiveSettings(const phone::Data& data);
  static std::optional<phone::Data> archivedSession(const VTSession& session);
  static std::shared_ptr<VTSession> unarchiveSession(const phone::Data& data);

  // Typed readings of archive entries; the neutral value for a missing key or another type.
  static std::optional<std::string> stringForKey(const phone::Dictionary& coder, const char* key);
  static std::int64_t integerForKey(const phone::Dictionary& coder, const char* key);
  static double doubleForKey(const phone::Dictionary& coder, const char* key);
  static bool boolForKey(const phone::Dictionary& coder, const char* key);
  static std::optional<phone::Date> dateForKey(const phone::Dictionary& coder, const char* key);
  // True when `value` is a dictionary whose "$class" is `className`.
  static bool isArchiveOfClass(const phone::Value& value, const char* className);
};

}  // namespace vistrel
