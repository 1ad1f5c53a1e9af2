#include "src/integrations/VTSegmentMiddleware.h"

#include <gtest/gtest.h>

#include "FakeTools.h"
#include "src/app/VistrelController.h"
#include "src/core/VTGlobalProperties.h"
#include "src/events/VTModelCustomEvent.h"
#include "src/events/VTModelVCEvent.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/TestWorld.h"
#include "vistrel/Vistrel.h"

using namespace vistrel;
using namespace vistrel::testing;
using phone::Dictionary;
using phone::Value;

namespace {

constexpr std::int64_t kResetType = 7;

class SegmentMiddlewareTest : public SessionTest {
 protected:
  // Runs one context through a middleware made with `options`; expects it passed on unchanged.
  void run(std::uint64_t options, const phone::ObjectRef& context) {
    auto middleware = std::dynamic_pointer_cast<SEGBlockMiddleware>(
        Vistrel::segmentSourceMiddlewareWithOptions(options, kResetType));
    ASSERT_TRUE(middleware);
    auto passed = middleware->run(context);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0], context);
  }
  static phone::ObjectRef context(phone::ObjectRef payload, std::int64_t type = 0) {
    return std::make_shared<SEGContext>(std::move(payload), type);
  }
  // What reached the session, in order: "custom NAME PROPS" or "screen CONTROLLER enter".
  std::vector<std::string> recorded() {
    std::vector<std::string> out;
    for (const auto& e : sink->recorded) {
      if (auto c = std::dynamic_pointer_cast<VTModelCustomEvent>(e))
        out.push_back("custom " + c->eventName + " " + Value(c->eventProperties()).description());
      else if (auto v = std::dynamic_pointer_cast<VTModelVCEvent>(e))
        out.push_back("screen " + v->vcClass + (v->type == VTModelVCEvent::Enter ? " enter" : " exit"));
      else
        out.push_back(e->className());
    }
    return out;
  }
};

TEST_F(SegmentMiddlewareTest, MirrorsTrackAndScreenWhenTheirBitsAreSet) {
  auto track =
      payload<SEGTrackPayload>(Dictionary{{"event", "Bought"}, {"properties", Dictionary{{"sku", "A1"}}}});
  auto screen = payload<SEGScreenPayload>(Dictionary{{"name", "Cart"}});
  run(1 | 2, context(track));
  run(1 | 2, context(screen));
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{"custom Bought " + Value(Dictionary{{"sku", "A1"}}).description(),
                                      "screen Cart enter"}));
  ASSERT_EQ(sink->analytics.size(), 2u);  // custom and navigation events go to analytics too

  // Bits not set, names that are not strings: passed on and nothing recorded.
  sink->recorded.clear();
  run(1, context(screen));
  run(2, context(track));
  run(1 | 2, context(payload<SEGTrackPayload>(Dictionary{{"event", 5}})));
  run(1 | 2, context(payload<SEGScreenPayload>(Dictionary{{"name", Dictionary{}}})));
  run(~0ull, context(std::make_shared<SEGPayload>()));  // a payload of no known kind
  EXPECT_EQ(recorded(), std::vector<std::string>{});
}

TEST_F(SegmentMiddlewareTest, MirrorsIdentifyAliasAndReset) {
  auto controller = VistrelController::sharedInstance();
  auto sessionProps = VTGlobalProperties::propertiesOfKind(VTSessionProperties);
  run(4, context(payload<SEGIdentifyPayload>(
             Dictionary{{"userId", "user-1"}, {"traits", Dictionary{{"plan", "pro"}, {"seats", 3}}}})));
  EXPECT_EQ(controller->userIdentifier(), "user-1");
  EXPECT_EQ(sessionProps->getPropertyValueForName("plan"), Value("pro"));
  EXPECT_EQ(sessionProps->getPropertyValueForName("seats"), Value(3));

  run(4 | 16, context(payload<SEGAliasPayload>(Dictionary{{"theNewId", "user-2"}})));  // bit 8 not set
  EXPECT_EQ(controller->userIdentifier(), "user-1");
  run(8, context(payload<SEGAliasPayload>(Dictionary{{"theNewId", 42}})));
  EXPECT_EQ(controller->userIdentifier(), "user-1");
  run(8, context(payload<SEGAliasPayload>(Dictionary{{"theNewId", "user-2"}})));
  EXPECT_EQ(controller->userIdentifier(), "user-2");

  // Reset only without a payload, with bit 16, and for the given event type.
  run(~0ull & ~16ull, context(nullptr, kResetType));
  run(16, context(nullptr, kResetType + 1));
  EXPECT_EQ(sessionProps->getPropertyValueForName("plan"), Value("pro"));
  run(16, context(nullptr, kResetType));  // a reset with the user clears the session properties
  EXPECT_TRUE(sessionProps->getPropertyValueForName("plan").isNull());
}

TEST_F(SegmentMiddlewareTest, ContextsOfAnyShapeArePassedOn) {
  vistrel::testing::allowSwallowedFailures("VTSegmentMiddleware.middlewareBlock");
  run(~0ull, nullptr);
  run(~0ull, std::make_shared<phone::Object>());  // answers neither payload nor eventType
  run(~0ull, context(payload<SEGTrackPayload>(Dictionary{{"throw", "broken payload"}})));
  EXPECT_TRUE(sink->recorded.empty());
}

}  // namespace
