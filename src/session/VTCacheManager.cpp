/*
 * Keeps sessions and the initial session settings on disk and sends sessions left over from
 * earlier. Saving, removing and loading sessions are jobs on one background queue. A load culls
 * the cache, decodes what remains into savedSessions_ and starts sendNextSavedSession, which sends
 * one session at a time and is called again by each completion. queueMutex_ guards the pending
 * saves and the job count; mutex_ guards the saved list, the sending marks and the last server
 * session ID. The manager must be owned by a shared_ptr, because saving, loading and sending take
 * weak pointers to it.
 */
#include "src/session/VTCacheManager.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UINotifications.h"
#include "src/core/VTHelper.h"
#include "src/session/VTArchive.h"
#include "src/session/VTRecordingSegment.h"
#include "src/session/VTSession.h"
#include "src/session/VTSessionEnvironment.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTCacheManager";
constexpr const char* kMissingSessionID = "VT Session base cache path: missing session ID";
constexpr std::uint64_t kMaxCacheBytes = 209715200;  // 200 MiB
constexpr double kMaxCacheAgeSeconds = 2592000;      // 30 days

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<VTCacheManager>& sharedSlot() {
  // Allocated and never freed, so that static destruction at process exit does not take the shared
  // manager away from threads still running.
  static auto* slot = new std::shared_ptr<VTCacheManager>();
  return *slot;
}

phone::FileManager& files() {
  return phone::FileManager::defaultManager();
}

// Identifiers become directory and file names: only our own identifier alphabet may pass, so an archive
// read from disk can never point a path outside the cache.
bool isSafeName(const std::string& s) {
  // The dot is outside the alphabet, so ".." fails just as "a/b" does. An empty name would stand
  // for the parent directory itself.
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The set of live sessions belongs to the process, not to a manager, and has a lock of its own.
std::mutex& liveMutex() {
  static std::mutex m;
  return m;
}

std::set<std::string>& liveSessions() {
  static auto* live = new std::set<std::string>();
  return *live;
}

// Empty for a null session or one without settings; isSafeName then refuses it, so no path is made
// from it.
std::string sessionIDOf(const std::shared_ptr<VTSession>& session) {
  auto settings = session ? session->sessionSettings() : nullptr;
  return settings ? settings->sessionID() : std::string();
}

}  // namespace

VTCacheManager::VTCacheManager()
    : cacheManagerQueue_(phone::DispatchQueue::create("com.Vistel.Vistrel.CacheManagerQueue",
                                                      phone::QualityOfService::Background)) {
  // Runs during construction, before a caller can have this manager create the new session
  // directory.
  moveCacheFilesFromOldCacheDir();
}

VTCacheManager::~VTCacheManager() {
  for (auto token : observerTokens_) phone::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<VTCacheManager> VTCacheManager::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  auto& slot = sharedSlot();
  if (!slot) {
    slot = std::make_shared<VTCacheManager>();
    // Called here and not in the constructor, because shared_from_this works only once a
    // shared_ptr owns the object.
    slot->startObserving();
  }
  return slot;
}

// A manager put in here is not made to observe notifications; null makes the next sharedInstance
// call build a new one that does.
void VTCacheManager::setSharedInstance(std::shared_ptr<VTCacheManager> manager) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(manager);
}

void VTCacheManager::startObserving() {
  // The observers hold the manager weakly, so being registered does not keep it alive.
  std::weak_ptr<VTCacheManager> weakSelf = std::static_pointer_cast<VTCacheManager>(shared_from_this());
  auto& center = phone::NotificationCenter::defaultCenter();
  observerTokens_.push_back(center.addObserver(phone::UIApplicationWillEnterForegroundNotification, nullptr,
                                               [weakSelf](const phone::Notification&) {
                                                 if (auto s = weakSelf.lock())
                                                   s->appWillEnterForegroundNotification();
                                               }));
  observerTokens_.push_back(center.addObserver(phone::UIApplicationDidFinishLaunchingNotification, nullptr,
                                               [weakSelf](const phone::Notification&) {
                                                 if (auto s = weakSelf.lock())
                                                   s->applicationDidFinishLaunchingNotification();
                                               }));
}

// Leaves an existing directory as it is, backup flag included; the flag is set only on a directory
// made here.
void VTCacheManager::createDirectoryIfNeededWithPath(const std::string& path, bool excludeFromBackup) {
  bool isDirectory = false;
  if (files().fileExists(path, &isDirectory)) {
    if (isDirectory) return;
    // Something else took the directory's place: keeping it would stop caching for good. It is moved
    // aside (not deleted: it may be the host's) and a fresh directory made.
    std::string aside = path + ".damaged-" + VTHelper::uniqueIdentifier();
    // If the obstacle cannot be moved, nothing is created and it stays in place.
    if (!files().moveItem(path, aside)) return;
  }
  if (files().createDirectory(path, true) && excludeFromBackup) files().setExcludedFromBackup(path, true);
}

std::string VTCacheManager::basePermanentCachePath() {
  std::string path = files().applicationSupportDirectory() + "/com.Vistrel.Vistrel";
  createDirectoryIfNeededWithPath(path, true);
  return path;
}

std::string VTCacheManager::basePermanentBackupedCachePath() {
  // A root of its own, because the other permanent root is excluded from backup as a whole while
  // this one stays in.
  std::string path = files().applicationSupportDirectory() + "/com.Vistrel.Vistrel-b";
  createDirectoryIfNeededWithPath(path, false);
  return path;
}

std::string VTCacheManager::baseEphemeralCachePath() {
  std::string path = files().cachesDirectory() + "/com.Vistrel.Vistrel";
  createDirectoryIfNeededWithPath(path, true);
  return path;
}

std::string VTCacheManager::baseSessionCachePath() {
  std::string path = basePermanentCachePath() + "/s";
  createDirectoryIfNeededWithPath(path, true);
  return path;
}

// Only composes the path and creates nothing, since the move from the old place depends on whether
// the directory exists.
std::string VTCacheManager::oldBaseSessionCachePath() {
  return files().cachesDirectory() + "/com.Vistrel.Vistrel/s";
}

// Throws for an unusable ID before a directory is made, so callers wrap it in a guard. With a good
// ID the directory exists, or its creation was tried, on return.
std::string VTCacheManager::baseSessionCachePathWithSessionID(const std::string& sessionID) {
  if (!isSafeName(sessionID)) throw std::invalid_argument(kMissingSessionID);
  std::string path = baseSessionCachePath() + "/" + sessionID;
  createDirectoryIfNeededWithPath(path, true);
  return path;
}

std::string VTCacheManager::sessionDictCachePathWithSessionID(const std::string& sessionID) {
  // The fallback is an empty path, which saveSession takes as a refusal to save.
  return VTHelper::guarded(
      kClass, "sessionDictCachePathWithSessionID:",
      [&] { return baseSessionCachePathWithSessionID(sessionID) + "/s"; }, std::string());
}

std::string VTCacheManager::videoRecordingPathForSessionSegment(const VTRecordingSegment& segment) {
  return VTHelper::guarded(
      kClass, "videoRecordingPathForSessionSegment:",
      [&] {
        auto settings = segment.sessionSettings();
        std::string segmentID = segment.segmentID();
        if (!settings || !isSafeName(segmentID)) return std::string();
        // The video lies in its session's directory beside the archive "s" and the event files, so
        // removing that directory removes them together.
        return baseSessionCachePathWithSessionID(settings->sessionID()) + "/v_" + segmentID;
      },
      std::string());
}

std::string VTCacheManager::eventsArchivePathForSessionSegment(const VTRecordingSegment& segment,
                                                               std::int64_t generation) {
  return VTHelper::guarded(
      kClass, "eventsArchivePathForSessionSegment:",
      [&] {
        auto settings = segment.sessionSettings();
        std::string segmentID = segment.segmentID();
        // Generations count from 1; zero or less gives no path. The number is part of the name, so
        // segment "ab" has "e_ab.1" and "e_ab.2" as separate files and a new generation does not
        // overwrite an older one.
        if (!settings || !isSafeName(segmentID) || generation <= 0) return std::string();
        return baseSessionCachePathWithSessionID(settings->sessionID()) + "/e_" + segmentID + "." +
               std::to_string(generation);
      },
      std::string());
}

std::string VTCacheManager::initialSessionSettingCachePath() {
  return basePermanentCachePath() + "/i";
}

std::string VTCacheManager::propertiesStorageURL() {
  std::string path = basePermanentBackupedCachePath() + "/props";
  createDirectoryIfNeededWithPath(path, false);
  return "file://" + path;
}

void VTCacheManager::cacheInitialSessionSettings(const std::shared_ptr<VTModelSessionSettings>& settings) {
  if (!settings) return;
  VTHelper::guardedVoid(kClass, "cacheInitialSessionSettings:", [&] {
    auto data = VTArchive::archivedSettings(*settings->initialSettingsCopy());
    // When archiving fails nothing is written, and the settings stored earlier stay.
    if (data) files().writeAtomically(initialSessionSettingCachePath(), *data);
  });
}

std::shared_ptr<VTModelSessionSettings> VTCacheManager::cachedInitialSessionSettings() {
  return VTHelper::guarded(
      kClass, "cachedInitialSessionSettings",
      [&]() -> std::shared_ptr<VTModelSessionSettings> {
        auto data = files().contentsOfFile(initialSessionSettingCachePath());
        if (!data) return nullptr;
        auto settings = VTArchive::unarchiveSettings(*data);
        // Each reading gets a fresh session ID, so a session begun from cached settings does not
        // share a directory with an earlier one. Only the returned object has the new ID; the file
        // is unchanged.
        if (settings) settings->generateNewSessionID();
        return settings;
      },
      std::shared_ptr<VTModelSessionSettings>());
}

void VTCacheManager::clearInitialSessionSettings() {
  VTHelper::guardedVoid(kClass, "clearInitialSessionSettings",
                        [&] { files().removeItem(initialSessionSettingCachePath()); });
}

void VTCacheManager::resetSessionInCachedSessionSettings(bool resetUser) {
  VTHelper::guardedVoid(kClass, "resetSessionInCachedSessionSettings:", [&] {
    std::string path = initialSessionSettingCachePath();
    // A missing or undecodable file is left as it is; the user identity below is reset all the
    // same when asked for.
    if (auto data = files().contentsOfFile(path)) {
      if (auto settings = VTArchive::unarchiveSettings(*data)) {
        settings->resetSession(resetUser);
        if (auto archived = VTArchive::archivedSettings(*settings)) files().writeAtomically(path, *archived);
      }
    }
    if (resetUser) VTSessionEnvironment::shared()->resetUserIdentity();
  });
}

// Takes a copy of the session and queues the writing of its archive. The callback gets false at
// once when the save cannot be queued, and otherwise the result of the write, on the cache queue.
void VTCacheManager::saveSession(const std::shared_ptr<VTSession>& session,
                                 std::function<void(bool written)> written) {
  if (!session) {
    if (written) written(false);
    return;
  }
  bool queued = VTHelper::guarded(
      kClass, "saveSession:",
      [&] {
        // The copy is taken now, so the archive holds the session as it was when saving was asked for.
        auto copy = session->copy();
        std::string sessionID = sessionIDOf(copy);
        std::string path = sessionDictCachePathWithSessionID(sessionID);
        if (path.empty()) return false;
        std::weak_ptr<VTCacheManager> weakSelf = std::static_pointer_cast<VTCacheManager>(shared_from_this());
        std::lock_guard queueLock(queueMutex_);
        // A save of the same path that is still waiting, with no job queued after it, takes over
        // the newer copy, so both requests cost one write. Say the waiting save is job 6 and
        // jobsQueued_ is 6: it is reused. If a removal has since become job 7, the save needs a
        // job of its own, or the removal would delete the archive that was asked for later.
        if (auto it = pendingSaves_.find(path);
            it != pendingSaves_.end() && it->second->queuedAs == jobsQueued_) {
          it->second->copy = copy;
          if (written) it->second->written.push_back(std::move(written));
          return true;
        }
        auto pending = std::make_shared<PendingSave>();
        pending->copy = copy;
        if (written) pending->written.push_back(std::move(written));
        pendingSaves_[path] = pending;
        // The lock is held until after enqueueLocked, which raises the count by one, so this is
        // exactly the number the job gets.
        pending->queuedAs = jobsQueued_ + 1;
        enqueueLocked([weakSelf, pending, path, sessionID] {
          std::unique_lock<std::mutex> queueLock;
          if (auto self = weakSelf.lock()) {
            // Started: later saves queue a write of their own.
            queueLock = std::unique_lock(self->queueMutex_);
            // A later save may have put its own entry under this path; only this job's entry is
            // taken out.
            if (auto it = self->pendingSaves_.find(path);
                it != self->pendingSaves_.end() && it->second == pending)
              self->pendingSaves_.erase(it);
            ++self->archivesWritten_;
          }
          // Copy and callbacks are taken out under the queue lock, so a save arriving now cannot
          // change them halfway.
          const std::shared_ptr<VTSession> copy = std::move(pending->copy);
          const std::vector<std::function<void(bool)>> written = std::move(pending->written);
          if (queueLock) queueLock.unlock();
          // Finished, unsent segments move their events out of memory into files of their own; the archive
          // refers to those files, and only once it is on disk do the events leave memory.
          std::vector<VTRecordingSegmentRef> segments;
          // A segment listed twice must get one beginSpill and one endSpill, not two of each.
          std::set<VTRecordingSegment*> seen;
          for (const auto& segment : copy->recordingSegments())
            if (segment && seen.insert(segment.get()).second) segments.push_back(segment);
          // A segment counts as sent only when both its video and all its analytics events have
          // gone out.
          auto unsent = [](const VTRecordingSegment& s) {
            return !(s.videoRecordingSent() && s.allAnalyticsEventsSent());
          };
          // Called for every segment in the list, with false for those that keep their events in
          // memory: still running, not spillable, being sent offline or already sent. This must
          // come before archiving, because the archive is to refer to the spilled files.
          for (const auto& segment : segments)
            segment->beginSpill(segment->endDate() && segment->spillable() && !segment->sendingOffline() &&
                                unsent(*segment));
          bool ok = VTHelper::guarded(
              kClass, "saveSession:",
              [&] {
                auto data = VTArchive::archivedSession(*copy);
                if (!data || !files().writeAtomically(path, *data)) return false;
                if (auto self = weakSelf.lock()) {
                  std::lock_guard lock(self->mutex_);
                  // With a new archive on disk the session has something to send again, so its
                  // sending mark goes and a later load may pick it up.
                  self->sendingSessions_.erase(sessionID);
                }
                return true;
              },
              false);
          // Whether the segment is unsent is asked anew, since it may have been sent while the
          // archive was being written.
          for (const auto& segment : segments) segment->endSpill(ok, unsent(*segment));
          // Runs with no lock held, so a callback may ask for another save. Requests that were
          // merged into this job all get the same result.
          for (const auto& done : written) done(ok);
        });
        return true;
      },
      false);
  if (!queued && written) written(false);
}

// The caller must hold queueMutex_. Counting and queueing under one lock keeps the count equal to
// the number of the job queued last, which saveSession relies on when it merges saves.
void VTCacheManager::enqueueLocked(std::function<void()> job) {
  ++jobsQueued_;
  cacheManagerQueue_->async(std::move(job));
}

void VTCacheManager::enqueue(std::function<void()> job) {
  std::lock_guard lock(queueMutex_);
  enqueueLocked(std::move(job));
}

std::uint64_t VTCacheManager::sessionArchivesWritten() const {
  std::lock_guard lock(queueMutex_);
  return archivesWritten_;
}

// Marks a session as in use by this process, so that loadSavedSessions does not take its directory
// for a leftover and send it.
void VTCacheManager::setSessionLive(const std::string& sessionID, bool live) {
  std::lock_guard lock(liveMutex());
  if (live)
    liveSessions().insert(sessionID);
  else
    liveSessions().erase(sessionID);
}

bool VTCacheManager::isSessionLive(const std::string& sessionID) {
  std::lock_guard lock(liveMutex());
  return liveSessions().count(sessionID) > 0;
}

void VTCacheManager::removeSavedSession(const std::shared_ptr<VTSession>& session) {
  if (!session) return;
  std::string sessionID = sessionIDOf(session);
  // Queued rather than done at once, so that it takes its place behind saves asked for earlier,
  // which could otherwise bring the directory back.
  enqueue([sessionID] {
    VTHelper::guardedVoid(kClass, "removeSavedSession:", [&] {
      // Without this check an empty ID would name the base directory, and every session would be
      // deleted.
      if (!isSafeName(sessionID)) return;
      // The path is put together by hand because baseSessionCachePathWithSessionID would first
      // create the directory.
      files().removeItem(baseSessionCachePath() + "/" + sessionID);
    });
  });
}

// A fifth of the free space, at most kMaxCacheBytes: 500000000 bytes free allow 100000000, while
// 2000000000 would allow 400000000 and are held to 209715200.
std::uint64_t VTCacheManager::cacheSizeLimitForFreeDiskspace(double freeDiskspaceBytes) {
  double fifth = std::trunc(freeDiskspaceBytes) * 0.2;
  // Written as a negation so that NaN, like zero and negative values, gives 0.
  if (!(fifth > 0)) return 0;
  if (fifth >= static_cast<double>(kMaxCacheBytes)) return kMaxCacheBytes;
  return static_cast<std::uint64_t>(fifth);
}

// Sums the allocated size of regular files at any depth; a directory that cannot be listed counts
// as 0.
std::uint64_t VTCacheManager::byteSizeOfDirectoryAtPath(const std::string& path) {
  auto entries = files().listRecursively(path);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& e : *entries) {
    if (e.isRegularFile) total += e.allocatedSize;
  }
  return total;
}

// Removes session directories, oldest first, until the rest fit the size limit and the oldest one
// left is at most 30 days old.
void VTCacheManager::cullCachedSessions() {
  VTHelper::guardedVoid(kClass, "cullCachedSessions", [&] {
    std::string base = baseSessionCachePath();
    auto names = files().contentsOfDirectory(base);
    if (!names) return;
    std::vector<phone::FileAttributes> dirs;
    for (const auto& name : *names) {
      auto attrs = files().attributes(base + "/" + name);
      if (attrs && attrs->isDirectory) dirs.push_back(*attrs);
    }
    std::stable_sort(dirs.begin(), dirs.end(),
                     [](const auto& a, const auto& b) { return a.creationDate < b.creationDate; });
    std::uint64_t limit = cacheSizeLimitForFreeDiskspace(VTSessionEnvironment::shared()->freeDiskspace());
    phone::Date now = phone::Clock::shared().now();
    for (const auto& dir : dirs) {
      // Measured again each round, because the removal before it made the total smaller. With a
      // limit of 100 MB and young directories of 60, 50 and 40 MB, the first goes (150 is too
      // much) and the loop ends at 90.
      std::uint64_t size = byteSizeOfDirectoryAtPath(base);
      double age = now.timeIntervalSince(dir.creationDate);
      // Stopping at the first directory that passes is enough: the ones after it are no older, and
      // the total covers them already.
      if (size <= limit && age <= kMaxCacheAgeSeconds) break;
      files().removeItem(dir.path);
    }
  });
}

void VTCacheManager::loadSavedSessions() {
  std::weak_ptr<VTCacheManager> weakSelf = std::static_pointer_cast<VTCacheManager>(shared_from_this());
  enqueue([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    VTHelper::guardedVoid(kClass, "loadSavedSessions", [&] {
      // Culling first spares decoding archives that are about to be deleted.
      self->cullCachedSessions();
      std::string base = baseSessionCachePath();
      std::vector<std::shared_ptr<VTSession>> loaded;
      for (const auto& name : files().contentsOfDirectory(base).value_or(std::vector<std::string>{})) {
        bool isDirectory = false;
        std::string archive = base + "/" + name + "/s";
        if (!files().fileExists(base + "/" + name, &isDirectory) || !isDirectory) continue;
        if (isSessionLive(name)) continue;
        auto data = files().contentsOfFile(archive);
        if (!data) {
          // Videos of a session that never got its archive (killed before its first save) cannot be sent.
          if (!files().fileExists(archive)) files().removeItem(base + "/" + name);
          // An archive that exists but could not be read stays on disk for a later load to try.
          continue;
        }
        auto session = VTArchive::unarchiveSession(*data);
        // An archive that lies about where it lives would send or delete another session's files.
        if (!session || sessionIDOf(session) != name) continue;
        // Recovery comes before filtering, so that the filter judges the segments as recovery left
        // them.
        for (const auto& segment : session->recordingSegments()) segment->recoverInterruptedVideo();
        session->filterInvalidSegments();
        loaded.push_back(std::move(session));
      }
      // When nothing was loaded, the list from an earlier load stays as it is.
      if (!loaded.empty()) {
        // The start of its first segment dates a session; the sort below uses it to send older
        // sessions first.
        auto firstStart = [](const std::shared_ptr<VTSession>& s) -> std::optional<phone::Date> {
          auto segments = s->recordingSegments();
          if (segments.empty()) return std::nullopt;
          return segments.front()->startDate();
        };
        std::stable_sort(loaded.begin(), loaded.end(), [&](const auto& a, const auto& b) {
          auto da = firstStart(a), db = firstStart(b);
          if (!da || !db) return false;
          return *da < *db;
        });
        std::lock_guard lock(self->mutex_);
        self->savedSessions_ = std::move(loaded);
      }
    });
    // Called even when this load found nothing, so sessions waiting from an earlier one get their
    // turn. mutex_ is free again by now; sendNextSavedSession locks it itself.
    self->sendNextSavedSession();
  });
}

// Picks the first waiting session under the lock, marks it as being sent and starts its send after
// releasing the lock. Returns without effect when the list is empty or a send is running.
void VTCacheManager::sendNextSavedSession() {
  VTHelper::guardedVoid(kClass, "sendNextSavedSession", [&] {
    std::shared_ptr<VTSession> session;
    std::optional<std::string> lastSid;
    {
      std::lock_guard lock(mutex_);
      // A session whose send has started (by an earlier load, as another object) is not sent twice.
      while (!savedSessions_.empty() && sendingSessions_.count(sessionIDOf(savedSessions_.front()))) {
        savedSessions_.erase(savedSessions_.begin());
      }
      if (savedSessions_.empty()) return;
      // One cached session at a time: the running send starts the next one when it completes.
      if (currentSend_.lock()) return;
      session = savedSessions_.front();
      if (session->sendingOffline()) return;
      // Marked under the same lock that chose it, so two threads cannot pick the same session.
      // What counts is that the key is present, not the number.
      sendingSessions_[sessionIDOf(session)] = 1;
      // Kept weakly: if the session goes away without completing, the next call finds the place
      // free.
      currentSend_ = session;
      lastSid = lastSentOfflineSessionSID_;
    }
    // A session that already has a server session of its own keeps it: its segments may be stored there.
    auto settings = session->sessionSettings();
    // A session without a server session ID joins the one used by the session sent before it. The
    // ID is added first so that broadcastSid works with the new value.
    if (lastSid && settings && !settings->sid()) {
      settings->addSid(lastSid);
      session->broadcastSid();
    }
    std::weak_ptr<VTCacheManager> weakSelf = std::static_pointer_cast<VTCacheManager>(shared_from_this());
    std::weak_ptr<VTSession> weakSession = session;
    // Takes weak pointers, so a pending send does not keep the manager or the session alive
    // through its callback. The lock was released before the send, as this block takes it too and
    // would deadlock if it ran straight away on the same thread.
    session->sendOfflineSessionWithCompletionBlock([weakSelf, weakSession](bool ok) {
      auto self = weakSelf.lock();
      auto session = weakSession.lock();
      if (!self || !session) return;
      {
        std::lock_guard lock(self->mutex_);
        self->currentSend_.reset();
        // A sent session is gone from disk; one that failed may be read and sent again later.
        if (!ok) self->sendingSessions_.erase(sessionIDOf(session));
        // Remembered after a failed send as well; the next session without an ID of its own takes
        // this one over.
        auto settings = session->sessionSettings();
        self->lastSentOfflineSessionSID_ = settings ? settings->sid() : std::nullopt;
        // The session leaves the list whether it was sent or not, so one failure does not hold up
        // those behind it.
        std::vector<std::shared_ptr<VTSession>> rest;
        for (const auto& s : self->savedSessions_)
          if (s != session) rest.push_back(s);
        self->savedSessions_ = std::move(rest);
      }
      // Must stay outside the block above, because it locks mutex_ again and the mutex is not
      // recursive.
      self->sendNextSavedSession();
    });
  });
}

void VTCacheManager::moveCacheFilesFromOldCacheDir() {
  VTHelper::guardedVoid(kClass, "moveCacheFilesFromOldCacheDir", [&] {
    std::string old = oldBaseSessionCachePath();
    bool isDirectory = false;
    // After a successful move the old directory is gone, so later starts return here and leave the
    // new place alone.
    if (!files().fileExists(old, &isDirectory)) return;
    // baseSessionCachePath is not used because it would create the directory the move is meant to
    // put there; what already lies at the target is removed first.
    std::string target = basePermanentCachePath() + "/s";
    files().removeItem(target);
    files().moveItem(old, target);
  });
}

// Removes the whole session directory as a queued job; the next call of baseSessionCachePath makes
// it again. Sessions already decoded into savedSessions_ stay in the list.
void VTCacheManager::deleteAllCachedSessions() {
  enqueue([] {
    VTHelper::guardedVoid(kClass, "deleteAllCachedSessions",
                          [&] { files().removeItem(baseSessionCachePath()); });
  });
}

// A launch and a return to the foreground may both start a load; the sending marks keep a session
// whose send has started from being sent twice.
void VTCacheManager::appWillEnterForegroundNotification() {
  loadSavedSessions();
}

void VTCacheManager::applicationDidFinishLaunchingNotification() {
  loadSavedSessions();
}

// Returns a copy of the list, so the caller can walk it without the lock; the sessions in it are
// shared with the manager.
std::vector<std::shared_ptr<VTSession>> VTCacheManager::savedSessions() const {
  std::lock_guard lock(mutex_);
  return savedSessions_;
}

std::map<std::string, std::int64_t> VTCacheManager::sendingSessions() const {
  std::lock_guard lock(mutex_);
  return sendingSessions_;
}

std::optional<std::string> VTCacheManager::lastSentOfflineSessionSID() const {
  std::lock_guard lock(mutex_);
  return lastSentOfflineSessionSID_;
}

}  // namespace vistrel
