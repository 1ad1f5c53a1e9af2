#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "src/net/VTApiPayload.h"

namespace vistrel {

// What the recording server decided for one session: built from the check reply, completed by each
// segment's recording init reply, adjusted by the host's override video settings.
class VTModelSessionSettings : public phone::Object {
 public:
  // A record with a fresh session ID and every other field zero, false or absent.
  VTModelSessionSettings();

  // From the check reply. Non-dictionaries give a record with only the session ID and endpoint type.
  static std::shared_ptr<VTModelSessionSettings> initWithCheckDictionary(const phone::Value& dictionary);
  // The local defaults used before any check: frame rate 1, bit rate 80000, max duration 15000, height 480.
  static std::shared_ptr<VTModelSessionSettings> initWithDefaultSettings();

  std::string className() const override { return "VTModelSessionSettings"; }

  // Reads "ok", "rid" and "sid" of a recording init reply; all three are assigned.
  void updateWithRecordingInitDict(const phone::Value& dictionary);
  // "targetHeight", "framerate", "bitrate" by integer value; a null Value leaves the overrides unchanged.
  void setOverrideVideoSettingsDict(const phone::Value& dictionary);
  // Clears sid, and vid as well when resetUser is true.
  void resetSession(bool resetUser);
  // A copy without rid.
  std::shared_ptr<VTModelSessionSettings> initialSettingsCopy() const;
  void addSid(std::optional<std::string> sid);
  void addRid(std::optional<std::string> rid);
  void clearRid();
  void generateNewSessionID();

  // "https://" + host + path; absent when the host is absent or empty.
  std::optional<std::string> recordingWriteApiUrl() const;
  std::optional<std::string> analyticsWriteApiUrl() const;
  std::optional<std::string> analyticsEventsApiUrl() const;

  // Effective values.
  double framerate() const;     // the override when > 0, else the stored frame rate
  double targetHeight() const;  // the stored height when > 0, else 480
  double bitrate() const;
  double maxSegmentDuration() const;
  bool shouldRecordVideo() const;          // recordingOk and a recording writer host
  bool shouldSendAnalyticsEvents() const;  // analyticsOk and an analytics writer host
  bool isValidForSending() const;          // rid and sid present
  // The identifiers and URLs the API client sends to, as they are now.
  VTApiSessionTarget apiTarget() const;

  // Plain fields; the setters store raw values. Every access is safe from any thread.
  bool ok() const;
  void setOk(bool value);
  bool useMobileData() const;
  void setUseMobileData(bool value);
  bool recordNetwork() const;
  void setRecordNetwork(bool value);
  bool analyticsOk() const;
  void setAnalyticsOk(bool value);
  bool recordingOk() const;
  void setRecordingOk(bool value);
  std::int32_t apiEndpointType() const;
  void setApiEndpointType(std::int32_t value);
  std::string sessionID() const;
  void setSessionID(std::string value);
  std::optional<std::string> vid() const;
  void setVid(std::optional<std::string> value);
  std::optional<std::string> storeGroup() const;
  void setStoreGroup(std::optional<std::string> value);
  std::optional<std::string> analyticsWriterHost() const;
  void setAnalyticsWriterHost(std::optional<std::string> value);
  std::optional<std::string> recordingWriterHost() const;
  void setRecordingWriterHost(std::optional<std::string> value);
  std::optional<std::string> rid() const;
  void setRid(std::optional<std::string> value);
  std::optional<std::string> sid() const;
  void setSid(std::optional<std::string> value);
  void setFramerate(double value);
  void setBitrate(double value);
  void setMaxSegmentDuration(double value);
  void setTargetHeight(double value);
  double overrideTargetHeight() const;
  void setOverrideTargetHeight(double value);
  double overrideFramerate() const;
  void setOverrideFramerate(double value);
  double overrideBitrate() const;
  void setOverrideBitrate(double value);

  // The API key of the session the record belongs to: requests about that session carry it, whatever key
  // the host has set since. Copied, never archived (the session archives its key) nor described.
  std::optional<std::string> apiKey() const;
  void setApiKey(std::optional<std::string> value);

  // The seventeen archived values through the effective accessors, and the API key; overrides are not
  // copied.
  std::shared_ptr<VTModelSessionSettings> copy() const;

  // Keyed archive form: the fields under their keys, and "$class". initWithCoder answers null for an
  // archive of another shape.
  void encodeWithCoder(phone::Dictionary& coder) const;
  phone::Value archivedValue() const;
  static std::shared_ptr<VTModelSessionSettings> initWithCoder(const phone::Value& coder);
  std::string description() const override;

 private:
  mutable std::mutex mutex_;
  bool ok_ = false;
  bool useMobileData_ = false;
  bool recordNetwork_ = false;
  bool analyticsOk_ = false;
  bool recordingOk_ = false;
  std::int32_t apiEndpointType_ = 0;
  std::string sessionID_;
  std::optional<std::string> vid_;
  std::optional<std::string> storeGroup_;
  std::optional<std::string> analyticsWriterHost_;
  std::optional<std::string> recordingWriterHost_;
  std::optional<std::string> rid_;
  std::optional<std::string> sid_;
  std::optional<std::string> apiKey_;
  double framerate_ = 0;
  double bitrate_ = 0;
  double maxSegmentDuration_ = 0;
  double targetHeight_ = 0;
  double overrideTargetHeight_ = 0;
  double overrideFramerate_ = 0;
  double overrideBitrate_ = 0;
};

using VTModelSessionSettingsRef = std::shared_ptr<VTModelSessionSettings>;

}  // namespace vistrel
