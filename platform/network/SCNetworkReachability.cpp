/*
 * Answers reachability queries from three sources in turn: a forced value (the override, then the
 * environment), a check for loopback targets, and the default routes in the kernel's IPv4 and IPv6
 * tables. Nothing is sent over the network, so a positive answer says that a way out exists, not
 * that the target responds. The override and the table paths are process-wide and share one mutex,
 * held just long enough to copy or set them.
 */
#include "platform/network/SCNetworkReachability.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace phone {

namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteReject = 0x200;

std::mutex gMutex;
std::optional<std::uint32_t> gOverride;
std::string gIpv4Routes = "/proc/net/route";
std::string gIpv6Routes = "/proc/net/ipv6_route";

bool isCellularInterface(const std::string& name) {
  for (const char* prefix : {"rmnet", "wwan", "ccmni"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Base 0 lets the number be decimal, hexadecimal or octal: "0x40002" gives bits 1 and 18,
// Reachable with IsWWAN. Unset, empty or partly numeric text such as "2x" forces nothing, and the
// words must match in lower case.
std::optional<std::uint32_t> environmentFlags() {
  const char* v = std::getenv("VT_NETWORK_REACHABILITY");
  if (!v || !*v) return std::nullopt;
  std::string s = v;
  if (s == "wifi") return kSCNetworkReachabilityFlagsReachable;
  if (s == "cellular") return kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN;
  if (s == "none") return 0u;
  char* end = nullptr;
  unsigned long n = std::strtoul(s.c_str(), &end, 0);
  if (end && *end == '\0') return static_cast<std::uint32_t>(n);
  return std::nullopt;
}

// An override of 0 still wins, because the test is whether a value is present, not whether it is
// nonzero.
std::optional<std::uint32_t> forcedFlags() {
  {
    std::lock_guard lock(gMutex);
    if (gOverride) return gOverride;
  }
  return environmentFlags();
}

struct DefaultRoute {
  bool found = false;
  bool readable = false;
  std::string interface;
  unsigned long metric = ~0ul;
};

// Lowest-metric usable default route of both tables.
DefaultRoute defaultRoute() {
  std::string v4, v6;
  {
    std::lock_guard lock(gMutex);
    v4 = gIpv4Routes;
    v6 = gIpv6Routes;
  }
  DefaultRoute best;
  // Loopback, down and reject routes give no way out. The strict comparison keeps the first of
  // equal metrics, so IPv4, read first, wins a tie with IPv6.
  auto consider = [&](const std::string& iface, unsigned flags, unsigned long metric) {
    if (iface == "lo" || !(flags & kRouteUp) || (flags & kRouteReject)) return;
    if (!best.found || metric < best.metric) best = {true, true, iface, metric};
  };
  std::ifstream in4(v4);
  if (in4) {
    best.readable = true;
    std::string line;
    std::getline(in4, line);  // column titles
    while (std::getline(in4, line)) {
      std::istringstream f(line);
      std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
      if (!(f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
      // A default route has both a zero destination and a zero mask; a zero destination alone
      // could be a narrower route.
      if (dest != "00000000" || mask != "00000000") continue;
      consider(iface, static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16)),
               std::strtoul(metric.c_str(), nullptr, 10));
    }
  }
  std::ifstream in6(v6);
  if (in6) {
    best.readable = true;
    std::string line;
    while (std::getline(in6, line)) {
      std::istringstream f(line);
      std::string dest, destLen, src, srcLen, next, metric, refcnt, use, flags, iface;
      if (!(f >> dest >> destLen >> src >> srcLen >> next >> metric >> refcnt >> use >> flags >> iface))
        continue;
      if (dest != std::string(32, '0') || destLen != "00") continue;
      // This table prints the metric in hexadecimal, the IPv4 one in decimal: "00000400" is 1024
      // here.
      consider(iface, static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16)),
               std::strtoul(metric.c_str(), nullptr, 16));
    }
  }
  return best;
}

}  // namespace

SCNetworkReachability::SCNetworkReachability(int family, std::uint32_t ipv4, std::string hostName)
    : family_(family), ipv4_(ipv4), hostName_(std::move(hostName)) {}

std::shared_ptr<SCNetworkReachability> SCNetworkReachability::createWithAddress(const sockaddr* address) {
  if (!address) return nullptr;
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return std::make_shared<SCNetworkReachability>(AF_INET, in->sin_addr.s_addr, "");
  }
  if (address->sa_family == AF_INET6) return std::make_shared<SCNetworkReachability>(AF_INET6, 0, "");
  return nullptr;
}

std::shared_ptr<SCNetworkReachability> SCNetworkReachability::createWithName(std::string hostName) {
  return std::make_shared<SCNetworkReachability>(AF_UNSPEC, 0, std::move(hostName));
}

std::uint32_t SCNetworkReachability::flagsForDefaultRoute() {
  DefaultRoute route = defaultRoute();
  if (!route.found) return 0;
  std::uint32_t flags = kSCNetworkReachabilityFlagsReachable;
  if (isCellularInterface(route.interface)) flags |= kSCNetworkReachabilityFlagsIsWWAN;
  return flags;
}

// On false, `*flags` is left as it was. A forced value comes before the loopback check, so "none"
// makes even localhost unreachable.
bool SCNetworkReachability::getFlags(std::uint32_t* flags) const {
  if (!flags) return false;
  if (auto forced = forcedFlags()) {
    *flags = *forced;
    return true;
  }
  bool loopback = (family_ == AF_INET && (ntohl(ipv4_) >> 24) == 127) || hostName_ == "localhost";
  if (loopback) {
    *flags = kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsLocalAddress |
             kSCNetworkReachabilityFlagsIsDirect;
    return true;
  }
  DefaultRoute route = defaultRoute();
  // With neither table open the answer is unknown and the call fails; with a table but no usable
  // route it succeeds with flags 0.
  if (!route.readable) return false;
  *flags = flagsForDefaultRoute();
  return true;
}

void SCNetworkReachability::setFlagsOverride(std::optional<std::uint32_t> flags) {
  std::lock_guard lock(gMutex);
  gOverride = flags;
}

void SCNetworkReachability::setRouteTables(std::string ipv4Path, std::string ipv6Path) {
  std::lock_guard lock(gMutex);
  gIpv4Routes = std::move(ipv4Path);
  gIpv6Routes = std::move(ipv6Path);
}

// The zero address is not loopback, so the query reaches the default route unless a forced value
// answers first.
bool SCNetworkReachability::internetConnectionIsCellular() {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  std::uint32_t flags = 0;
  auto target = createWithAddress(reinterpret_cast<const sockaddr*>(&zero));
  return target && target->getFlags(&flags) && (flags & kSCNetworkReachabilityFlagsReachable) &&
         (flags & kSCNetworkReachabilityFlagsIsWWAN);
}

std::shared_ptr<SCNetworkReachability> SCNetworkReachabilityCreateWithAddress(const sockaddr* address) {
  return SCNetworkReachability::createWithAddress(address);
}

// A null name becomes an empty one, which is not localhost and so is judged by the default route.
std::shared_ptr<SCNetworkReachability> SCNetworkReachabilityCreateWithName(const char* hostName) {
  return SCNetworkReachability::createWithName(hostName ? hostName : "");
}

bool SCNetworkReachabilityGetFlags(const std::shared_ptr<SCNetworkReachability>& target,
                                   std::uint32_t* flags) {
  return target && target->getFlags(flags);
}

}  // namespace phone
