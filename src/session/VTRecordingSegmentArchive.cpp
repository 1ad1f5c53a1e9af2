// The keyed-archive form of a segment, as the session cache stores it.
#include <algorithm>
#include <cmath>

#include "platform/foundation/FileManager.h"
#include "src/core/VTHelper.h"
#include "src/session/VTArchive.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTRecordingSegment.h"

namespace vistrel {

namespace {

// Only labels the guardedVoid calls. The archive's own class name is spelled out in archivedValue
// and initWithCoder, so changing this constant does not change the stored format.
constexpr const char* kClass = "VTRecordingSegment";

phone::Array archivedEvents(const VTEventList& events) {
  phone::Array out;
  for (const auto& e : events) {
    if (e) out.push_back(e->archivedValue());
  }
  return out;
}

// Items that do not decode to an event are dropped without a placeholder, so the list can be
// shorter than the stored array.
VTEventList eventsFromArchive(const phone::Value& value) {
  VTEventList out;
  for (const auto& item : value.array()) {
    if (auto e = VTModelEvent::eventWithArchivedValue(item)) out.push_back(std::move(e));
  }
  return out;
}

// Written as "$class" by eventsFileData and checked by readEventsFile. With another value here,
// events files already on disk would count as damaged and their events would be given up.
constexpr const char* kEventsFileClass = "VTRecordingSegmentEvents";

// Gone covers a missing file, an empty path and damaged content. Unreadable means the file exists
// but gave no data this time. loadSpilledEventsLocked forgets a Gone file but keeps its reference
// to an Unreadable one, so a later call can try again; beginSpill gives up on both.
enum class FileRead { Read, Gone, Unreadable };

// The first `events` and `analyticsEvents` of a spilled events file.
FileRead readEventsFile(const std::string& path, std::size_t events, std::size_t analyticsEvents,
                        VTEventList& outEvents, VTEventList& outAnalytics) {
  auto& files = phone::FileManager::defaultManager();
  auto data = path.empty() ? std::nullopt : files.contentsOfFile(path);
  if (!data) return !path.empty() && files.fileExists(path) ? FileRead::Unreadable : FileRead::Gone;
  auto root = VTArchive::rootValueWithData(*data);
  // A damaged file will not heal: what it held is lost, and the segment goes on without it.
  if (!root || !VTArchive::isArchiveOfClass(*root, kEventsFileClass)) return FileRead::Gone;
  const phone::Dictionary& d = root->dictionary();
  outEvents = eventsFromArchive(d.get("events"));
  outAnalytics = eventsFromArchive(d.get("analyticsEvents"));
  // The counts come from the archive that names the file and act as an upper limit: with a count
  // of 10, a file of 12 events yields the first 10, and a file of 8 yields all 8.
  if (outEvents.size() > events) outEvents.resize(events);
  if (outAnalytics.size() > analyticsEvents) outAnalytics.resize(analyticsEvents);
  return FileRead::Read;
}

// The events file, one event at a time: a long segment's events never exist twice as one tree.
std::optional<phone::Data> eventsFileData(const VTEventList& events, const VTEventList& analytics) {
  phone::Data out;
  auto appendText = [&](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  auto appendList = [&](const VTEventList& list) {
    appendText("[");
    bool first = true;
    for (const auto& e : list) {
      if (!e) continue;
      auto data = VTArchive::dataWithRootValue(e->archivedValue());
      if (!data) return false;
      // The comma depends on what was written, not on the position in the list, so skipped null
      // entries leave no stray comma: null, A, B becomes [A,B].
      if (!first) appendText(",");
      first = false;
      out.insert(out.end(), data->begin(), data->end());
    }
    appendText("]");
    return true;
  };
  appendText(std::string("{\"$class\":\"") + kEventsFileClass + "\",\"events\":");
  if (!appendList(events)) return std::nullopt;
  appendText(",\"analyticsEvents\":");
  if (!appendList(analytics)) return std::nullopt;
  appendText("}");
  return out;
}

template <typename List>
void eraseHead(List& list, std::size_t count) {
  // The count is capped at the list's size, because a list that has become shorter since the count
  // was taken would otherwise be erased past its end.
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
}

}  // namespace

std::string VTRecordingSegment::eventsArchivePath(std::int64_t generation) const {
  return VTCacheManager::eventsArchivePathForSessionSegment(*this, generation);
}

// Waits while a spill is open between beginSpill and endSpill. The thread that opened the spill
// must not call this, since spillMutex_ is not recursive.
bool VTRecordingSegment::loadSpilledEvents() const {
  std::lock_guard spill(spillMutex_);
  return loadSpilledEventsLocked();
}

// The caller must hold spillMutex_. It keeps spilled_ and its file from being replaced by a spill
// while mutex_ is released for the disk read; events appended meanwhile go to the tail, so
// inserting at the head below still gives the right order.
bool VTRecordingSegment::loadSpilledEventsLocked() const {
  SpilledEvents file;
  {
    std::lock_guard lock(mutex_);
    file = spilled_;
  }
  if (!file.generation) return true;
  VTEventList events, analytics;
  // Only Unreadable stops here, with spilled_ untouched. For a Gone file both lists are empty, so
  // nothing is inserted, the reference is cleared and the call succeeds.
  if (readEventsFile(eventsArchivePath(file.generation), file.events, file.analyticsEvents, events,
                     analytics) == FileRead::Unreadable)
    return false;
  std::lock_guard lock(mutex_);
  // Spilled events came before anything still in memory. The file stays until an archive no longer
  // refers to it.
  events_.insert(events_.begin(), events.begin(), events.end());
  analyticsEvents_.insert(analyticsEvents_.begin(), analytics.begin(), analytics.end());
  // diskGeneration_ keeps its value on purpose: the last archive still names that file, and the
  // difference between the two numbers tells endSpill to remove it after the next archive is
  // written.
  spilled_ = SpilledEvents{};
  return true;
}

// Returns with spillMutex_ locked on every path, even when nothing was written, so each call needs
// an endSpill, and on the same thread, because a std::mutex must be unlocked by the thread that
// locked it.
void VTRecordingSegment::beginSpill(bool write) {
  spillMutex_.lock();
  spillLockHeld_ = true;
  if (!write) return;
  VTHelper::guardedVoid(kClass, "beginSpill", [&] {
    appendPendingEvents();
    VTEventList events, analytics;
    SpilledEvents file;
    {
      std::lock_guard lock(mutex_);
      pendingSpill_.reset();
      events = events_;
      analytics = analyticsEvents_;
      file = spilled_;
    }
    // With nothing new in memory no file is written; an earlier events file stays valid and the
    // archive goes on naming it.
    if (events.empty() && analytics.empty()) return;
    // The new file holds what waits on disk already, then what is in memory: the archive refers to one
    // file only.
    VTEventList allEvents, allAnalytics;
    // If the earlier file cannot be merged, the spill is abandoned. Going on would produce a file
    // without those events, and endSpill would then drop the reference to the old one.
    if (file.generation && readEventsFile(eventsArchivePath(file.generation), file.events,
                                          file.analyticsEvents, allEvents, allAnalytics) != FileRead::Read)
      return;
    allEvents.insert(allEvents.end(), events.begin(), events.end());
    allAnalytics.insert(allAnalytics.end(), analytics.begin(), analytics.end());
    std::int64_t generation;
    {
      std::lock_guard lock(mutex_);
      // Uses a number above both known files, so the file named by the archive on disk is not
      // overwritten before a new archive replaces it. After a read-back, spilled_ is 0 while
      // diskGeneration_ may be 3, and the new file gets 4.
      generation = std::max(file.generation, diskGeneration_) + 1;
    }
    std::string path = eventsArchivePath(generation);
    if (path.empty()) return;
    auto data = eventsFileData(allEvents, allAnalytics);
    if (!data || !phone::FileManager::defaultManager().writeAtomically(path, *data)) return;
    std::lock_guard lock(mutex_);
    // Set only once the file is on disk. The file's counts include the merged events, while the
    // dropped counts cover memory alone: 10 events already spilled and 5 in memory give a file of
    // 15 and 5 to drop.
    pendingSpill_ = PendingSpill{SpilledEvents{generation, allEvents.size(), allAnalytics.size()},
                                 events.size(), analytics.size()};
  });
}

// Settles which events file stays, depending on whether the archive was written and lists this
// segment. Without a pending spill and without a new archive, nothing changes on disk or in
// memory.
void VTRecordingSegment::endSpill(bool archived, bool included) {
  if (!spillLockHeld_) return;
  std::vector<std::int64_t> unreferenced;
  VTHelper::guardedVoid(kClass, "endSpill", [&] {
    std::lock_guard lock(mutex_);
    if (pendingSpill_ && archived && included) {
      // The archive on disk refers to the new file: its events leave memory.
      eraseHead(events_, pendingSpill_->droppedEvents);
      eraseHead(analyticsEvents_, pendingSpill_->droppedAnalyticsEvents);
      spilled_ = pendingSpill_->file;
      if (diskGeneration_) unreferenced.push_back(diskGeneration_);
      diskGeneration_ = spilled_.generation;
    } else if (pendingSpill_) {
      // The new file did not become the archive's file, so it goes, while the lists, spilled_ and
      // diskGeneration_ stay as they were before the spill.
      unreferenced.push_back(pendingSpill_->file.generation);
    } else if (archived && !included) {
      // Sent: nothing on disk is needed any more.
      if (diskGeneration_) unreferenced.push_back(diskGeneration_);
      if (spilled_.generation && spilled_.generation != diskGeneration_)
        unreferenced.push_back(spilled_.generation);
      diskGeneration_ = 0;
      spilled_ = SpilledEvents{};
    } else if (archived && diskGeneration_ != spilled_.generation) {
      // Read back since the last archive and not spilled again: the archive holds them inline now.
      if (diskGeneration_) unreferenced.push_back(diskGeneration_);
      diskGeneration_ = spilled_.generation;
    }
    pendingSpill_.reset();
  });
  // Files are removed after mutex_ is released, so field access does not wait for the disk, but
  // still under spillMutex_, so no reader can be in the middle of loading one of them.
  for (std::int64_t generation : unreferenced) {
    std::string path = eventsArchivePath(generation);
    if (!path.empty()) phone::FileManager::defaultManager().removeItem(path);
  }
  spillLockHeld_ = false;
  spillMutex_.unlock();
}

// A rough figure, not a snapshot. An event in both lists counts twice, but once while it is
// pending, and the two locks are taken one after the other, so events may move between the counts.
std::size_t VTRecordingSegment::eventsInMemory() const {
  std::size_t waiting;
  {
    std::lock_guard lock(pendingMutex_);
    waiting = pending_.size();
  }
  std::lock_guard lock(mutex_);
  return waiting + events_.size() + analyticsEvents_.size();
}

bool VTRecordingSegment::hasSpilledEvents() const {
  std::lock_guard lock(mutex_);
  return spilled_.generation != 0 && (spilled_.events || spilled_.analyticsEvents);
}

// Can run between beginSpill and endSpill on the thread that holds spillMutex_. It therefore
// copies the lists under mutex_ and must not call loadSpilledEvents, which would lock spillMutex_
// a second time.
void VTRecordingSegment::encodeWithCoder(phone::Dictionary& coder, bool deferEvents) const {
  VTHelper::guardedVoid(kClass, "encodeWithCoder:", [&] {
    auto settings = sessionSettings();
    if (settings) coder.set("sessionSettings", settings->archivedValue());
    coder.set("index", index());
    coder.set("segmentID", segmentID());
    coder.set("recordingSent", recordingSent());
    coder.set("initialInterfaceOrientation", initialInterfaceOrientation());
    coder.set("videoRecordingPath", videoRecordingPath());
    coder.set("videoScaleRatio", videoScaleRatio());
    phone::Size size = videoSize();
    coder.set("videoSize", phone::Dictionary{{"width", size.width}, {"height", size.height}});
    coder.set("videoDuration", videoDuration());
    // Spilled events stay in their file: the archive names it and how many of each list it holds, and
    // carries the rest inline.
    appendPendingEvents();
    VTEventList events, analytics;
    SpilledEvents file;
    {
      std::lock_guard lock(mutex_);
      std::size_t skipEvents = 0, skipAnalytics = 0;
      file = spilled_;
      if (pendingSpill_) {
        // While a spill is pending, the archive is written as if it had already succeeded: it
        // names the new file and leaves out the head of each list that the file holds. With 5
        // events spilled and 7 in the list, the last 2 go inline, so no event is stored twice or
        // missed.
        file = pendingSpill_->file;
        skipEvents = std::min(pendingSpill_->droppedEvents, events_.size());
        skipAnalytics = std::min(pendingSpill_->droppedAnalyticsEvents, analyticsEvents_.size());
      }
      events.assign(events_.begin() + static_cast<std::ptrdiff_t>(skipEvents), events_.end());
      analytics.assign(analyticsEvents_.begin() + static_cast<std::ptrdiff_t>(skipAnalytics),
                       analyticsEvents_.end());
    }
    auto list = [deferEvents](VTEventList&& l) -> phone::Value {
      // The deferred form takes over the copied list and leaves serializing to the archive writer;
      // the other form builds the full tree of events here.
      if (deferEvents) return phone::Value(std::make_shared<VTArchivedEvents>(std::move(l)));
      return archivedEvents(l);
    };
    coder.set("events", list(std::move(events)));
    coder.set("analyticsEvents", list(std::move(analytics)));
    if (file.generation) {
      coder.set("eventsFile", file.generation);
      coder.set("eventsFileEvents", static_cast<std::int64_t>(file.events));
      coder.set("eventsFileAnalyticsEvents", static_cast<std::int64_t>(file.analyticsEvents));
    }
    if (auto v = userIdentifier()) coder.set("userIdentifier", *v);
    if (auto v = startDate()) coder.set("startDate", *v);
    if (auto v = endDate()) coder.set("endDate", *v);
    phone::MediaTime offset = offsetTime();
    coder.set("offsetTime", phone::Dictionary{{"value", offset.value}, {"timescale", offset.timescale}});
    phone::Array durations;
    for (double d : snapshotDurations()) durations.push_back(d);
    coder.set("snapshotDurations", durations);
    if (auto v = videoRenderStart()) coder.set("videoRenderStart", *v);
    if (auto v = videoRenderEnd()) coder.set("videoRenderEnd", *v);
    if (auto v = webUserAgent()) coder.set("webUserAgent", *v);
    coder.set("watchArrayModifications", watchArrayModifications());
    coder.set("renderingMethod", renderingMethod());
    phone::Value masked = maskedAreas_.dictionaryValue(std::llround(videoDuration()));
    if (!masked.isNull()) coder.set("maskedAreas", masked);
  });
}

phone::Value VTRecordingSegment::archivedValue(bool deferEvents) const {
  phone::Dictionary coder;
  coder.set("$class", "VTRecordingSegment");
  encodeWithCoder(coder, deferEvents);
  return coder;
}

// Reads the keys that encodeWithCoder writes, so a renamed key must change in both. Session
// settings are required: without them there is no segment. Fields without a key, such as
// startTime_ and numberOfSnapshots_, keep the values of a newly constructed segment.
std::shared_ptr<VTRecordingSegment> VTRecordingSegment::initWithCoder(const phone::Value& value) {
  if (!VTArchive::isArchiveOfClass(value, "VTRecordingSegment")) return nullptr;
  const phone::Dictionary& c = value.dictionary();
  auto settings = VTModelSessionSettings::initWithCoder(c.get("sessionSettings"));
  if (!settings) return nullptr;
  auto s = std::make_shared<VTRecordingSegment>();
  VTHelper::guardedVoid(kClass, "initWithCoder:", [&] {
    s->setSessionSettings(settings);
    s->setIndex(VTArchive::integerForKey(c, "index"));
    s->setSegmentID(VTArchive::stringForKey(c, "segmentID").value_or(std::string()));
    s->setRecordingSent(VTArchive::boolForKey(c, "recordingSent"));
    s->setInitialInterfaceOrientation(VTArchive::integerForKey(c, "initialInterfaceOrientation"));
    s->setVideoScaleRatio(VTArchive::doubleForKey(c, "videoScaleRatio"));
    if (const phone::Dictionary* size = c.get("videoSize").dictionaryIf()) {
      s->setVideoSize(
          phone::Size{VTArchive::doubleForKey(*size, "width"), VTArchive::doubleForKey(*size, "height")});
    }
    s->setVideoDuration(VTArchive::doubleForKey(c, "videoDuration"));
    s->setEvents(eventsFromArchive(c.get("events")));
    s->setAnalyticsEvents(eventsFromArchive(c.get("analyticsEvents")));
    // Only the reference is restored; the file itself is read later by loadSpilledEventsLocked,
    // which puts its events ahead of the inline ones set above.
    if (std::int64_t generation = VTArchive::integerForKey(c, "eventsFile"); generation > 0) {
      std::lock_guard lock(s->mutex_);
      // Negative counts become 0 before the cast. As a size_t, -1 would turn into a huge number
      // and the limit in readEventsFile would have no effect.
      s->spilled_ = SpilledEvents{generation,
                                  static_cast<std::size_t>(std::max<std::int64_t>(
                                      0, VTArchive::integerForKey(c, "eventsFileEvents"))),
                                  static_cast<std::size_t>(std::max<std::int64_t>(
                                      0, VTArchive::integerForKey(c, "eventsFileAnalyticsEvents")))};
      // The archive just read names this file, so both numbers start equal: with generation 4 the
      // next spill writes 5, and file 4 is removed only after an archive naming 5 is written.
      s->diskGeneration_ = generation;
    }
    s->setUserIdentifier(VTArchive::stringForKey(c, "userIdentifier"));
    s->setStartDate(VTArchive::dateForKey(c, "startDate"));
    s->setEndDate(VTArchive::dateForKey(c, "endDate"));
    if (const phone::Dictionary* offset = c.get("offsetTime").dictionaryIf()) {
      auto timescale = static_cast<std::int32_t>(VTArchive::integerForKey(*offset, "timescale"));
      // A timescale divides the value, so zero or a negative one cannot be used; the offset then
      // falls back to 0/1000, the field's default.
      s->setOffsetTime(timescale > 0
                           ? phone::MediaTime::make(VTArchive::integerForKey(*offset, "value"), timescale)
                           : phone::MediaTime::make(0, 1000));
    }
    std::vector<double> durations;
    for (const auto& d : c.get("snapshotDurations").array()) {
      if (d.isNumber()) durations.push_back(d.doubleValue());
    }
    s->setSnapshotDurations(std::move(durations));
    s->setVideoRenderStart(VTArchive::dateForKey(c, "videoRenderStart"));
    s->setVideoRenderEnd(VTArchive::dateForKey(c, "videoRenderEnd"));
    s->setWebUserAgent(VTArchive::stringForKey(c, "webUserAgent"));
    s->setWatchArrayModifications(VTArchive::boolForKey(c, "watchArrayModifications"));
    s->setRenderingMethod(static_cast<std::uint64_t>(VTArchive::integerForKey(c, "renderingMethod")));
    s->maskedAreas().restore(c.get("maskedAreas"));
  });
  return s;
}

}  // namespace vistrel
