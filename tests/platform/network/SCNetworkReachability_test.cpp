/*
 * Checks the reachability flags against route tables that the tests write themselves, so the
 * results do not depend on the network of the machine. The fixture puts an IPv4 and an IPv6 table
 * into a per-process directory and points SCNetworkReachability at them. The tests then query an
 * all-zero IPv4 address and compare the flags with those the table should give. Table paths and
 * the flags override outlive a single query, so TearDown puts both back before it deletes the
 * files.
 */
#include "platform/network/SCNetworkReachability.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace phone {
namespace {

constexpr std::uint32_t kReachable = kSCNetworkReachabilityFlagsReachable;
constexpr std::uint32_t kWWAN = kSCNetworkReachabilityFlagsIsWWAN;

const char kV4Header[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "/routes-" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    SCNetworkReachability::setRouteTables("/proc/net/route", "/proc/net/ipv6_route");
    SCNetworkReachability::setFlagsOverride(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  // Each call truncates both files, so no rows survive from an earlier case. The temporary streams
  // close at the end of their statements, which puts the text on disk before the paths are
  // switched.
  void useRoutes(const std::string& v4Rows, const std::string& v6Rows = "") {
    std::ofstream(dir_ + "/route") << kV4Header << v4Rows;
    std::ofstream(dir_ + "/ipv6_route") << v6Rows;
    SCNetworkReachability::setRouteTables(dir_ + "/route", dir_ + "/ipv6_route");
  }
  static std::uint32_t zeroAddressFlags() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    auto target = SCNetworkReachabilityCreateWithAddress(reinterpret_cast<const sockaddr*>(&zero));
    // A starting value that no test expects, so a call that returns true without writing the flags
    // still fails.
    std::uint32_t flags = 0xdead;
    EXPECT_TRUE(SCNetworkReachabilityGetFlags(target, &flags));
    return flags;
  }
  std::string dir_;
};

TEST_F(ReachabilityTest, ZeroAddressFollowsTheDefaultRoute) {
  struct Case {
    const char* name;
    std::string v4;
    std::string v6;
    std::uint32_t flags;
  };
  // A printf format with the interface name as its only argument. The flags column 00000003 means
  // up (1) plus gateway (2).
  const std::string v6Default =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fd000000000000000000000000000001 "
      "00000400 00000002 00000000 00000003     %s\n";
  auto v6 = [&](const char* iface) {
    char buf[256];
    std::snprintf(buf, sizeof buf, v6Default.c_str(), iface);
    return std::string(buf);
  };
  // IPv4 addresses are hex in little-endian byte order: 010200C0 is 192.0.2.1. Flags 0003 is up
  // plus gateway, while 0002 lacks the up bit and must not count. In the metric case the cellular
  // row comes first, so taking the first match would wrongly add kWWAN.
  const std::vector<Case> cases = {
      {"wired default route", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "", kReachable},
      {"cellular default route", "rmnet_data0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "",
       kReachable | kWWAN},
      {"local subnet only", "wlan0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "", 0},
      {"default route that is down", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", "", 0},
      {"lowest metric wins",
       "wwan0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "wlan0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "", kReachable},
      {"ipv6 default route only", "", v6("ccmni0"), kReachable | kWWAN},
      {"unreachable ipv6 default on loopback", "",
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
       "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n",
       0},
  };
  for (const auto& c : cases) {
    useRoutes(c.v4, c.v6);
    EXPECT_EQ(zeroAddressFlags(), c.flags) << c.name;
  }
  useRoutes("rmnet0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  EXPECT_TRUE(SCNetworkReachability::internetConnectionIsCellular());
}

TEST_F(ReachabilityTest, OverrideWinsAndLoopbackIsLocal) {
  useRoutes("");
  EXPECT_EQ(zeroAddressFlags(), 0u);
  SCNetworkReachability::setFlagsOverride(kReachable | kWWAN);
  EXPECT_EQ(zeroAddressFlags(), kReachable | kWWAN);
  // The override must go first, or it would answer for the loopback address too.
  SCNetworkReachability::setFlagsOverride(std::nullopt);

  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::uint32_t flags = 0;
  ASSERT_TRUE(SCNetworkReachabilityGetFlags(
      SCNetworkReachabilityCreateWithAddress(reinterpret_cast<const sockaddr*>(&loopback)), &flags));
  EXPECT_TRUE(flags & kReachable);
  EXPECT_TRUE(flags & kSCNetworkReachabilityFlagsIsLocalAddress);

  // Tables that cannot be opened make the query fail, unlike the empty tables above, which succeed
  // with flags 0.
  SCNetworkReachability::setRouteTables(dir_ + "/missing", dir_ + "/missing6");
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  EXPECT_FALSE(SCNetworkReachabilityGetFlags(
      SCNetworkReachabilityCreateWithAddress(reinterpret_cast<const sockaddr*>(&zero)), &flags));
  sockaddr unknown{};
  unknown.sa_family = AF_UNIX;
  EXPECT_EQ(SCNetworkReachabilityCreateWithAddress(&unknown), nullptr);
}

}  // namespace
}  // namespace phone
