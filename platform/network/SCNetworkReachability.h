#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/RuntimeClass.h"

namespace phone {

enum SCNetworkReachabilityFlags : std::uint32_t {
  kSCNetworkReachabilityFlagsTransientConnection = 1u << 0,
  kSCNetworkReachabilityFlagsReachable = 1u << 1,
  kSCNetworkReachabilityFlagsConnectionRequired = 1u << 2,
  kSCNetworkReachabilityFlagsConnectionOnTraffic = 1u << 3,
  kSCNetworkReachabilityFlagsInterventionRequired = 1u << 4,
  kSCNetworkReachabilityFlagsConnectionOnDemand = 1u << 5,
  kSCNetworkReachabilityFlagsIsLocalAddress = 1u << 16,
  kSCNetworkReachabilityFlagsIsDirect = 1u << 17,
  kSCNetworkReachabilityFlagsIsWWAN = 1u << 18,
};

// Whether a target can be reached with the machine's current routes, read afresh at every query.
// The zero address asks "is there a way out at all": a default route gives Reachable, and a default route
// over a cellular interface (names starting "rmnet", "wwan" or "ccmni") adds IsWWAN.
//
// The answer can be forced: by the environment variable VT_NETWORK_REACHABILITY ("wifi", "cellular",
// "none", or a number of flag bits), or by setFlagsOverride (tests), which wins over the environment.
class SCNetworkReachability : public Object {
  VT_RUNTIME_CLASS(SCNetworkReachability, Object)
 public:
  // Null for an address of an unknown family.
  static std::shared_ptr<SCNetworkReachability> createWithAddress(const sockaddr* address);
  static std::shared_ptr<SCNetworkReachability> createWithName(std::string hostName);

  // False when the flags cannot be read (no route table).
  bool getFlags(std::uint32_t* flags) const;

  // Tests: fixed flags for every target (nullopt: back to the routes).
  static void setFlagsOverride(std::optional<std::uint32_t> flags);
  // Tests: read these files instead of /proc/net/route and /proc/net/ipv6_route.
  static void setRouteTables(std::string ipv4Path, std::string ipv6Path);
  // Whether the default way out is cellular now (for sessions that may not use cellular data).
  static bool internetConnectionIsCellular();
  // The flags a route table gives for the way out: 0, or Reachable with IsWWAN for a cellular interface.
  static std::uint32_t flagsForDefaultRoute();

  SCNetworkReachability(int family, std::uint32_t ipv4, std::string hostName);

 private:
  int family_;
  std::uint32_t ipv4_;  // network byte order
  std::string hostName_;
};

// The platform's functions over the same object.
std::shared_ptr<SCNetworkReachability> SCNetworkReachabilityCreateWithAddress(const sockaddr* address);
std::shared_ptr<SCNetworkReachability> SCNetworkReachabilityCreateWithName(const char* hostName);
bool SCNetworkReachabilityGetFlags(const std::shared_ptr<SCNetworkReachability>& target,
                                   std::uint32_t* flags);

}  // namespace phone
