/*
 * Keeps named properties in one store per kind, in memory and in a property-list file. The
 * contents are an immutable dictionary behind an atomic pointer: readers load it without a lock,
 * while writers copy it under the write mutex, change the copy and swap it in. Each change then
 * calls `save`, which merges bursts into few writes on a background queue. The storage URL
 * provider must be set before a kind is first requested, because that is when its file is read.
 */
#include "core/VTGlobalProperties.h"

#include <map>

#include "core/VTHelper.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"

namespace vistrel {

const char* const VTSessionProperties = "session_properties";
const char* const VTGlobalEventProperties = "global_event_properties";
const char* const VTSettings = "vistrel-settings";
const char* const VTUserIdentifier = "user-identifier";

namespace {

std::mutex gStoresMutex;
std::map<std::string, std::shared_ptr<VTGlobalProperties>>& stores() {
  // The table is never destroyed, so it remains usable while other static objects are torn down at
  // exit.
  static auto* table = new std::map<std::string, std::shared_ptr<VTGlobalProperties>>();
  return *table;
}

// An entry is the list (value, options).
const phone::Array* entryOf(const phone::Dictionary& contents, const std::string& name) {
  // An entry of any other shape, for instance from a damaged file, counts as absent. The result
  // points into `contents`, so the caller must hold that snapshot while using it.
  const phone::Value* entry = contents.find(phone::Value(name));
  if (!entry) return nullptr;
  const phone::Array* a = entry->arrayIf();
  return (a && a->size() == 2) ? a : nullptr;
}

}  // namespace

VTGlobalProperties::VTGlobalProperties(std::string kind)
    : kind_(std::move(kind)), cachedProperties_(std::make_shared<const phone::Dictionary>()) {}

std::shared_ptr<VTGlobalProperties> VTGlobalProperties::propertiesOfKind(const std::string& kind) {
  // Held during the file read too, so two threads asking for a new kind at once get the same
  // store.
  std::lock_guard<std::mutex> lock(gStoresMutex);
  auto& table = stores();
  auto it = table.find(kind);
  if (it != table.end()) return it->second;
  auto store = std::make_shared<VTGlobalProperties>(kind);
  phone::Value saved = store->savedProperties();
  if (const phone::Dictionary* d = saved.dictionaryIf()) store->replaceContents(*d);
  table.emplace(kind, store);
  return store;
}

void VTGlobalProperties::unloadAllStores() {
  std::map<std::string, std::shared_ptr<VTGlobalProperties>> old;
  {
    std::lock_guard<std::mutex> lock(gStoresMutex);
    // The table is emptied under the lock, but the waiting below happens outside it, so a slow
    // write does not block propertiesOfKind. The next request for a kind reads its file again.
    old.swap(stores());
  }
  for (auto& [kind, store] : old) {
    // An empty synchronous block returns once the writes queued before it are done. A store that
    // never saved has no queue and is passed over.
    if (auto q = store->saveQueue_) q->sync([] {});
  }
}

void VTGlobalProperties::replaceContents(phone::Dictionary contents) {
  cachedProperties_.store(std::make_shared<const phone::Dictionary>(std::move(contents)));
}

bool VTGlobalProperties::setPropertyValue(const phone::Value& value, const std::string& name,
                                          std::uint64_t options) {
  if (value.isNull()) return false;
  {
    // The immutability check and the swap share one lock; otherwise two writers could copy the
    // same contents and one change would be lost.
    std::lock_guard<std::mutex> lock(writeMutex_);
    Contents current = cachedProperties_.load();
    if (const phone::Array* entry = entryOf(*current, name)) {
      // The stored options decide, not the new ones: the first set with the immutable option
      // succeeds and the next one for that name returns false. Removing and clearing do not
      // consult the option.
      if (static_cast<std::uint64_t>((*entry)[1].integerValue()) & VTPropertyOptionImmutable) return false;
    }
    phone::Dictionary next = *current;
    next.set(phone::Value(name), phone::Value(phone::Array{value, phone::Value(options)}));
    replaceContents(std::move(next));
  }
  save();
  return true;
}

phone::Value VTGlobalProperties::getPropertyValueForName(const std::string& name) const {
  // This local reference keeps the snapshot alive while `entry` points into it, even if a writer
  // swaps in new contents meanwhile.
  Contents current = cachedProperties_.load();
  if (const phone::Array* entry = entryOf(*current, name)) return (*entry)[0];
  return {};
}

std::uint64_t VTGlobalProperties::optionsForName(const std::string& name) const {
  Contents current = cachedProperties_.load();
  if (const phone::Array* entry = entryOf(*current, name))
    return static_cast<std::uint64_t>((*entry)[1].integerValue());
  return 0;
}

void VTGlobalProperties::removePropertyForName(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    phone::Dictionary next = *cachedProperties_.load();
    next.remove(phone::Value(name));
    replaceContents(std::move(next));
  }
  save();
}

void VTGlobalProperties::clear() {
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    replaceContents(phone::Dictionary());
  }
  save();
}

phone::Dictionary VTGlobalProperties::propertiesDictionary() const {
  Contents current = cachedProperties_.load();
  phone::Dictionary out;
  for (const auto& [name, entry] : *current) {
    if (const phone::Array* a = entry.arrayIf(); a && a->size() == 2) out.set(name, (*a)[0]);
  }
  return out;
}

namespace {
// While this is null the storage directory is empty, and loading and saving both do nothing.
std::atomic<VTGlobalProperties::StorageURLProvider> gStorageURLProvider{nullptr};
}  // namespace

void VTGlobalProperties::setStorageURLProvider(StorageURLProvider provider) {
  gStorageURLProvider.store(provider);
}

std::string VTGlobalProperties::storageDirectory() {
  StorageURLProvider provider = gStorageURLProvider.load();
  if (!provider) return {};
  std::string url = provider();
  const std::string scheme = "file://";
  if (url.rfind(scheme, 0) == 0) url = url.substr(scheme.size());
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

std::string VTGlobalProperties::filePath() const {
  std::string dir = storageDirectory();
  if (dir.empty()) return {};
  return dir + "/" + kind_;
}

phone::Value VTGlobalProperties::savedProperties() const {
  return VTHelper::guarded(
      "VTGlobalProperties", "savedProperties",
      [&]() -> phone::Value {
        std::string path = filePath();
        if (path.empty()) return {};
        std::optional<phone::Value> v = phone::PropertyList::readFile(path);
        // A missing or unreadable file and a root that is not a dictionary all give null, and the
        // store then starts empty.
        if (!v || !v->isDictionary()) return {};
        return *v;
      },
      phone::Value());
}

std::shared_ptr<phone::DispatchQueue> VTGlobalProperties::saveQueue() {
  // The queue is created on the first save that has a path, exactly once even when several threads
  // save together.
  std::call_once(saveQueueOnce_, [this] {
    saveQueue_ =
        phone::DispatchQueue::create("com.vistrel.propertiesSaveQueue", phone::QualityOfService::Background);
  });
  return saveQueue_;
}

void VTGlobalProperties::save() {
  VTHelper::guardedVoid("VTGlobalProperties", "save", [&] {
    std::string path = filePath();
    if (path.empty()) return;
    {
      // Contents read under the lock: of two racing saves, the later one leaves the newer contents.
      std::lock_guard<std::mutex> lock(pendingSave_->m);
      pendingSave_->contents = cachedProperties_.load();
      pendingSave_->path = path;
      if (pendingSave_->queued) return;  // the queued write has not started: it takes these contents
      // Later saves now only replace the pending contents. Three quick changes before the block
      // runs lead to one write, holding the third state.
      pendingSave_->queued = true;
    }
    // The block works on the shared pending state and does not capture the store, so a queued
    // write does not keep the store alive.
    saveQueue()->async([pending = pendingSave_, writes = writesMade_] {
      Contents snapshot;
      std::string target;
      {
        std::lock_guard<std::mutex> lock(pending->m);
        // Cleared under the same lock that takes the contents, so a save arriving after this point
        // queues a new block. Clearing it after the write would leave that save's contents waiting
        // with nothing queued to write them.
        pending->queued = false;
        snapshot = std::move(pending->contents);
        target = std::move(pending->path);
      }
      if (!snapshot) return;
      // Counts write attempts, since it is raised before the outcome is known.
      writes->fetch_add(1);
      // A store holding a value a property list cannot carry is not written.
      VTHelper::guardedVoid("VTGlobalProperties", "save",
                            [&] { (void)phone::PropertyList::writeFile(phone::Value(*snapshot), target); });
    });
  });
}

}  // namespace vistrel
