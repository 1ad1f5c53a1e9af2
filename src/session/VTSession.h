#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/MediaTime.h"
#include "platform/foundation/Object.h"
#include "src/core/VTModelEvent.h"
#include "src/session/VTModelSessionSettings.h"
#include "src/session/VTRecordingSegment.h"

namespace vistrel {

// Where a session is in its life; archives keep the number.
enum class VTSessionState : std::int32_t {
  Created = 0,
  Started = 1,   // markSessionStart
  Finished = 2,  // markSessionFinished
  Sending = 3,   // sendSessionWithCompletionBlock
  Sent = 4,      // its last segment uploaded
};

class VTSnapshot;

// One recording session: its settings, key, ordered segments with the active one, the session clock, and
// the bookkeeping for finishing and uploading. Driven from the main thread and from the completions of the
// API client and the video writer. Members are virtual so that the controller can be tested with doubles.
class VTSession : public phone::Object {
 public:
  // States: 0 created, 1 recording, 2 finished, 3 final segment being sent, 4 sent.
  VTSession();
  VTSession(std::shared_ptr<VTModelSessionSettings> sessionSettings, std::optional<std::string> key);
  ~VTSession() override;

  static std::shared_ptr<VTSession> initWithSessionSettings(
      std::shared_ptr<VTModelSessionSettings> sessionSettings, std::optional<std::string> key);

  std::string className() const override { return "VTSession"; }

  // Clock.
  virtual void markSessionStart();
  virtual void markSessionFinished();
  // Milliseconds since the start date, truncated; sets the start date (and answers 0) when unset.
  virtual std::int64_t currentSessionTimeMiliseconds();
  // The same as a media time with timescale 1000.
  virtual phone::MediaTime currentSessionTime();
  std::string sessionID() const;
  std::optional<std::string> activeRecordingSegmentID() const;
  virtual bool isRecordingVideo() const;
  virtual bool shouldSendAnalyticsEvents() const;

  // Snapshots and events.
  virtual void addSnapshot(const std::shared_ptr<VTSnapshot>& snapshot, phone::MediaTime atTime);
  virtual void replicateLastRenderedSnapshot();
  virtual void addSnapshotDuration(double seconds);
  virtual void trackEvent(VTModelEventRef event);
  virtual void trackAnalyticsEvent(VTModelEventRef event);
  // trackEvent and trackAnalyticsEvent in one step, into the same segment.
  virtual void trackEventInBothLists(VTModelEventRef event);
  virtual void addCrashReport(VTModelEventRef crashReport);
  virtual void recordDeviceOrientationEvent();
  virtual void recordDeviceOrientationEventAtZeroTime(bool atZeroTime);

  // Video geometry of the active segment (zero without one).
  phone::Size videoSize() const;
  double videoScaleRatio() const;
  double scaledScalar(double value) const;
  phone::Point scaledVector(phone::Point vector) const;
  // The view's frame in main-window coordinates, scaled into video pixels and made integral.
  phone::Rect scaledViewFrame(const phone::ObjectRef& view) const;
  // True while the active segment's initial window size equals the main window's oriented size.
  virtual bool checkWindowDidNotResize() const;

  // Segments.
  virtual void startNewRecordingSegment();
  virtual void forceStartNewRecordingSegment();
  virtual void endActiveRecordingSegment();
  virtual void rotateRecordingSegment();
  virtual void rotateRecordingSegmentWithResetingLastSnapshot(bool resetLastSnapshot);
  virtual void finishRecordingSegment(VTRecordingSegmentRef segment,
                                      std::function<void(bool)> completionBlock);
  void broadcastSid();
  void filterInvalidSegments();
  bool allUploaded() const;

  // Sending and storing.
  virtual void sendSessionWithCompletionBlock(std::function<void(bool)> completionBlock);
  virtual void sendOfflineSessionWithCompletionBlock(std::function<void(bool)> completionBlock);
  void sendNextOfflineRecordingSegment();
  // Points the session and its segments at the writer hosts of a fresh check answer.
  void adoptWriterHostsOfCheck(const VTModelSessionSettings& check);
  virtual void flushAnalyticsEventsWithCompletionBlock(std::function<void(bool)> completionBlock);
  virtual bool canSendSession() const;
  virtual void saveSession();
  // Archives the session and runs `written` once the archive is on disk (or could not be written).
  virtual void saveSessionWithCompletionBlock(std::function<void()> written);
  virtual void removeSessionCache();

  // A copy: copied settings and strings, a new list of the same segments, same state, dates and flag.
  std::shared_ptr<VTSession> copy() const;
  // Keyed archive form: the fields under their keys, and "$class". initWithCoder answers null for an
  // archive of another shape. With `deferEvents`, event lists are VTArchivedEvents objects that the
  // archive's text writes one event at a time.
  void encodeWithCoder(phone::Dictionary& coder, bool deferEvents = false) const;
  phone::Value archivedValue(bool deferEvents = false) const;
  static std::shared_ptr<VTSession> initWithCoder(const phone::Value& coder);
  std::string description() const override;

  // Fields. Every access is safe from any thread.
  bool sendingOffline() const;
  void setSendingOffline(bool value);
  bool isManipulatingSegments() const;
  void setIsManipulatingSegments(bool value);
  bool hasPrivacyFlagBeenRaised() const;
  void setHasPrivacyFlagBeenRaised(bool value);
  VTSessionState state() const;
  void setState(VTSessionState value);
  std::shared_ptr<VTModelSessionSettings> sessionSettings() const;
  void setSessionSettings(std::shared_ptr<VTModelSessionSettings> value);
  std::optional<std::string> key() const;
  void setKey(std::optional<std::string> value);
  std::vector<VTRecordingSegmentRef> recordingSegments() const;
  void setRecordingSegments(std::vector<VTRecordingSegmentRef> value);
  VTRecordingSegmentRef activeRecordingSegment() const;
  void setActiveRecordingSegment(VTRecordingSegmentRef value);
  std::optional<std::string> userIdentifier() const;
  // Also passes the identifier to the active segment.
  virtual void setUserIdentifier(std::optional<std::string> value);
  std::optional<std::string> webUserAgent() const;
  virtual void setWebUserAgent(std::optional<std::string> value);
  std::optional<phone::Date> startDate() const;
  void setStartDate(std::optional<phone::Date> value);
  std::optional<phone::Date> endDate() const;
  void setEndDate(std::optional<phone::Date> value);
  std::int64_t sessionDuration() const;
  void setSessionDuration(std::int64_t value);
  std::shared_ptr<VTSnapshot> lastRenderedSnapshot() const;
  void setLastRenderedSnapshot(std::shared_ptr<VTSnapshot> value);
  VTModelEventRef crashReport() const;
  void setCrashReport(VTModelEventRef value);
  std::function<void(bool)> sendOfflineCompletionBlock() const;
  void setSendOfflineCompletionBlock(std::function<void(bool)> value);

 private:
  mutable std::recursive_mutex mutex_;
  bool sendingOffline_ = false;
  bool isManipulatingSegments_ = false;
  bool hasPrivacyFlagBeenRaised_ = false;
  VTSessionState state_ = VTSessionState::Created;
  std::shared_ptr<VTModelSessionSettings> sessionSettings_;
  std::optional<std::string> key_;
  std::vector<VTRecordingSegmentRef> recordingSegments_;
  VTRecordingSegmentRef activeRecordingSegment_;
  std::optional<std::string> userIdentifier_;
  std::optional<std::string> webUserAgent_;
  std::optional<phone::Date> startDate_;
  std::optional<phone::Date> endDate_;
  std::int64_t sessionDuration_ = 0;
  std::shared_ptr<VTSnapshot> lastRenderedSnapshot_;
  VTModelEventRef crashReport_;
  std::function<void(bool)> sendOfflineCompletionBlock_;
};

using VTSessionRef = std::shared_ptr<VTSession>;

}  // namespace vistrel
