#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

namespace phone {

struct FileAttributes {
  std::string path;
  bool isDirectory = false;
  bool isRegularFile = false;
  std::uint64_t size = 0;
  // Bytes the file occupies on disk (whole blocks).
  std::uint64_t allocatedSize = 0;
  Date creationDate;
  Date modificationDate;
};

// Files of the application's container. The container root is configurable (setContainerRoot, or the
// PHONE_CONTAINER_ROOT environment variable) and defaults to a per-user data directory
// ($XDG_DATA_HOME or ~/.local/share, then "phone-apps/<bundle identifier>"). Within it:
// Library/Application Support, Library/Caches, Documents and tmp. Paths are plain strings.
// Nothing throws; failures return false / nullopt and, where asked, a message. Thread-safe.
//
// Creation dates: the file system's birth time where it has one; directories and files made here are
// stamped with the Clock's date (so virtual time applies to them), and setCreationDate can change it.
// Those stamps and backup exclusion live in extended attributes; where the file system has none they
// are remembered for the life of the process.
class FileManager {
 public:
  static FileManager& defaultManager();

  void setContainerRoot(std::string path);
  std::string containerRoot() const;
  std::string applicationSupportDirectory() const;
  std::string cachesDirectory() const;
  std::string documentsDirectory() const;
  std::string temporaryDirectory() const;

  bool fileExists(const std::string& path, bool* isDirectory = nullptr) const;
  // Succeeds when the directory exists afterwards; without intermediates the parent must exist.
  bool createDirectory(const std::string& path, bool withIntermediates = true, std::string* error = nullptr);
  // Removes a file or a whole directory tree.
  bool removeItem(const std::string& path, std::string* error = nullptr);
  bool moveItem(const std::string& from, const std::string& to, std::string* error = nullptr);
  bool copyItem(const std::string& from, const std::string& to, std::string* error = nullptr);

  std::optional<Data> contentsOfFile(const std::string& path, std::string* error = nullptr) const;
  // Writes to a temporary file beside `path`, flushes it and renames it over `path`: readers see the
  // old contents or the new, never a part. The parent directory must exist.
  bool writeAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);
  bool writeAtomically(const std::string& path, const Data& bytes, std::string* error = nullptr);

  bool setExcludedFromBackup(const std::string& path, bool excluded, std::string* error = nullptr);
  bool isExcludedFromBackup(const std::string& path) const;

  std::optional<FileAttributes> attributes(const std::string& path, std::string* error = nullptr) const;
  bool setCreationDate(const std::string& path, Date date, std::string* error = nullptr);
  // Names of the entries directly inside `path`, sorted.
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                              std::string* error = nullptr) const;
  // Every entry below `path` (all levels), parents before children; fails on any unreadable entry.
  std::optional<std::vector<FileAttributes>> listRecursively(const std::string& path,
                                                             std::string* error = nullptr) const;

  // Free bytes for the application on the file system holding `path` (the documents directory when
  // empty); nullopt when it cannot be read.
  std::optional<std::uint64_t> freeDiskSpace(const std::string& path = "") const;

  FileManager() = default;

 private:
  void stampCreation(const std::string& path);

  mutable std::mutex m_;
  std::string root_;
  std::set<std::string> excluded_;        // where extended attributes are not available
  std::map<std::string, Date> creation_;  // likewise
};

}  // namespace phone
