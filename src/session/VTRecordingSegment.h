#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "src/core/VTModelEvent.h"
#include "src/session/VTMaskedAreas.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTSegmentVideoWriter.h"

namespace phone {
class DispatchQueue;
}

namespace vistrel {

class VTSnapshot;

using VTEventList = std::vector<VTModelEventRef>;

// One slice of a session: its video file, the recording and analytics events that happened while it was
// active, and what the server needs to file it. Event appends run on the segment's serial events queue;
// readers take whichever list is current.
class VTRecordingSegment : public phone::Object {
 public:
  using VideoWriterFactory =
      std::function<std::shared_ptr<VTSegmentVideoWriter>(VTRecordingSegment& segment)>;

  // The plain initializer: no queues, no writer (copies and archived segments).
  VTRecordingSegment();
  ~VTRecordingSegment() override;

  // A live segment: events queue "com.Vistel.Vistrel.SnapshotQueue", fresh segment ID, user agent, dates,
  // rendering method, orientation, and its video writer when one is registered.
  static std::shared_ptr<VTRecordingSegment> initWithSessionSettings(
      std::shared_ptr<VTModelSessionSettings> sessionSettings, phone::MediaTime offsetTime,
      phone::Date startTimestamp, std::int64_t index);

  // The video writer registers here; without one, segments record events only and finishing fails.
  static void setVideoWriterFactory(VideoWriterFactory factory);
  static VideoWriterFactory videoWriterFactory();

  std::string className() const override { return "VTRecordingSegment"; }

  // Event store.
  void addEvent(VTModelEventRef event);
  void addAnalyticsEvent(VTModelEventRef event);
  // addEvent then addAnalyticsEvent, queued as one.
  void addEventToBothLists(VTModelEventRef event);
  void addCrashReport(VTModelEventRef crashReport);

  // State queries.
  bool isSegmentValidForSending() const;
  // A segment archived while it recorded (the process was killed): when its video file plays, the segment
  // ends where the file ends and true is returned.
  bool recoverInterruptedVideo();
  bool allAnalyticsEventsSent() const;
  bool videoRecordingSent() const;
  virtual bool canSendSegment() const;

  // Documents, built fresh on every call.
  // The upload of this segment as the API client sends it: target, video file and the three documents.
  VTSegmentUpload uploadPayload() const;
  phone::Dictionary eventDataDictionary() const;
  phone::Dictionary sessionDataDictionary() const;
  phone::Dictionary recordDataDictionary() const;
  // Recording dictionaries of the events of a class (or its subclasses); absent when none match.
  std::optional<phone::Array> eventsDictionariesWithEventClass(std::string_view className) const;
  std::optional<phone::Array> selectorEventsDictionaries() const;
  std::optional<phone::Array> vcAppearEventsDictionaries() const;
  std::optional<phone::Array> orientationEventsDictionaries() const;
  std::optional<phone::Array> customEventsDictionaries() const;
  std::optional<phone::Array> keyboardEventsDictionaries() const;
  std::optional<phone::Array> touchEventsDictionaries() const;
  std::optional<phone::Array> gestureEventsDictionaries() const;
  std::optional<phone::Array> networkEventsDictionaries() const;
  std::optional<phone::Array> renderingEventsDictionaries() const;
  std::optional<phone::Array> eventTrackingEventsDictionaries() const;
  std::optional<phone::Array> rageClickEventsDictionary() const;
  std::optional<phone::Array> privacyEventsDictionaries() const;

  // Sending; completions run on the main queue.
  virtual void fetchRecordingInitWithCompletionBlock(std::function<void(bool)> completion);
  virtual void flushAnalyticsEventsWithCompletionBlock(std::function<void(bool)> completion);
  virtual void uploadSegmentWithCompletionBlock(std::function<void(bool)> completion);
  virtual void sendOfflineWithCompletionBlock(std::function<void(bool)> completion);

  // Video, forwarded to the writer.
  void addSnapshot(const std::shared_ptr<VTSnapshot>& snapshot, phone::MediaTime atTime);
  // Sets the end date at once, then lets the writer close the file; false without a writer.
  virtual void finishWritingVideoWithEndTimestamp(phone::Date endTimestamp,
                                                  std::function<void(bool)> completion);
  // The writer's "video_stats"; for a finished segment read back from the archive (no writer), the same
  // object made from its archived fields, so a segment sent from the cache still describes its video.
  phone::Value videoStatsDictionary() const;
  // "video_stats" from the segment's own fields and its file.
  phone::Value videoStatsFromFields() const;
  void addSnapshotDuration(double seconds);
  std::shared_ptr<VTSegmentVideoWriter> videoWriter() const;
  // Where the frames written so far were masked (the writer queue adds to it).
  VTMaskedAreas& maskedAreas() const { return maskedAreas_; }
  // The segment's video file inside its session's cache directory; empty when it has no path.
  std::string videoRecordingPath() const;

  // Copy: no queues, no writer, the same event objects in new lists.
  std::shared_ptr<VTRecordingSegment> copy() const;
  // Keyed archive form: the fields under their keys, and "$class". initWithCoder answers null for an
  // archive of another shape. With `deferEvents`, event lists are VTArchivedEvents objects that the
  // archive's text writes one event at a time.
  void encodeWithCoder(phone::Dictionary& coder, bool deferEvents = false) const;
  phone::Value archivedValue(bool deferEvents = false) const;
  static std::shared_ptr<VTRecordingSegment> initWithCoder(const phone::Value& coder);
  std::string description() const override;

  // Fields. Every access is safe from any thread.
  bool watchArrayModifications() const;
  void setWatchArrayModifications(bool value);
  bool sendingOffline() const;
  void setSendingOffline(bool value);
  bool recordingSent() const;
  void setRecordingSent(bool value);
  bool isOfflineSegment() const;
  void setIsOfflineSegment(bool value);
  std::int64_t index() const;
  void setIndex(std::int64_t value);
  std::string segmentID() const;
  void setSegmentID(std::string value);
  std::shared_ptr<VTModelSessionSettings> sessionSettings() const;
  void setSessionSettings(std::shared_ptr<VTModelSessionSettings> value);
  std::int64_t initialInterfaceOrientation() const;
  void setInitialInterfaceOrientation(std::int64_t value);
  std::optional<phone::Date> startDate() const;
  void setStartDate(std::optional<phone::Date> value);
  std::optional<phone::Date> endDate() const;
  void setEndDate(std::optional<phone::Date> value);
  double startTime() const;
  void setStartTime(double value);
  std::int64_t numberOfSnapshots() const;
  void setNumberOfSnapshots(std::int64_t value);
  double videoScaleRatio() const;
  void setVideoScaleRatio(double value);
  double videoDuration() const;
  void setVideoDuration(double value);
  std::uint64_t renderingMethod() const;
  void setRenderingMethod(std::uint64_t value);
  std::optional<std::string> userIdentifier() const;
  void setUserIdentifier(std::optional<std::string> value);
  std::vector<double> snapshotDurations() const;
  void setSnapshotDurations(std::vector<double> value);
  std::optional<phone::Date> videoRenderStart() const;
  void setVideoRenderStart(std::optional<phone::Date> value);
  std::optional<phone::Date> videoRenderEnd() const;
  void setVideoRenderEnd(std::optional<phone::Date> value);
  VTEventList events() const;
  void setEvents(VTEventList value);
  VTEventList analyticsEvents() const;
  void setAnalyticsEvents(VTEventList value);
  std::shared_ptr<phone::DispatchQueue> eventsQueue() const { return eventsQueue_; }
  // A finished, unsent segment's events can wait on disk instead of in memory: beginSpill writes what
  // the lists hold (with what already waits on disk) to a new events file, and the session archive
  // written next refers to that file; endSpill(true) then drops those events from memory and removes the
  // file the archive referred to before. endSpill(false) keeps everything in memory. Between the two,
  // the segment's spill lock is held. Every reader of the lists reads spilled events back first.
  // `write` false only takes the lock, so that the archive and the cleanup after it see one state.
  // endSpill's `included`: whether the archive lists this segment; a file it no longer refers to goes.
  void beginSpill(bool write);
  void endSpill(bool archived, bool included);
  // False while the segment's own send is under way: it is about to leave, so its events stay in memory.
  bool spillable() const;
  void setSpillable(bool value);
  // Events held in memory (both lists), and whether some wait in an events file.
  std::size_t eventsInMemory() const;
  bool hasSpilledEvents() const;
  std::optional<std::string> webUserAgent() const;
  void setWebUserAgent(std::optional<std::string> value);
  phone::Size initialWindowSize() const;
  void setInitialWindowSize(phone::Size value);
  phone::Size videoSize() const;
  void setVideoSize(phone::Size value);
  phone::MediaTime offsetTime() const;
  void setOffsetTime(phone::MediaTime value);

 private:
  // Runs on the events queue when there is one, else at once.
  void onEventsQueue(std::function<void()> work);
  // Events wait here, in the order they came, until they are appended to the lists: the caller's thread
  // only queues them, and one hand-off takes every event that piled up meanwhile. Every reader of the
  // lists appends what waits first.
  enum EventLists : unsigned char { RecordingList = 1, AnalyticsList = 2 };
  void enqueueEvent(VTModelEventRef event, unsigned char lists);
  void appendPendingEvents() const;
  struct PendingEvent {
    VTModelEventRef event;
    unsigned char lists;
  };
  enum class HandOff { None, Delayed, Now };
  static constexpr double kEventsHandOffDelay = 0.1;
  static constexpr std::size_t kMaxPendingEvents = 512;
  // Reads a spilled events file back into the lists; false when it is there but cannot be read now.
  bool loadSpilledEvents() const;
  bool loadSpilledEventsLocked() const;
  std::string eventsArchivePath(std::int64_t generation) const;
  struct SpilledEvents {
    std::int64_t generation = 0;  // 0: nothing spilled
    std::size_t events = 0;
    std::size_t analyticsEvents = 0;
  };
  // Written by beginSpill and not yet committed: the file's content, and how many events at the head of
  // each list it took from memory.
  struct PendingSpill {
    SpilledEvents file;
    std::size_t droppedEvents = 0;
    std::size_t droppedAnalyticsEvents = 0;
  };
  mutable std::mutex spillMutex_;
  mutable SpilledEvents spilled_;            // what is on disk and not in memory
  mutable std::int64_t diskGeneration_ = 0;  // the file the last written archive refers to
  std::optional<PendingSpill> pendingSpill_;
  bool spillLockHeld_ = false;
  bool spillable_ = true;
  mutable std::mutex drainMutex_;
  mutable std::mutex pendingMutex_;
  mutable std::vector<PendingEvent> pending_;
  // The drained batch's storage, handed back to pending_ at the next drain: the caller's thread appends
  // into capacity that is already there. A segment whose video is finished gets few events more, so its
  // storage goes (segments wait in memory until they are sent).
  mutable std::vector<PendingEvent> drained_;
  std::atomic<bool> keepsEventStorage_{true};
  void releaseEventStorage();
  mutable HandOff handOff_ = HandOff::None;

  mutable std::mutex mutex_;
  bool watchArrayModifications_ = false;
  bool sendingOffline_ = false;
  bool recordingSent_ = false;
  bool isOfflineSegment_ = false;
  std::int64_t index_ = 0;
  std::string segmentID_;
  std::shared_ptr<VTModelSessionSettings> sessionSettings_;
  std::int64_t initialInterfaceOrientation_ = 0;
  std::optional<phone::Date> startDate_;
  std::optional<phone::Date> endDate_;
  double startTime_ = 0;
  std::int64_t numberOfSnapshots_ = 0;
  double videoScaleRatio_ = 0;
  double videoDuration_ = 0;
  std::uint64_t renderingMethod_ = 0;
  std::optional<std::string> userIdentifier_;
  std::shared_ptr<VTSegmentVideoWriter> videoWriter_;
  std::vector<double> snapshotDurations_;
  std::optional<phone::Date> videoRenderStart_;
  std::optional<phone::Date> videoRenderEnd_;
  mutable VTEventList events_;
  mutable VTEventList analyticsEvents_;
  std::shared_ptr<phone::DispatchQueue> eventsQueue_;
  std::optional<std::string> webUserAgent_;
  phone::Size initialWindowSize_;
  phone::Size videoSize_;
  phone::MediaTime offsetTime_ = phone::MediaTime::make(0, 1000);
  mutable VTMaskedAreas maskedAreas_;
};

using VTRecordingSegmentRef = std::shared_ptr<VTRecordingSegment>;

}  // namespace vistrel
