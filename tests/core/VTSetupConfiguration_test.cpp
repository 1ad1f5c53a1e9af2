/*
 * Checks the configuration object a host fills in before setup: its printed description, how it
 * treats a key of the wrong type, and the exported option strings. Framework information is
 * different, as it is set through a static call and read through any instance. It may come as a
 * dictionary or as an object with properties, and the tests that set it clear it again for those
 * that follow.
 */
#include "vistrel/VTSetupConfiguration.h"

#include <gtest/gtest.h>

#include "platform/runtime/Class.h"
#include "vistrel/VTSetupOptions.h"
#include "vistrel/VistrelVersion.h"

using namespace vistrel;
using phone::Array;
using phone::Dictionary;
using phone::Value;

TEST(VTSetupConfiguration, DescriptionOfFreshAndFilledConfiguration) {
  VTSetupConfiguration c = VTSetupConfiguration::initWithKey("secret-key");
  // The whole text is compared, which fixes the defaults, the order of the fields and the "(null)"
  // form for unset ones.
  EXPECT_EQ(c.description(),
            "VTSetupConfiguration\n   framerate 0\n   adaptive framerate YES\n   eventTrackingModes (null)\n"
            "   renderingMode (null)\n   renderingModeOption (null)\n   resetSession NO\n   "
            "resetSessionAndUser NO\n"
            "   requestHeaderFilters (null)\n   urlPatternFilters (null)\n   URLQueryParamFilters (null)");
  c.framerate = 12;
  c.enableAdaptiveFramerate = false;
  c.resetSessionAndUser = true;
  c.eventTrackingModes = std::vector<std::string>{"event-tracking-mode-full"};
  c.renderingMode = "no-rendering";
  const std::string d = c.description();
  // The newline in the search text ends the number, so 120 would not pass for 12.
  EXPECT_NE(d.find("framerate 12\n"), std::string::npos);
  EXPECT_NE(d.find("adaptive framerate NO"), std::string::npos);
  EXPECT_NE(d.find("resetSessionAndUser YES"), std::string::npos);
  EXPECT_NE(d.find("renderingMode no-rendering\n"), std::string::npos);
  EXPECT_NE(d.find("event-tracking-mode-full"), std::string::npos);
  EXPECT_EQ(d.find("secret-key"), std::string::npos);
}

TEST(VTSetupConfiguration, KeyOfWrongTypeIsNoKey) {
  // A key that is not a string is treated as missing instead of being converted to "5".
  EXPECT_EQ(VTSetupConfiguration::initWithKey(5).apiKey, std::nullopt);
  EXPECT_EQ(VTSetupConfiguration::initWithKey(Value()).apiKey, std::nullopt);
}

TEST(VTSetupConfiguration, FrameworkInformationIsProcessWideAndStringsOnly) {
  VTSetupConfiguration a, b;
  // Set once and read through both a and b. The number 3 is refused as a framework name, but the
  // two strings beside it are still taken.
  VTSetupConfiguration::setInternalProps(Value(Dictionary{
      {"sdkFramework", 3}, {"sdkFrameworkVersion", "3.22"}, {"sdkFrameworkPluginVersion", "1.0"}}));
  EXPECT_EQ(a.sdkFramework(), std::nullopt);
  EXPECT_EQ(b.sdkFrameworkVersion(), "3.22");
  EXPECT_EQ(a.sdkFrameworkPluginVersion(), "1.0");
  // A value of the wrong type does not leave the earlier information in place: the version set
  // above is gone.
  VTSetupConfiguration::setInternalProps(Value(Array{"x"}));
  EXPECT_EQ(b.sdkFrameworkVersion(), std::nullopt);
  VTSetupConfiguration::setInternalProps(Value());
}

TEST(VTSetupConfiguration, ExportedConstants) {
  // These are C strings, so EXPECT_STREQ compares their characters, where EXPECT_EQ would compare
  // addresses.
  EXPECT_STREQ(VISTREL_VERSION, "1.7.10");
  EXPECT_STREQ(VISTREL_BUILD_ID, "3670");
  EXPECT_STREQ(VTSetupOptionEnableCrashyticsKey, "enable-crashlytics");
  EXPECT_STREQ(VTSetupOptionRenderingModeOptionsKey, "wireframe-rendering-mode-options");
  EXPECT_STREQ(VTSetupOptionStartNewSessionAndResetUserKey, "start-new-session-and-reset-user");
  EXPECT_STREQ(VTSetupOptionURLQueryParamFiltersKey, "url-query-param-filters");
}

TEST(VTSetupConfiguration, FrameworkInformationThroughAnAccessor) {
  // Defines a runtime class whose properties are computed by accessors, to show that the
  // information can be read from an object as well as from a dictionary.
  phone::Class* cls = phone::Class::define("VTTestFrameworkInfo", phone::NSClassFromString("NSObject"));
  cls->addProperty("sdkFramework", [](const phone::Object&) { return Value("via-accessor"); });
  cls->addProperty("sdkFrameworkVersion", [](const phone::Object&) { return Value(7); });
  auto info = std::make_shared<phone::Object>();
  // Ties the plain object to the class, which is where the accessors are registered.
  info->isa = cls;
  VTSetupConfiguration::setInternalProps(Value(phone::ObjectRef(info)));
  VTSetupConfiguration c;
  EXPECT_EQ(c.sdkFramework(), "via-accessor");
  // The accessor returns a number, so the strings-only rule applies here too. The plugin version
  // has no accessor at all and simply reads as missing.
  EXPECT_EQ(c.sdkFrameworkVersion(), std::nullopt);
  EXPECT_EQ(c.sdkFrameworkPluginVersion(), std::nullopt);
  VTSetupConfiguration::setInternalProps(Value());
}
