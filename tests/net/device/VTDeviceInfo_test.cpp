/*
 * Checks how device facts become a user agent string and how network flags become a connection
 * status. The formatting and flag tests call static functions with fixed input, so they need no
 * device or network. The last test instead overrides the platform flags for the whole process,
 * then asks a reachability object and the shared helper, which must both follow the change without
 * being rebuilt.
 */
#include <gtest/gtest.h>

#include "platform/network/SCNetworkReachability.h"
#include "src/core/VTHelper.h"
#include "src/core/VTReachability.h"
#include "src/net/VTDeviceInfo.h"
#include "src/net/VTUserAgent.h"

using namespace vistrel;

TEST(VTUserAgent, ExactFormat) {
  EXPECT_EQ(
      VTUserAgent::formatUserAgent("1.7.10", "iPhone", "iOS", "17.4.1", "My Great App", "2.3", "451",
                                   "com.example.great"),
      "Vistrel/1.7.10 (iPhone; iOS 17.4.1; iPhone OS 17_4_1) My_Great_App/2.3 (451; com.example.great)");
  // Whitespace in the app name turns into one underscore per character and runs are not merged, so
  // two spaces give c__d.
  EXPECT_EQ(VTUserAgent::formatUserAgent("1", "p", "o", "1", "a\tb\nc  d", "v", "b", "id"),
            "Vistrel/1 (p; o 1; p OS 1) a_b_c__d/v (b; id)");
  std::string agent = VTUserAgent::customUserAgent();
  EXPECT_EQ(agent.rfind("Vistrel/1.7.10 (", 0), 0u);
  EXPECT_EQ(VTUserAgent::customUserAgent(), agent);  // built once
}

TEST(VTReachability, StatusFromFlags) {
  constexpr std::uint32_t R = VTReachabilityFlagReachable, REQ = VTReachabilityFlagConnectionRequired,
                          TRAFFIC = VTReachabilityFlagConnectionOnTraffic,
                          DEMAND = VTReachabilityFlagConnectionOnDemand,
                          INTERVENTION = VTReachabilityFlagInterventionRequired,
                          WWAN = VTReachabilityFlagIsWWAN, DIRECT = VTReachabilityFlagIsDirect;
  // REQ alone blocks a connection, but TRAFFIC or DEMAND lifts that unless INTERVENTION is also
  // set. WWAN wins over these once R is set, and counts for nothing without it.
  struct Row {
    std::uint32_t flags;
    VTNetworkStatus status;
  } rows[] = {
      {0, VTNotReachable},
      {WWAN, VTNotReachable},
      {R, VTReachableViaWiFi},
      {R | REQ, VTNotReachable},
      {R | REQ | TRAFFIC, VTReachableViaWiFi},
      {R | REQ | TRAFFIC | INTERVENTION, VTNotReachable},
      {R | REQ | DEMAND, VTReachableViaWiFi},
      {R | WWAN, VTReachableViaWWAN},
      {R | WWAN | REQ | INTERVENTION, VTReachableViaWWAN},
  };
  for (const auto& r : rows)
    EXPECT_EQ(VTReachability::statusForFlags(r.flags), r.status) << std::hex << r.flags;
  // With the second argument true, R alone is not enough and DIRECT must be set too.
  EXPECT_EQ(VTReachability::statusForFlags(R | DIRECT, true), VTReachableViaWiFi);
  EXPECT_EQ(VTReachability::statusForFlags(R, true), VTNotReachable);
}

TEST(VTDeviceInfo, MachineNameFromTheKernel) {
  EXPECT_FALSE(VTDeviceInfo::deviceType().empty());
  EXPECT_FALSE(VTDeviceInfo::deviceOsVersion().empty());
}

TEST(VTReachability, ReadsThePlatformFlagsAtEveryQuestion) {
  auto r = VTReachability::reachabilityForInternetConnection();
  ASSERT_TRUE(r);
  phone::SCNetworkReachability::setFlagsOverride(VTReachabilityFlagReachable | VTReachabilityFlagIsWWAN);
  EXPECT_EQ(r->currentReachabilityStatus(), VTReachableViaWWAN);
  EXPECT_TRUE(VTHelper::sharedInstance().availableInternetConnectionIsCellular());
  phone::SCNetworkReachability::setFlagsOverride(VTReachabilityFlagReachable);
  EXPECT_EQ(r->currentReachabilityStatus(), VTReachableViaWiFi);
  EXPECT_TRUE(VTHelper::sharedInstance().availableInternetConnectionIsWIFI());
  phone::SCNetworkReachability::setFlagsOverride(0u);
  EXPECT_EQ(r->currentReachabilityStatus(), VTNotReachable);
  EXPECT_FALSE(VTHelper::sharedInstance().isInternetConnectionAvailable());
  // Clears the override, which is static and would otherwise leak into later tests.
  phone::SCNetworkReachability::setFlagsOverride(std::nullopt);
}
