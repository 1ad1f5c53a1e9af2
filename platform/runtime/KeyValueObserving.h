#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace phone {

enum KeyValueObservingOptions : unsigned {
  NSKeyValueObservingOptionNew = 0x01,
  NSKeyValueObservingOptionOld = 0x02,
  NSKeyValueObservingOptionInitial = 0x04,
  NSKeyValueObservingOptionPrior = 0x08,
};

// Keys of the change dictionary.
inline constexpr const char* NSKeyValueChangeKindKey = "kind";
inline constexpr const char* NSKeyValueChangeNewKey = "new";
inline constexpr const char* NSKeyValueChangeOldKey = "old";
inline constexpr const char* NSKeyValueChangeNotificationIsPriorKey = "notificationIsPrior";
inline constexpr std::int64_t NSKeyValueChangeSetting = 1;

// What an observer implements. The observer object (a phone::Object that also derives from this) is
// not retained by the observation; a destroyed observer is simply no longer told.
class KeyValueObserver {
 public:
  virtual void observeValueForKeyPath(const std::string& keyPath, Object* object, const Dictionary& change,
                                      void* context) = 0;

 protected:
  ~KeyValueObserver() = default;
};

// Registers `observer` (which must derive from KeyValueObserver) for changes of `keyPath` on `object`.
// Key paths are single keys ("state", "contents"). With the Initial option the observer is told at once.
// Throws NSException when the observer is not a KeyValueObserver.
void addObserver(Object& object, Object& observer, std::string_view keyPath, unsigned options, void* context);
// Removes the most recent matching registration. Throws NSException (NSRangeException) when there is
// none, as the platform does; callers that may remove twice catch it.
void removeObserver(Object& object, Object& observer, std::string_view keyPath, void* context);
void removeObserver(Object& object, Object& observer, std::string_view keyPath);
// The same without the exception: false when `observer` has no registration for `keyPath` on `object`.
bool removeObserverIfRegistered(Object& object, Object& observer, std::string_view keyPath);

// Announcements by the observed object around a change of `key`. Cheap when nobody observes anything.
// Old and new values are read through the class's registered property getter (Class::addProperty).
void willChangeValueForKey(Object& object, std::string_view key);
void didChangeValueForKey(Object& object, std::string_view key);

// The property value for a key, through the class's getter; null when the class has none.
Value valueForKey(const Object& object, std::string_view key);

// Number of registrations on an object (diagnostics and tests).
std::size_t observationCount(const Object& object);
// Number of registrations of `observer` on an object.
std::size_t observationCount(const Object& object, const Object& observer);

}  // namespace phone
