#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vistrel {

// What the API client needs of a session's server settings, copied out when a request is made.
struct VTApiSessionTarget {
  std::optional<std::string> vid, sid, rid, storeGroup;
  std::optional<std::string> recordingWriterHost;
  std::optional<std::string> recordingWriteApiUrl;   // writer host + "/write"
  std::optional<std::string> analyticsEventsApiUrl;  // analytics writer host + "/rec/events/ios"
  std::int32_t apiEndpointType = 0;
  bool validForSending = false;  // rid and sid present
  // The key of the session the request is about; the host's current key when absent.
  std::optional<std::string> apiKey;
};

// A finished segment as it is uploaded: its target, its video file and its three documents.
struct VTSegmentUpload {
  std::string segmentID;
  VTApiSessionTarget target;
  std::string videoRecordingPath;
  double videoDuration = 0;  // milliseconds
  phone::Dictionary eventData, sessionData, recordData;
};

}  // namespace vistrel
