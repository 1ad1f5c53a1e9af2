// A process without any of the host's analytics libraries: every integration stays inert and there is
// no Segment middleware.

#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"
#include "src/integrations/VTAmplitudeIntegration.h"
#include "src/integrations/VTFirebaseAnalyticsIntegration.h"
#include "src/integrations/VTFirebaseCrashlyticsIntegration.h"
#include "src/integrations/VTHeapIntegration.h"
#include "src/integrations/VTIntegrationsHandler.h"
#include "src/integrations/VTMixpanelIntegration.h"
#include "vistrel/Vistrel.h"

using namespace vistrel;

namespace {

int calls = 0;

// Has the crash reporter's name but not its method, and a method of the right name with another signature.
class FakeCrashlytics : public phone::Object {
  VT_RUNTIME_CLASS_NAMED(FakeCrashlytics, phone::Object, "FIRCrashlytics")
 public:
  static void registerMethods(phone::Class& cls) {
    cls.addMethod<&FakeCrashlytics::setCustomValue>("setCustomValue:forKey:");
  }
  void setCustomValue(const std::string&, const std::string&) { ++calls; }
};

TEST(AbsentToolsTest, IntegrationsStayInertAndNoMiddlewareIsMade) {
  EXPECT_EQ(phone::NSClassFromString("SEGBlockMiddleware"), nullptr);
  auto plain = std::make_shared<phone::Object>();
  auto rootClass = phone::rootClass()->shared_from_this();
  std::vector<VTIntegrationRef> tools = {
      VTFirebaseCrashlyticsIntegration::initIntegrationWith(std::make_shared<FakeCrashlytics>()),
      VTFirebaseAnalyticsIntegration::initIntegrationWith(rootClass),
      VTMixpanelIntegration::initIntegrationWith(plain),
      VTAmplitudeIntegration::initIntegrationWith(plain),
      VTHeapIntegration::initIntegrationWith(rootClass),
  };
  for (const auto& t : tools) EXPECT_FALSE(t->isValid()) << t->name();
  VTIntegrationsHandler::sharedInstance().enableIntegrations(tools);
  VTIntegrationsHandler::sharedInstance().handleSnapshot();
  VTIntegrationsHandler::sharedInstance().disableAllIntegrations();
  EXPECT_EQ(calls, 0);

  EXPECT_EQ(Vistrel::segmentSourceMiddlewareWithOptions(~0ull, 0), nullptr);
}

}  // namespace
