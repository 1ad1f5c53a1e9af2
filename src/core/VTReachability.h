#pragma once

#include <cstdint>
#include <memory>

namespace phone {
class SCNetworkReachability;
}

namespace vistrel {

// Network status: 0 not reachable, 1 local network (Wi-Fi), 2 cellular.
enum VTNetworkStatus : std::int32_t { VTNotReachable = 0, VTReachableViaWiFi = 1, VTReachableViaWWAN = 2 };

// Reachability flag bits.
enum VTReachabilityFlags : std::uint32_t {
  VTReachabilityFlagReachable = 0x2,
  VTReachabilityFlagConnectionRequired = 0x4,
  VTReachabilityFlagConnectionOnTraffic = 0x8,
  VTReachabilityFlagInterventionRequired = 0x10,
  VTReachabilityFlagConnectionOnDemand = 0x20,
  VTReachabilityFlagIsDirect = 0x20000,
  VTReachabilityFlagIsWWAN = 0x40000,
};

// Answers whether the internet can be reached, reading the flags afresh on every question.
class VTReachability {
 public:
  // For the zero IPv4 address: "is there a route to the internet at all".
  static std::shared_ptr<VTReachability> reachabilityForInternetConnection();
  // Null when the platform cannot make a target for the address.
  static std::shared_ptr<VTReachability> reachabilityWithAddress(const void* socketAddress);

  // Not reachable when the flags cannot be read.
  VTNetworkStatus currentReachabilityStatus() const;
  // The status the given flags stand for.
  static VTNetworkStatus statusForFlags(std::uint32_t flags, bool alwaysReturnLocalWiFiStatus = false);

  bool alwaysReturnLocalWiFiStatus() const { return alwaysReturnLocalWiFiStatus_; }

 private:
  bool alwaysReturnLocalWiFiStatus_ = false;
  std::shared_ptr<phone::SCNetworkReachability> reachabilityRef_;
};

}  // namespace vistrel
