/*
 * Collects the events, snapshots and video facts of one stretch of a session and sends them to the
 * server. Events from any thread go first to a waiting list, and a drain moves them in order to
 * the recording list, the analytics list or both; reads of those lists drain first and bring
 * spilled events back. Sending is a chain of completion blocks: recording init, which supplies rid
 * and sid, then the analytics flush, then the segment upload. Separate mutexes guard the fields,
 * the waiting list, the drain and the read-back of spilled events, and the methods here take
 * mutex_ last. A segment must be owned by a shared_ptr, because queued work and callbacks reach it
 * through shared_from_this().
 */
#include "src/session/VTRecordingSegment.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/media/AVURLAsset.h"
#include "src/core/VTHelper.h"
#include "src/core/VTSnapshotRenderingMethod.h"
#include "src/net/VTApiManager.h"
#include "src/session/VTArchive.h"
#include "src/session/VTCacheManager.h"
#include "src/session/VTSessionEnvironment.h"
#include "vistrel/VistrelVersion.h"

namespace vistrel {

namespace {

constexpr const char* kClass = "VTRecordingSegment";

// A function-local static is built on first use, so a factory may be installed even while other
// translation units are still initializing their globals. Read or write factorySlot() only with
// this mutex held.
std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}

VTRecordingSegment::VideoWriterFactory& factorySlot() {
  static VTRecordingSegment::VideoWriterFactory f;
  return f;
}

std::string textOrNull(const std::optional<std::string>& s) {
  return s ? *s : "(null)";
}

// Goes through Value's own description so that a date looks the same here as inside a printed
// dictionary or array.
std::string dateText(const std::optional<phone::Date>& d) {
  return d ? phone::Value(*d).description() : "(null)";
}

// The completion is queued even when the caller is already on the main thread, so it never runs
// inside the call that reported the result. An empty completion is ignored, which lets the early
// exits below call this without a check.
void onMain(std::function<void(bool)> completion, bool result) {
  if (!completion) return;
  phone::DispatchQueue::main().async([completion = std::move(completion), result] { completion(result); });
}

}  // namespace

// Sets up neither an events queue nor a video writer; initWithSessionSettings adds those. A
// segment made this way, as copy() does, appends its events on the caller's thread.
VTRecordingSegment::VTRecordingSegment() = default;
VTRecordingSegment::~VTRecordingSegment() = default;

// Affects segments created from now on; existing ones keep the writer they were given. An empty
// function means new segments get no writer.
void VTRecordingSegment::setVideoWriterFactory(VideoWriterFactory factory) {
  std::lock_guard lock(factoryMutex());
  factorySlot() = std::move(factory);
}

VTRecordingSegment::VideoWriterFactory VTRecordingSegment::videoWriterFactory() {
  std::lock_guard lock(factoryMutex());
  return factorySlot();
}

// The result is never null: the object exists before the guarded setup starts and is returned
// whatever that setup achieved.
std::shared_ptr<VTRecordingSegment> VTRecordingSegment::initWithSessionSettings(
    std::shared_ptr<VTModelSessionSettings> sessionSettings, phone::MediaTime offsetTime,
    phone::Date startTimestamp, std::int64_t index) {
  auto s = std::make_shared<VTRecordingSegment>();
  VTHelper::guardedVoid(kClass, "initWithSessionSettings:offsetTime:startTimestamp:index:", [&] {
    // eventsQueue_ is read without a lock elsewhere, so it has to be set here, before the segment
    // is shared with other threads.
    auto env = VTSessionEnvironment::shared();
    s->eventsQueue_ =
        phone::DispatchQueue::create("com.Vistel.Vistrel.SnapshotQueue", phone::QualityOfService::Default);
    s->setSessionSettings(std::move(sessionSettings));
    s->setIndex(index);
    s->setSegmentID(VTHelper::uniqueIdentifier());
    s->setWebUserAgent(env->customUserAgent());
    s->setStartDate(startTimestamp);
    // A reading of the media clock at creation, kept apart from startDate, which is the date the
    // caller passed in.
    s->setStartTime(phone::Clock::shared().mediaTime());
    s->setRenderingMethod(env->effectiveSnapshotRenderingMethod());
    s->setOffsetTime(offsetTime);
    s->setInitialInterfaceOrientation(env->statusBarOrientation());
    // The video writer sets the geometry; the window size is known here already, so that a segment
    // without a writer does not look resized.
    if (auto size = env->mainWindowOrientedSize()) s->setInitialWindowSize(*size);
    // The factory is copied under the lock and called outside it, so a factory that itself
    // installs or reads the factory cannot deadlock, and a slow one does not hold up other
    // threads.
    VideoWriterFactory factory;
    {
      std::lock_guard lock(factoryMutex());
      factory = factorySlot();
    }
    if (factory) {
      // The writer is made last because the factory receives the segment and may read the
      // settings, index, ID and offset set above. mutex_ is taken only after it returns, since the
      // accessors it may call lock mutex_ themselves.
      auto writer = factory(*s);
      std::lock_guard lock(s->mutex_);
      s->videoWriter_ = std::move(writer);
    }
  });
  return s;
}

// Without a queue the work runs at once on the caller's thread, so a caller must not hold a lock
// that the work takes.
void VTRecordingSegment::onEventsQueue(std::function<void()> work) {
  if (eventsQueue_) {
    eventsQueue_->async(std::move(work));
  } else {
    work();
  }
}

void VTRecordingSegment::addEvent(VTModelEventRef event) {
  if (event) enqueueEvent(std::move(event), RecordingList);
}

void VTRecordingSegment::addAnalyticsEvent(VTModelEventRef event) {
  if (event) enqueueEvent(std::move(event), AnalyticsList);
}

// One waiting entry carries both flags, so the event is completed once and enters both lists under
// a single hold of mutex_.
void VTRecordingSegment::addEventToBothLists(VTModelEventRef event) {
  if (event) enqueueEvent(std::move(event), RecordingList | AnalyticsList);
}

// The lists argument is a bit set of RecordingList and AnalyticsList. The event is stored in
// arrival order, and handOff_ records whether a drain is already on its way, so that a burst of
// events does not queue one drain each.
void VTRecordingSegment::enqueueEvent(VTModelEventRef event, unsigned char lists) {
  // With no queue to hand the batch to, the event is appended before the call returns.
  if (!eventsQueue_) {
    {
      std::lock_guard lock(pendingMutex_);
      pending_.push_back(PendingEvent{std::move(event), lists});
    }
    appendPendingEvents();
    return;
  }
  HandOff next = HandOff::None;
  {
    // The push and the handOff_ decision share one lock with the drain's swap. An event that
    // arrives just after the swap therefore sees None and schedules a drain of its own instead of
    // being left waiting.
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(PendingEvent{std::move(event), lists});
    if (handOff_ == HandOff::None) {
      next = handOff_ = HandOff::Delayed;
    } else if (handOff_ == HandOff::Delayed && pending_.size() >= kMaxPendingEvents) {
      next = handOff_ = HandOff::Now;
    }
  }
  // The caller's thread only queues the event: a batch is handed to the events queue a moment later (one
  // wake-up for every event of that moment), or at once when it has grown large. Readers of the lists
  // take what is still waiting first, so nothing they read misses an event tracked before.
  if (next == HandOff::None) return;
  // Weak, so that a queued drain does not keep a released segment alive; events still waiting in
  // it are dropped with it.
  std::weak_ptr<VTRecordingSegment> weak = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  auto work = [weak] {
    if (auto self = weak.lock()) self->appendPendingEvents();
  };
  if (next == HandOff::Delayed) {
    eventsQueue_->after(kEventsHandOffDelay, std::move(work));
  } else {
    eventsQueue_->async(std::move(work));
  }
}

// Const because the const readers call it before they look at a list. It takes mutex_ for each
// event, so it must be called without that lock held.
void VTRecordingSegment::appendPendingEvents() const {
  // One drain at a time, so that two readers cannot interleave their batches out of order.
  std::lock_guard drain(drainMutex_);
  {
    std::lock_guard lock(pendingMutex_);
    if (pending_.empty()) {
      handOff_ = HandOff::None;
      return;
    }
    // Swapping empties the waiting list in constant time, so threads that add events are blocked
    // only briefly. The two vectors trade places on each drain, which lets their capacity be
    // reused.
    drained_.swap(pending_);
    handOff_ = HandOff::None;
  }
  // Runs on every way out of the function and, being declared after the drain lock, before that
  // lock is released. clear() keeps the capacity for the next batch, while the swap with a
  // temporary gives the memory back.
  struct ClearAfter {
    std::vector<PendingEvent>& batch;
    bool keep;
    ~ClearAfter() {
      if (keep) {
        batch.clear();
      } else {
        std::vector<PendingEvent>().swap(batch);
      }
    }
  } clearAfter{drained_, keepsEventStorage_.load()};
  // Read once before the loop, because the accessor locks mutex_ and the whole batch should be
  // shifted by the same offset.
  const phone::MediaTime offset = offsetTime();
  for (PendingEvent& p : drained_) {
    const bool recording = (p.lists & RecordingList) != 0;
    VTHelper::guardedVoid(kClass, recording ? "addEvent:" : "addAnalyticsEvent:", [&] {
      // What the caller left to build (property dictionaries) is built here, off its thread.
      p.event->completeOffCallerThread();
      // Done before the event enters a list, so readers see the normalized timestamp. An event
      // meant for both lists is one shared object, so its analytics entry carries the same
      // timestamp.
      if (recording) p.event->normalizeTimestampWithOffsetTime(offset);
      std::lock_guard lock(mutex_);
      if (recording) events_.push_back(p.event);
      if (p.lists & AnalyticsList) analyticsEvents_.push_back(p.event);
    });
  }
}

// Called when the video is finished, after which few events are expected and spare capacity is
// wasted memory. Later events are still accepted; their batches just stop keeping their storage.
void VTRecordingSegment::releaseEventStorage() {
  keepsEventStorage_.store(false);
  // A drain under way lets go of its storage itself.
  std::unique_lock drain(drainMutex_, std::try_to_lock);
  // Trying the lock instead of waiting keeps the caller from being held up by a long batch.
  if (!drain.owns_lock()) return;
  std::vector<PendingEvent>().swap(drained_);
  std::lock_guard lock(pendingMutex_);
  // Only an empty waiting list gives up its storage; otherwise the swap would throw away events
  // not yet appended.
  if (pending_.empty()) std::vector<PendingEvent>().swap(pending_);
}

// Makes two waiting entries for the same object, the recording one first, unlike
// addEventToBothLists, which makes one.
void VTRecordingSegment::addCrashReport(VTModelEventRef crashReport) {
  addEvent(crashReport);
  addAnalyticsEvent(crashReport);
}

// Both dates are required, so a segment still recording, or one cut off before
// recoverInterruptedVideo() gave it an end, does not qualify.
bool VTRecordingSegment::isSegmentValidForSending() const {
  return VTHelper::guarded(
      kClass, "isSegmentValidForSending",
      [&] {
        if (!startDate() || !endDate()) return false;
        std::string path = videoRecordingPath();
        if (path.empty()) return false;
        // The file itself, not what a link points at, and a movie that really plays: a damaged file
        // would only be refused by the server or shown as a broken recording.
        return phone::AVURLAsset::URLAssetWithURL(path)->isReadable();
      },
      false);
}

bool VTRecordingSegment::recoverInterruptedVideo() {
  return VTHelper::guarded(
      kClass, "recoverInterruptedVideo",
      [&] {
        auto start = startDate();
        // An end date means the segment was finished or already recovered, so a second call
        // changes nothing and returns false.
        if (endDate() || !start) return false;
        std::string path = videoRecordingPath();
        if (path.empty()) return false;
        auto asset = phone::AVURLAsset::URLAssetWithURL(path);
        if (!asset->isReadable()) return false;
        // The process ended while the segment recorded: it ends with the last frame that reached the file.
        double ms = static_cast<double>(phone::CMTimeConvertScale(asset->duration(), 1000).value);
        setVideoDuration(ms);
        setEndDate(start->addingTimeInterval(ms / 1000.0));
        return true;
      },
      false);
}

// True also when there are no settings or analytics are off, since nothing is then owed to the
// server. Waiting events are appended first and spilled ones are counted, so neither is
// overlooked. A batch taken by a flush is not counted unless a failure puts it back.
bool VTRecordingSegment::allAnalyticsEventsSent() const {
  auto settings = sessionSettings();
  if (!settings || !settings->shouldSendAnalyticsEvents()) return true;
  appendPendingEvents();
  std::lock_guard lock(mutex_);
  return analyticsEvents_.empty() && spilled_.analyticsEvents == 0;
}

// Means that no upload is left to do, not that one took place: it is true as well when the
// settings do not call for video.
bool VTRecordingSegment::videoRecordingSent() const {
  auto settings = sessionSettings();
  if (!settings || !settings->shouldRecordVideo()) return true;
  return recordingSent();
}

// Without a connection nothing is sent, and a non-cellular one is enough by itself. On cellular
// the session settings must allow mobile data, so missing settings count as a refusal.
bool VTRecordingSegment::canSendSegment() const {
  auto env = VTSessionEnvironment::shared();
  if (!env->isInternetConnectionAvailable()) return false;
  if (!env->availableInternetConnectionIsCellular()) return true;
  auto settings = sessionSettings();
  return settings && settings->useMobileData();
}

// Asks the server for the recording's identifiers. The settings are updated before the completion
// runs, so the next step of a chain already sees the new rid and sid. The callback holds the
// segment strongly until the reply arrives.
void VTRecordingSegment::fetchRecordingInitWithCompletionBlock(std::function<void(bool)> completion) {
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  bool started = VTHelper::guarded(
      kClass, "fetchRecordingInitWithCompletionBlock:",
      [&] {
        auto env = VTSessionEnvironment::shared();
        phone::Size device = env->deviceSizeNormalized();
        auto settings = sessionSettings();
        VTApiManager::sharedInstance()->sessionInitWithWithSessionSettings(
            settings ? settings->apiTarget() : VTApiSessionTarget(), device.width, device.height,
            env->customUserAgent(),
            [self, completion](bool, const phone::Value& response, const phone::Value& error) {
              // Success is judged by the reply itself, a dictionary with no error, and the
              // callback's own flag is ignored.
              bool ok = response.isDictionary() && error.isNull();
              if (ok) {
                if (auto settings = self->sessionSettings()) settings->updateWithRecordingInitDict(response);
              }
              if (completion) completion(ok);
            });
        return true;
      },
      false);
  // Reached with false when the request could not be started, so the caller still gets its answer.
  if (!started) onMain(completion, false);
}

// Sends the analytics events gathered so far as one batch. Having nothing to send counts as
// success, so a chain goes on to its next step; no usable connection counts as failure and leaves
// the list untouched.
void VTRecordingSegment::flushAnalyticsEventsWithCompletionBlock(std::function<void(bool)> completion) {
  auto settings = sessionSettings();
  if (!settings || !settings->shouldSendAnalyticsEvents()) return onMain(completion, true);
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  // Decided on the events queue, behind every append asked for before the flush; the lock keeps an
  // append from ever writing back a list read before the batch was taken.
  // What was tracked before the flush is appended now; what comes later waits for the next one.
  appendPendingEvents();
  onEventsQueue([self, completion] {
    VTEventList batch;
    {
      // Spilled analytics events are read back and taken in one step, so that a spill cannot come between.
      std::lock_guard spill(self->spillMutex_);
      // Needs spillMutex_, held just above. If the spilled events cannot be read back, the flush
      // fails instead of sending an incomplete list.
      if (!self->loadSpilledEventsLocked()) return onMain(completion, false);
      {
        std::lock_guard lock(self->mutex_);
        if (self->analyticsEvents_.empty()) return onMain(completion, true);
      }
      // mutex_ was released above because this check reads the settings through an accessor that
      // locks it.
      if (!self->canSendSegment()) return onMain(completion, false);
      std::lock_guard lock(self->mutex_);
      // The swap leaves an empty list behind, so events appended during the request are kept apart
      // and cannot be sent twice or lost.
      batch.swap(self->analyticsEvents_);
    }
    auto settings = self->sessionSettings();
    VTApiManager::sharedInstance()->sendAnalyticsEvents(
        batch, settings ? settings->apiTarget() : VTApiSessionTarget(),
        [self, batch, completion](bool success, const phone::Value&, const phone::Value&) {
          if (!success) {
            // The events added meanwhile come first, then the batch.
            self->appendPendingEvents();
            std::lock_guard lock(self->mutex_);
            // With batch a, b in flight and c tracked meanwhile, a failure leaves c, a, b for the
            // next flush.
            self->analyticsEvents_.insert(self->analyticsEvents_.end(), batch.begin(), batch.end());
          }
          if (completion) completion(success);
        });
  });
}

// Builds the segment's documents and video upload on a global queue and reports false, without
// sending, when the connection, the spilled events or the payload is not available.
void VTRecordingSegment::uploadSegmentWithCompletionBlock(std::function<void(bool)> completion) {
  if (!canSendSegment()) return onMain(completion, false);
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  // The documents are built off the main thread, as the upload body is.
  phone::DispatchQueue::global().async([self, completion] {
    // Spilled events that cannot be read now are not sent without: the upload fails and is tried again.
    if (!self->loadSpilledEvents()) return onMain(completion, false);
    // The empty optional is the fallback, which tells a payload that could not be built from one
    // that was.
    auto upload = VTHelper::guarded(
        kClass, "uploadSegmentWithCompletionBlock:",
        [&] { return std::optional<VTSegmentUpload>(self->uploadPayload()); },
        std::optional<VTSegmentUpload>());
    if (!upload) return onMain(completion, false);
    VTApiManager::sharedInstance()->sendSessionRecordingSegment(
        std::move(*upload), [self, completion](bool success, const phone::Value&, const phone::Value&) {
          if (success) {
            // From here videoRecordingSent() is true, so a later sendOfflineWithCompletionBlock
            // does not upload the video again.
            self->setRecordingSent(true);
            // The server has the segment's documents: its recording events are not needed any more, and a
            // long session keeps every segment.
            self->setEvents({});
          }
          if (completion) completion(success);
        });
  });
}

// Runs init, flush and upload one after another, each started from the completion of the one
// before, and stops at the first failure. sendingOffline is true for the duration and cleared on
// every outcome before the completion runs, while isOfflineSegment stays set.
void VTRecordingSegment::sendOfflineWithCompletionBlock(std::function<void(bool)> completion) {
  setSendingOffline(true);
  setIsOfflineSegment(true);
  auto self = std::static_pointer_cast<VTRecordingSegment>(shared_from_this());
  auto fail = [self, completion] {
    self->setSendingOffline(false);
    if (completion) completion(false);
  };
  // A video the server already acknowledged is never sent again: only its analytics are left, and the
  // recording it belongs to (rid, sid) is known.
  if (videoRecordingSent()) {
    auto settings = sessionSettings();
    // videoRecordingSent() is also true when no video is wanted, and rid and sid may then be
    // absent. In that case the code falls through and fetches them first.
    if (settings && settings->isValidForSending()) {
      flushAnalyticsEventsWithCompletionBlock([self, completion](bool flushOk) {
        self->setSendingOffline(false);
        if (completion) completion(flushOk);
      });
      return;
    }
  }
  fetchRecordingInitWithCompletionBlock([self, completion, fail](bool initOk) {
    if (!initOk) return fail();
    self->flushAnalyticsEventsWithCompletionBlock([self, completion, fail](bool flushOk) {
      if (!flushOk) return fail();
      // Covers a segment that came here only for its missing identifiers: its analytics are out
      // and no video is owed, so it ends in success without an upload.
      if (self->videoRecordingSent()) {
        self->setSendingOffline(false);
        if (completion) completion(true);
        return;
      }
      self->uploadSegmentWithCompletionBlock([self, completion](bool uploadOk) {
        self->setSendingOffline(false);
        if (completion) completion(uploadOk);
      });
    });
  });
}

// With a writer the snapshot is passed on and the count here is left alone; without one the
// snapshot is only counted, not kept.
void VTRecordingSegment::addSnapshot(const std::shared_ptr<VTSnapshot>& snapshot, phone::MediaTime atTime) {
  if (auto writer = videoWriter()) {
    writer->addSnapshot(snapshot, atTime);
  } else {
    std::lock_guard lock(mutex_);
    ++numberOfSnapshots_;
  }
}

// The end date is set even without a writer, so the segment is closed either way. The completion
// then gets false, because no video was written.
void VTRecordingSegment::finishWritingVideoWithEndTimestamp(phone::Date endTimestamp,
                                                            std::function<void(bool)> completion) {
  setEndDate(endTimestamp);
  releaseEventStorage();
  auto writer = videoWriter();
  if (!writer) return onMain(completion, false);
  writer->finishWritingVideoWithEndTimestamp(endTimestamp, std::move(completion));
}

// The writer's own figures win while there is one. A copied segment has none and is described from
// its stored fields, but only once it has an end date and a positive duration; otherwise the
// result is a null Value.
phone::Value VTRecordingSegment::videoStatsDictionary() const {
  if (auto writer = videoWriter()) return writer->videoStatsDictionary();
  if (!endDate() || !(videoDuration() > 0)) return phone::Value();
  return videoStatsFromFields();
}

phone::Value VTRecordingSegment::videoStatsFromFields() const {
  return VTHelper::guarded(
      kClass, "videoStatsDictionary",
      [&]() -> phone::Value {
        const double duration = videoDuration();
        std::int64_t dataSize = 0;
        // The error code overload does not throw for a missing file; the size then stays 0 and so
        // does the bit rate.
        std::error_code ec;
        std::string path = videoRecordingPath();
        if (!path.empty()) {
          auto size = std::filesystem::file_size(path, ec);
          if (!ec) dataSize = static_cast<std::int64_t>(size);
        }
        // A zero-length video has no rate; JSON cannot carry the infinity, so it reports 0.
        const double bitrate = duration > 0 ? static_cast<double>(dataSize) / duration * 8 * 1000 : 0;
        double renderTime = 0;
        auto start = videoRenderStart(), end = videoRenderEnd();
        // In seconds, unlike the duration above, which is in milliseconds; 0 unless both ends of
        // the rendering are known.
        if (start && end) renderTime = end->timeIntervalSince(*start);
        // The settings' values when the document is built, overrides included.
        auto settings = sessionSettings();
        phone::Size size = videoSize();
        phone::Dictionary d{{"duration", duration},
                            {"resolution_x", size.width},
                            {"resolution_y", size.height},
                            {"data_size", dataSize},
                            {"target_bitrate", settings ? settings->bitrate() : 0.0},
                            {"target_framerate", settings ? settings->framerate() : 0.0},
                            {"video_bitrate", bitrate},
                            {"video_render_time", renderTime}};
        std::vector<double> durations = snapshotDurations();
        // Both keys are left out when nothing was measured, which also avoids dividing by zero.
        // Durations of 0.02 and 0.04 give 2 frames and an average of 0.03.
        if (!durations.empty()) {
          double sum = 0;
          for (double v : durations) sum += v;
          d.set("frames_rendered", static_cast<std::int64_t>(durations.size()));
          d.set("average_snapshot_render_duration", sum / static_cast<double>(durations.size()));
        }
        return d;
      },
      phone::Value());
}

void VTRecordingSegment::addSnapshotDuration(double seconds) {
  std::lock_guard lock(mutex_);
  snapshotDurations_.push_back(seconds);
}

std::shared_ptr<VTSegmentVideoWriter> VTRecordingSegment::videoWriter() const {
  std::lock_guard lock(mutex_);
  return videoWriter_;
}

std::string VTRecordingSegment::videoRecordingPath() const {
  return VTCacheManager::videoRecordingPathForSessionSegment(*this);
}

// The lists are copied but their event objects are shared, while the settings become a separate
// object. The queue and the writer are not carried over, nor are the start time, window size,
// snapshot count and the offline and spillable flags.
std::shared_ptr<VTRecordingSegment> VTRecordingSegment::copy() const {
  auto c = std::make_shared<VTRecordingSegment>();
  VTHelper::guardedVoid(kClass, "copyWithZone:", [&] {
    auto settings = sessionSettings();
    c->setSessionSettings(settings ? settings->copy() : nullptr);
    // Both calls come before mutex_ is taken: the drain locks it for each event, and the read-back
    // follows the order spillMutex_ first. The lock then covers the whole field copy, so the
    // values belong together.
    appendPendingEvents();
    loadSpilledEvents();
    std::lock_guard lock(mutex_);
    c->index_ = index_;
    c->segmentID_ = segmentID_;
    c->recordingSent_ = recordingSent_;
    c->initialInterfaceOrientation_ = initialInterfaceOrientation_;
    c->videoScaleRatio_ = videoScaleRatio_;
    c->videoSize_ = videoSize_;
    c->videoDuration_ = videoDuration_;
    c->events_ = events_;
    c->analyticsEvents_ = analyticsEvents_;
    c->userIdentifier_ = userIdentifier_;
    c->startDate_ = startDate_;
    c->endDate_ = endDate_;
    c->offsetTime_ = offsetTime_;
    c->snapshotDurations_ = snapshotDurations_;
    c->videoRenderStart_ = videoRenderStart_;
    c->videoRenderEnd_ = videoRenderEnd_;
    c->webUserAgent_ = webUserAgent_;
    c->watchArrayModifications_ = true;
    c->renderingMethod_ = renderingMethod_;
    c->maskedAreas_.copyFrom(maskedAreas_);
  });
  return c;
}

// Not a plain read: listing the events drains the waiting ones and reads spilled ones back. Each
// accessor locks separately, so values changed meanwhile may not match one another. The inherited
// text is the fallback.
std::string VTRecordingSegment::description() const {
  std::string base = phone::Object::description();
  return VTHelper::guarded(
      kClass, "description",
      [&] {
        auto settings = sessionSettings();
        auto list = [](const VTEventList& events) {
          phone::Array a;
          for (const auto& e : events) a.push_back(phone::Value(std::static_pointer_cast<phone::Object>(e)));
          return phone::Value(a).description();
        };
        phone::Array durations;
        for (double v : snapshotDurations()) durations.push_back(v);
        phone::Size size = videoSize();
        // Holds only formatted numbers, which snprintf cuts to the buffer's size; text of unknown
        // length is appended to the string directly.
        char num[512];
        std::string out = base + "\nVTRecordingSegment:\n session settings: " +
                          (settings ? settings->description() : "(null)");
        std::snprintf(num, sizeof num, "\n index: %ld\n segment id: ", static_cast<long>(index()));
        out += num + segmentID();
        std::snprintf(num, sizeof num, "\n recordingSent: %ld\n initial interface orientation: %ld",
                      static_cast<long>(recordingSent()), static_cast<long>(initialInterfaceOrientation()));
        out += num;
        out += "\n video recording path: " + videoRecordingPath();
        std::snprintf(num, sizeof num,
                      "\n video scale ratio: %lf\n video size: {%g, %g}\n video duration: %lf",
                      videoScaleRatio(), size.width, size.height, videoDuration());
        out += num;
        out += "\n events: " + list(events());
        out += "\n user identifier: " + textOrNull(userIdentifier());
        out += "\n start date: " + dateText(startDate());
        out += "\n end date: " + dateText(endDate());
        std::snprintf(num, sizeof num, "\n offset time: %lf", offsetTime().seconds());
        out += num;
        out += "\n snapshot durations: " + phone::Value(durations).description();
        out += "\n video render start: " + dateText(videoRenderStart());
        out += "\n video render end: " + dateText(videoRenderEnd());
        out += "\n web user agent: " + textOrNull(webUserAgent());
        out += "\n analytics events: " + list(analyticsEvents());
        return out;
      },
      base);
}

// Defines a getter and setter over the field with a trailing underscore, so recordingSent and
// RecordingSent give recordingSent(), setRecordingSent() and recordingSent_. The getter returns a
// copy made under mutex_, so code holding that lock must use the field itself, and two calls in a
// row are not one atomic step.
#define VT_ACCESSORS(Type, name, Name)             \
  Type VTRecordingSegment::name() const {          \
    std::lock_guard lock(mutex_);                  \
    return name##_;                                \
  }                                                \
  void VTRecordingSegment::set##Name(Type value) { \
    std::lock_guard lock(mutex_);                  \
    name##_ = std::move(value);                    \
  }

// The two event lists are missing here because their accessors, written out below, must also deal
// with waiting and spilled events.
VT_ACCESSORS(bool, watchArrayModifications, WatchArrayModifications)
VT_ACCESSORS(bool, sendingOffline, SendingOffline)
VT_ACCESSORS(bool, recordingSent, RecordingSent)
VT_ACCESSORS(bool, isOfflineSegment, IsOfflineSegment)
VT_ACCESSORS(bool, spillable, Spillable)
VT_ACCESSORS(std::int64_t, index, Index)
VT_ACCESSORS(std::string, segmentID, SegmentID)
VT_ACCESSORS(std::shared_ptr<VTModelSessionSettings>, sessionSettings, SessionSettings)
VT_ACCESSORS(std::int64_t, initialInterfaceOrientation, InitialInterfaceOrientation)
VT_ACCESSORS(std::optional<phone::Date>, startDate, StartDate)
VT_ACCESSORS(std::optional<phone::Date>, endDate, EndDate)
VT_ACCESSORS(double, startTime, StartTime)
VT_ACCESSORS(std::int64_t, numberOfSnapshots, NumberOfSnapshots)
VT_ACCESSORS(double, videoScaleRatio, VideoScaleRatio)
VT_ACCESSORS(double, videoDuration, VideoDuration)
VT_ACCESSORS(std::uint64_t, renderingMethod, RenderingMethod)
VT_ACCESSORS(std::optional<std::string>, userIdentifier, UserIdentifier)
VT_ACCESSORS(std::vector<double>, snapshotDurations, SnapshotDurations)
VT_ACCESSORS(std::optional<phone::Date>, videoRenderStart, VideoRenderStart)
VT_ACCESSORS(std::optional<phone::Date>, videoRenderEnd, VideoRenderEnd)
VT_ACCESSORS(std::optional<std::string>, webUserAgent, WebUserAgent)
VT_ACCESSORS(phone::Size, initialWindowSize, InitialWindowSize)
VT_ACCESSORS(phone::Size, videoSize, VideoSize)
VT_ACCESSORS(phone::MediaTime, offsetTime, OffsetTime)
#undef VT_ACCESSORS

VTEventList VTRecordingSegment::events() const {
  // Both steps come before the lock because they change the list themselves; the caller then gets
  // its own copy of the vector.
  appendPendingEvents();
  loadSpilledEvents();
  std::lock_guard lock(mutex_);
  return events_;
}
// Events still waiting are not touched: the next drain appends them to the new list.
void VTRecordingSegment::setEvents(VTEventList value) {
  std::lock_guard lock(mutex_);
  // The list is replaced whole, spilled events included.
  events_ = std::move(value);
  spilled_.events = 0;
  // A spill record covers both lists, so only the counts of this one are cleared and the analytics
  // counts stay.
  if (pendingSpill_) pendingSpill_->file.events = pendingSpill_->droppedEvents = 0;
}
VTEventList VTRecordingSegment::analyticsEvents() const {
  appendPendingEvents();
  loadSpilledEvents();
  std::lock_guard lock(mutex_);
  return analyticsEvents_;
}
void VTRecordingSegment::setAnalyticsEvents(VTEventList value) {
  std::lock_guard lock(mutex_);
  analyticsEvents_ = std::move(value);
  // Without this, allAnalyticsEventsSent() would go on reporting unsent events that the new list
  // has replaced.
  spilled_.analyticsEvents = 0;
  if (pendingSpill_) pendingSpill_->file.analyticsEvents = pendingSpill_->droppedAnalyticsEvents = 0;
}

}  // namespace vistrel
