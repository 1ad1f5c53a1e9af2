/*
 * Keeps the application's information dictionary behind one mutex, starting from names derived
 * from the running executable. Lookups and changes all go through that dictionary, so a new
 * identifier shows up in the next read.
 */
#include "platform/foundation/Bundle.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace phone {

namespace {

std::string executableName() {
  std::error_code ec;
  std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  std::string clean;
  // Other characters become hyphens, so my_app gives the identifier com.phone.my-app. The cast
  // matters because isalnum is undefined for negative char values.
  for (char c : name) clean += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '-';
  // A failed link read gives an empty name and ends up here too.
  return clean.empty() ? "app" : clean;
}

}  // namespace

Bundle::Bundle() {
  std::string name = executableName();
  info_.set("CFBundleIdentifier", "com.phone." + name);
  info_.set("CFBundleName", name);
  info_.set("CFBundleExecutable", name);
}

Bundle& Bundle::main() {
  static Bundle* bundle = new Bundle();
  return *bundle;
}

std::string Bundle::bundleIdentifier() const {
  return objectForInfoDictionaryKey("CFBundleIdentifier").string();
}

Dictionary Bundle::infoDictionary() const {
  std::lock_guard<std::mutex> lock(m_);
  return info_;
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_);
  return info_.get(Value(key));
}

void Bundle::setInfoDictionary(Dictionary info) {
  std::lock_guard<std::mutex> lock(m_);
  // Replaces everything, including the defaults set by the constructor.
  info_ = std::move(info);
}

void Bundle::setObjectForInfoDictionaryKey(const std::string& key, Value value) {
  std::lock_guard<std::mutex> lock(m_);
  if (value.isNull()) {
    info_.remove(Value(key));
  } else {
    info_.set(Value(key), std::move(value));
  }
}

}  // namespace phone
