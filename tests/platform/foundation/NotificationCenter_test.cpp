/*
 * Checks which observers a posted notification reaches, by name and by sender, and in what order.
 * Posting calls the observers before it returns, so each test records calls in a local variable
 * and compares right after. Most tests use their own center, so registrations do not mix.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace phone {
namespace {

TEST(NotificationCenterTest, MatchesByNameAndSender) {
  NotificationCenter center;
  auto sender = std::make_shared<Object>();
  auto other = std::make_shared<Object>();
  std::vector<std::string> got;
  center.addObserver("changed", nullptr, [&](const Notification& n) { got.push_back("any:" + n.name); });
  center.addObserver("changed", sender,
                     [&](const Notification& n) { got.push_back("sender:" + n.userInfo["k"].string()); });
  center.addObserver("", nullptr, [&](const Notification& n) { got.push_back("all:" + n.name); });
  center.post("changed", sender, Dictionary{{"k", "v"}});
  center.post("changed", other);
  center.post("else");
  // Delivery follows registration order. The first post reaches all three observers, the second
  // misses the one bound to sender, and the third reaches only the last.
  EXPECT_EQ(got, (std::vector<std::string>{"any:changed", "sender:v", "all:changed", "any:changed",
                                           "all:changed", "all:else"}));
}

TEST(NotificationCenterTest, RemovalTakesEffectEvenDuringDelivery) {
  NotificationCenter center;
  std::vector<int> got;
  // Declared ahead of the first observer, which captures it by reference; the real token is filled
  // in before anything is posted.
  NotificationCenter::Token second = 0;
  center.addObserver("n", nullptr, [&](const Notification&) {
    got.push_back(1);
    center.removeObserver(second);
  });
  second = center.addObserver("n", nullptr, [&](const Notification&) { got.push_back(2); });
  center.post("n");
  center.post("n");
  // The first observer removes the second before its turn in the same post, so 2 never appears.
  // The second post removes the same token again without effect.
  EXPECT_EQ(got, (std::vector<int>{1, 1}));
  center.removeObserver(12345);  // unknown token: nothing happens
}

TEST(NotificationCenterTest, GoneSenderMatchesNothing) {
  NotificationCenter center;
  auto sender = std::make_shared<Object>();
  int calls = 0;
  center.addObserver("n", sender, [&](const Notification&) { calls++; });
  sender.reset();
  // Null at registration means any sender, so an observer whose sender is gone must not start
  // matching everything.
  center.post("n", nullptr);
  center.post("n", std::make_shared<Object>());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
}  // namespace phone
