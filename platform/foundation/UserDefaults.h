#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// Persistent key-value settings of the application, kept in an XML property list
// (Library/Preferences/<bundle identifier>.plist in the container). Every change is written at once
// (atomically), so synchronize() only reports whether the last write succeeded. Readings are lenient as
// on the phone platform: integerForKey of "12" is 12, boolForKey of "YES" is true. Thread-safe.
class UserDefaults {
 public:
  // The application's defaults; made on first use from the file manager's container.
  static UserDefaults& standard();
  // Forgets the standard defaults so the next standard() reads them again (tests, container changes).
  static void resetStandard();

  explicit UserDefaults(std::string path);

  Value objectForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  // None unless the value is a string (a number reads as its text, as on the phone platform).
  std::optional<std::string> stringForKey(const std::string& key) const;

  // A value a property list cannot hold is refused (false). Setting null removes the key.
  bool setObject(const Value& value, const std::string& key);
  void setInteger(std::int64_t value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void setString(const std::string& value, const std::string& key);
  void removeObject(const std::string& key);

  bool synchronize();
  const std::string& path() const { return path_; }

 private:
  bool writeLocked();

  std::string path_;
  mutable std::mutex m_;
  Dictionary values_;
  bool lastWriteOk_ = true;
};

}  // namespace phone
