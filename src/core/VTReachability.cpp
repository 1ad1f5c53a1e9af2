/*
 * Maps the platform's reachability flags to one of three network statuses. A factory ties an
 * object to one address target; each status query then reads that target's flags again and hands
 * them to a static mapping that keeps no state.
 */
#include "src/core/VTReachability.h"

#include <netinet/in.h>

#include "platform/network/SCNetworkReachability.h"

namespace vistrel {

std::shared_ptr<VTReachability> VTReachability::reachabilityWithAddress(const void* socketAddress) {
  auto ref = phone::SCNetworkReachabilityCreateWithAddress(static_cast<const sockaddr*>(socketAddress));
  if (!ref) return nullptr;
  auto r = std::make_shared<VTReachability>();
  r->reachabilityRef_ = std::move(ref);
  return r;
}

std::shared_ptr<VTReachability> VTReachability::reachabilityForInternetConnection() {
  sockaddr_in zero{};  // 16 bytes, AF_INET, all else zero
  zero.sin_family = AF_INET;
  return reachabilityWithAddress(&zero);
}

VTNetworkStatus VTReachability::statusForFlags(std::uint32_t flags, bool alwaysReturnLocalWiFiStatus) {
  if (alwaysReturnLocalWiFiStatus) {
    const std::uint32_t both = VTReachabilityFlagReachable | VTReachabilityFlagIsDirect;
    return (flags & both) == both ? VTReachableViaWiFi : VTNotReachable;
  }
  if (!(flags & VTReachabilityFlagReachable)) return VTNotReachable;
  // Tested before the connection-required bit, so a cellular route counts even while its
  // connection has still to be set up: 0x40006 gives VTReachableViaWWAN.
  if (flags & VTReachabilityFlagIsWWAN) return VTReachableViaWWAN;
  if (!(flags & VTReachabilityFlagConnectionRequired)) return VTReachableViaWiFi;
  // A required connection still counts when traffic or demand can bring it up without the user:
  // 0x26 gives VTReachableViaWiFi, while 0x36 gives VTNotReachable.
  if ((flags & (VTReachabilityFlagConnectionOnDemand | VTReachabilityFlagConnectionOnTraffic)) &&
      !(flags & VTReachabilityFlagInterventionRequired))
    return VTReachableViaWiFi;
  return VTNotReachable;
}

VTNetworkStatus VTReachability::currentReachabilityStatus() const {
  std::uint32_t flags = 0;
  if (!reachabilityRef_ || !phone::SCNetworkReachabilityGetFlags(reachabilityRef_, &flags))
    return VTNotReachable;
  return statusForFlags(flags, alwaysReturnLocalWiFiStatus_);
}

}  // namespace vistrel
