#pragma once

#include <functional>
#include <memory>

namespace vistrel {

class VTSession;

// The session whose scale and frames the trackers use: the controller's active one, or the provider's
// (tests hosting a session without a controller recording).
class VTTrackingSession {
 public:
  static std::shared_ptr<VTSession> active();
  // Null restores the controller's session.
  static void setProvider(std::function<std::shared_ptr<VTSession>()> provider);
  // A provider is set: the trackers' session may not be the recording state's.
  static bool hasProvider();
  // The active session's video scale ratio; 0 without one.
  static double videoScaleRatio();
};

}  // namespace vistrel
