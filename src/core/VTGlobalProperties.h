#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"
#include "vistrel/VTProperties.h"

namespace phone {
class DispatchQueue;
}

namespace vistrel {

// A persistent name-to-value store, one per kind, kept as an XML property list in the properties
// directory. The contents are replaced as one reference, so readers on any thread see a whole state;
// files are written in the background on the store's own serial queue, in the order of the changes.
class VTGlobalProperties {
 public:
  // The process-wide store of `kind`, created and loaded from its file on first use.
  static std::shared_ptr<VTGlobalProperties> propertiesOfKind(const std::string& kind);

  // False, and nothing changes, for a null value or when the stored entry is immutable.
  bool setPropertyValue(const phone::Value& value, const std::string& name, std::uint64_t options);
  // Null when absent.
  phone::Value getPropertyValueForName(const std::string& name) const;
  // Options of the stored entry, or none when absent.
  std::uint64_t optionsForName(const std::string& name) const;
  // Remove and clear ignore immutability.
  void removePropertyForName(const std::string& name);
  void clear();
  // Name to value, a new dictionary.
  phone::Dictionary propertiesDictionary() const;
  // The dictionary in the kind's file, or null.
  phone::Value savedProperties() const;
  // Writes the current contents in the background. Saves asked for while an earlier write is still
  // queued (not started) join it: that write takes the contents as they are when it starts.
  void save();
  // Serial queue the file is written on.
  std::shared_ptr<phone::DispatchQueue> saveQueue();
  // Files this store has written (each the whole list, synced).
  std::uint64_t writesMade() const { return writesMade_->load(); }

  const std::string& kind() const { return kind_; }
  // File of this store's kind.
  std::string filePath() const;
  // Directory of the stores' files.
  static std::string storageDirectory();
  // Where the stores keep their files, as a "file://" URL; without one the stores live in memory only.
  using StorageURLProvider = std::string (*)();
  static void setStorageURLProvider(StorageURLProvider provider);

  // Forgets the loaded stores so that the next use reads the files again, as a new process would.
  // Pending writes finish first.
  static void unloadAllStores();

  explicit VTGlobalProperties(std::string kind);

 private:
  using Contents = std::shared_ptr<const phone::Dictionary>;
  void replaceContents(phone::Dictionary contents);

  // The write waiting on the save queue, shared with it so the store may go first.
  struct PendingSave {
    std::mutex m;
    bool queued = false;
    Contents contents;
    std::string path;
  };

  std::string kind_;
  std::atomic<Contents> cachedProperties_;
  std::mutex writeMutex_;  // setters read and replace; keeps two writers from losing a change
  std::once_flag saveQueueOnce_;
  std::shared_ptr<phone::DispatchQueue> saveQueue_;
  std::shared_ptr<PendingSave> pendingSave_ = std::make_shared<PendingSave>();
  std::shared_ptr<std::atomic<std::uint64_t>> writesMade_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace vistrel
