#pragma once

#include <mutex>
#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// The application's main bundle: its identifier and information dictionary ("CFBundleIdentifier",
// "CFBundleShortVersionString", "CFBundleVersion", "CFBundleName", ...). A host (or a test) fills it in
// at start-up; until then the identifier is "com.phone." + the executable's name. Thread-safe.
class Bundle {
 public:
  static Bundle& main();

  std::string bundleIdentifier() const;
  Dictionary infoDictionary() const;
  // Null when absent.
  Value objectForInfoDictionaryKey(const std::string& key) const;

  void setInfoDictionary(Dictionary info);
  void setObjectForInfoDictionaryKey(const std::string& key, Value value);

  Bundle();

 private:
  mutable std::mutex m_;
  Dictionary info_;
};

}  // namespace phone
