/*
 * Maps reachability flag bits to one of three statuses: not reachable, WWAN or WiFi.
 */
#include "src/net/VTReachability.h"

namespace vistrel {

std::shared_ptr<VTReachability> VTReachability::reachabilityForInternetConnection() {
  return std::make_shared<VTReachability>();
}

VTNetworkStatus VTReachability::statusForFlags(std::uint32_t flags, bool alwaysReturnLocalWiFiStatus) {
  if (alwaysReturnLocalWiFiStatus) {
    // In this mode Reachable without IsDirect counts as not reachable, and WWAN is not reported.
    const std::uint32_t both = VTReachabilityFlagReachable | VTReachabilityFlagIsDirect;
    return (flags & both) == both ? VTReachableViaWiFi : VTNotReachable;
  }
  if (!(flags & VTReachabilityFlagReachable)) return VTNotReachable;
  // Tested before the connection flags: a reachable WWAN path reports WWAN even with
  // ConnectionRequired set.
  if (flags & VTReachabilityFlagIsWWAN) return VTReachableViaWWAN;
  if (!(flags & VTReachabilityFlagConnectionRequired)) return VTReachableViaWiFi;
  // A connection still to be made counts as WiFi when it comes up on demand or on traffic without
  // intervention.
  if ((flags & (VTReachabilityFlagConnectionOnDemand | VTReachabilityFlagConnectionOnTraffic)) &&
      !(flags & VTReachabilityFlagInterventionRequired))
    return VTReachableViaWiFi;
  return VTNotReachable;
}

VTNetworkStatus VTReachability::currentReachabilityStatus() const {
  // PLATFORM: flags come from the network room's reachability once it lands.
  return statusForFlags(VTReachabilityFlagReachable | VTReachabilityFlagIsDirect,
                        alwaysReturnLocalWiFiStatus_);
}

}  // namespace vistrel
