/*
 * Holds settings in memory and writes the whole dictionary to a property list file on each change.
 * Readers take a copy of the value under the instance mutex and convert it afterwards; the typed
 * setters go through setObject. A separate mutex guards the shared standard instance, which is
 * made on first use and set aside, not deleted, on reset.
 */
#include "platform/foundation/UserDefaults.h"

#include <filesystem>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace phone {

namespace {

std::mutex& standardMutex() {
  static auto* m = new std::mutex();  // never destroyed: worker threads may use it at exit
  return *m;
}

UserDefaults*& standardSlot() {
  static UserDefaults* slot = nullptr;
  return slot;
}

// Replaced defaults stay alive (a caller may still hold a reference) and reachable.
std::vector<UserDefaults*>& retired() {
  static auto* r = new std::vector<UserDefaults*>();
  return *r;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  std::lock_guard<std::mutex> lock(standardMutex());
  if (!standardSlot()) {
    FileManager& fm = FileManager::defaultManager();
    std::string dir = fm.containerRoot() + "/Library/Preferences";
    standardSlot() = new UserDefaults(dir + "/" + Bundle::main().bundleIdentifier() + ".plist");
  }
  return *standardSlot();
}

void UserDefaults::resetStandard() {
  std::lock_guard<std::mutex> lock(standardMutex());
  if (standardSlot()) retired().push_back(standardSlot());
  standardSlot() = nullptr;
}

// A file that cannot be read, or whose top level is not a dictionary, leaves the settings empty.
UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
  if (std::optional<Value> stored = PropertyList::readFile(path_); stored && stored->isDictionary()) {
    values_ = stored->dictionary();
  }
}

// Returns a copy, made before the lock is released; a reference into values_ could change under
// the caller.
Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_);
  return values_.get(Value(key));
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.answersNumericConversion() ? v.integerValue() : 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.answersNumericConversion() && v.boolValue();
}

double UserDefaults::doubleForKey(const std::string& key) const {
  Value v = objectForKey(key);
  return v.answersNumericConversion() ? v.doubleValue() : 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isString()) return v.string();
  if (v.isInteger() || v.isDouble()) return v.description();
  return std::nullopt;
}

// The caller must hold m_. The parent directory is created first because it may not exist yet; if
// that fails, the failure shows in the file write.
bool UserDefaults::writeLocked() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  if (!dir.empty()) FileManager::defaultManager().createDirectory(dir.string(), true);
  lastWriteOk_ = PropertyList::writeFile(Value(values_), path_, PropertyList::Format::Xml);
  return lastWriteOk_;
}

bool UserDefaults::setObject(const Value& value, const std::string& key) {
  // Must come before the lock below: removeObject locks m_ itself, and std::mutex is not
  // recursive.
  if (value.isNull()) {
    removeObject(key);
    return true;
  }
  if (!PropertyList::isValid(value)) return false;
  std::lock_guard<std::mutex> lock(m_);
  values_.set(Value(key), value);
  writeLocked();
  // True means the value was accepted, not that it reached the disk; a failed write is kept in
  // lastWriteOk_ for synchronize.
  return true;
}

void UserDefaults::setInteger(std::int64_t value, const std::string& key) {
  // The cast gives one fixed argument type, since int64_t is long on some platforms and long long
  // on others.
  setObject(Value(static_cast<long long>(value)), key);
}

void UserDefaults::setBool(bool value, const std::string& key) {
  setObject(Value(value), key);
}

void UserDefaults::setDouble(double value, const std::string& key) {
  setObject(Value(value), key);
}

void UserDefaults::setString(const std::string& value, const std::string& key) {
  setObject(Value(value), key);
}

void UserDefaults::removeObject(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_);
  // An absent key changes nothing, so the file is not rewritten.
  if (values_.remove(Value(key))) writeLocked();
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(m_);
  // After a failed write this tries again with the current values.
  return lastWriteOk_ || writeLocked();
}

}  // namespace phone
