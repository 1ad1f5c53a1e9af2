#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "src/session/VTModelSessionSettings.h"

namespace phone {
class DispatchQueue;
}

namespace vistrel {

class VTSession;
class VTRecordingSegment;

// What must survive the process: unsent sessions with their videos, the initial session settings, and the
// directory of the property stores. Layout under application support:
//   com.Vistrel.Vistrel/i                    initial settings (archive)
//   com.Vistrel.Vistrel/s/<session ID>/s     archived session
//   com.Vistrel.Vistrel/s/<session ID>/v_<segment ID>   segment video (MP4, no extension)
//   com.Vistrel.Vistrel/s/<session ID>/e_<segment ID>.<n>   events of a finished segment, moved out of
//                                            memory until it is sent (archive; the session refers to n)
//   com.Vistrel.Vistrel-b/props              property stores (backed up)
// Sessions saved by an earlier version under caches/com.Vistrel.Vistrel/s are moved into place at start.
class VTCacheManager : public phone::Object {
 public:
  VTCacheManager();
  ~VTCacheManager() override;

  static std::shared_ptr<VTCacheManager> sharedInstance();
  // Tests: replaces the shared instance (null makes a fresh real one on next use).
  static void setSharedInstance(std::shared_ptr<VTCacheManager> manager);

  std::string className() const override { return "VTCacheManager"; }

  // Paths; each creates its directory when needed. Empty strings stand for "no path".
  static std::string basePermanentCachePath();
  static std::string basePermanentBackupedCachePath();
  static std::string baseEphemeralCachePath();
  static std::string baseSessionCachePath();
  static std::string oldBaseSessionCachePath();
  // Throws std::invalid_argument "VT Session base cache path: missing session ID" for an empty ID.
  static std::string baseSessionCachePathWithSessionID(const std::string& sessionID);
  static std::string sessionDictCachePathWithSessionID(const std::string& sessionID);
  static std::string videoRecordingPathForSessionSegment(const VTRecordingSegment& segment);
  static std::string eventsArchivePathForSessionSegment(const VTRecordingSegment& segment,
                                                        std::int64_t generation);
  static std::string initialSessionSettingCachePath();
  // "file://" URL of the properties directory.
  static std::string propertiesStorageURL();
  static void createDirectoryIfNeededWithPath(const std::string& path, bool excludeFromBackup);

  // Initial settings, on the caller's thread.
  static void cacheInitialSessionSettings(const std::shared_ptr<VTModelSessionSettings>& settings);
  static std::shared_ptr<VTModelSessionSettings> cachedInitialSessionSettings();
  static void clearInitialSessionSettings();
  static void resetSessionInCachedSessionSettings(bool resetUser);

  // Sessions.
  // `written` (optional) runs on the cache queue once the archive is on disk (true) or could not be
  // written (false).
  virtual void saveSession(const std::shared_ptr<VTSession>& session,
                           std::function<void(bool written)> written = nullptr);
  virtual void removeSavedSession(const std::shared_ptr<VTSession>& session);
  virtual void loadSavedSessions();
  void sendNextSavedSession();
  void cullCachedSessions();
  // Culling limits: min(0.2 x free disk space, 200 MiB) bytes and 30 days.
  static std::uint64_t cacheSizeLimitForFreeDiskspace(double freeDiskspaceBytes);
  static std::uint64_t byteSizeOfDirectoryAtPath(const std::string& path);
  static void moveCacheFilesFromOldCacheDir();
  void deleteAllCachedSessions();
  void appWillEnterForegroundNotification();
  void applicationDidFinishLaunchingNotification();

  // Sessions this process is recording or still sending online: loading leaves their directories alone
  // (their last segment is still being written).
  static void setSessionLive(const std::string& sessionID, bool live);
  static bool isSessionLive(const std::string& sessionID);

  std::shared_ptr<phone::DispatchQueue> cacheManagerQueue() const { return cacheManagerQueue_; }
  // Session archive writes started so far (saves folded into a queued one count once).
  std::uint64_t sessionArchivesWritten() const;
  std::vector<std::shared_ptr<VTSession>> savedSessions() const;
  std::map<std::string, std::int64_t> sendingSessions() const;
  std::optional<std::string> lastSentOfflineSessionSID() const;

 private:
  // Starts observing the application notifications; done once the instance is owned by a shared_ptr.
  void startObserving();

  // A save that waits on the cache queue. A later save of the same session, with nothing queued in
  // between, replaces its copy instead of queueing a second write of the same file.
  struct PendingSave {
    std::uint64_t queuedAs = 0;
    std::shared_ptr<VTSession> copy;
    std::vector<std::function<void(bool)>> written;
  };
  // Queues `job` on the cache queue; the caller holds queueMutex_.
  void enqueueLocked(std::function<void()> job);
  void enqueue(std::function<void()> job);

  std::shared_ptr<phone::DispatchQueue> cacheManagerQueue_;
  mutable std::mutex queueMutex_;
  std::uint64_t jobsQueued_ = 0;                                      // under queueMutex_
  std::map<std::string, std::shared_ptr<PendingSave>> pendingSaves_;  // by archive path, under queueMutex_
  std::uint64_t archivesWritten_ = 0;                                 // under queueMutex_
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<VTSession>> savedSessions_;
  std::map<std::string, std::int64_t> sendingSessions_;
  std::optional<std::string> lastSentOfflineSessionSID_;
  std::weak_ptr<VTSession> currentSend_;
  std::vector<std::uint64_t> observerTokens_;
};

}  // namespace vistrel
