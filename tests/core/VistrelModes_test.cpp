/*
 * Checks how the rendering mode and the event tracking mask are decided, stored and recorded. Host
 * calls on Vistrel and server replies passed to processServerRenderingMode meet in the controller,
 * and the tests read back its effective method, the flags kept in VTSettings and the events
 * tracked by the session double. Permission to switch and the mark of a custom choice carry over
 * from one step to the next, so the order of calls within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include "src/core/VTModelEvent.h"
#include "src/events/VTModelEventTrackingModeEvent.h"
#include "src/events/VTModelRenderingModeEvent.h"
#include "tests/support/CoreTestSupport.h"
#include "vistrel/Vistrel.h"

using namespace vistrel;
using namespace vistrel::testing;
using phone::Array;
using phone::Dictionary;
using phone::Value;

class VistrelModesTest : public ControllerTest {
 protected:
  // An empty argument leaves its key out instead of storing a null. For example,
  // reply(std::nullopt, "icon_blueprint") gives options with mobileRenderingMode alone, which lets
  // the tests tell a missing permission from a refused one.
  static Value reply(std::optional<bool> canSwitch, std::optional<const char*> mode) {
    Dictionary options;
    if (canSwitch) options.set("canSwitchRenderingMode", *canSwitch);
    if (mode) options.set("mobileRenderingMode", *mode);
    return Value(Dictionary{{"options", options}});
  }
  // Flags are stored as the strings "YES" and "NO". Anything that is not a string reads as
  // "(absent)", so a flag never written differs from one set to "NO".
  std::string flag(const char* key) {
    Value v = VTGlobalProperties::propertiesOfKind(VTSettings)->getPropertyValueForName(key);
    return v.isString() ? v.string() : "(absent)";
  }
};

TEST_F(VistrelModesTest, FreshInstallationCapturesNatively) {
  EXPECT_EQ(controller->renderingMode(), std::nullopt);
  // Native is the fallback used when the method is worked out; the mode itself still reads as
  // unset.
  EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodNative);
  controller->setIsAnalyticsOnlyMode(true);
  EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodNoRendering);
  // Analytics-only is switched off before sensitive mode begins, so the next no-rendering result
  // can come only from sensitive mode.
  controller->setIsAnalyticsOnlyMode(false);
  Vistrel::beginFullscreenSensitiveMode();
  EXPECT_TRUE(Vistrel::isFullscreenSensitiveModeActive());
  EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodNoRendering);
  Vistrel::endFullscreenSensitiveMode();
}

TEST_F(VistrelModesTest, HostNeedsPermissionForWireframes) {
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeWireframe),
                              std::string(VTRenderingModeOptionBlueprintWireframe));
  // A wireframe request without permission is dropped whole: neither the mode nor the custom flag
  // changes. No-rendering, requested next, needs no permission and does set the flag.
  EXPECT_EQ(Vistrel::currentRenderingMode(), std::nullopt);
  EXPECT_EQ(flag(VTCustomRenderingModeKey), "(absent)");
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));
  EXPECT_EQ(Vistrel::currentRenderingMode(), VTRenderingModeNoRendering);
  EXPECT_EQ(Vistrel::currentRenderingModeOption(), VTRenderingModeOptionNone);
  EXPECT_EQ(flag(VTCustomRenderingModeKey), "YES");

  // The reply does two separate things. Its permission is stored, but its native mode is ignored
  // because the custom flag is already "YES". The stored permission is what lets the following
  // wireframe request succeed.
  controller->processServerRenderingMode(reply(true, "native"));
  EXPECT_EQ(flag(VTCanSwitchRenderingModeKey), "YES");
  EXPECT_EQ(Vistrel::currentRenderingMode(), VTRenderingModeNoRendering);  // host choice kept
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeWireframe),
                              std::string(VTRenderingModeOptionBlueprintWireframe));
  EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodBlueprintWireframe);
}

TEST_F(VistrelModesTest, ServerDecisionTable) {
  // Not custom: the server's mode is taken.
  controller->processServerRenderingMode(reply(false, "wireframe"));
  EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodColorWireframe);
  // Taking the server's mode writes an explicit "NO", unlike a refused host request, which leaves
  // the flag absent.
  EXPECT_EQ(flag(VTCustomRenderingModeKey), "NO");
  // A reply that says nothing about permission still has its mode applied, since the current mode
  // is not custom.
  controller->processServerRenderingMode(reply(std::nullopt, "icon_blueprint"));
  EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(),
            VTSnapshotRenderingMethodAnnotatedBlueprintWireframe);

  // Custom wireframe chosen with permission, then a reply without options: falls back to native.
  controller->processServerRenderingMode(reply(true, "native"));
  // Without an option, wireframe means the colour variant.
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeWireframe), std::nullopt);
  EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodColorWireframe);
  // A missing permission counts as "NO". The custom wireframe is then no longer allowed, and with
  // no server mode to take, the mode becomes native and the custom flag is cleared.
  controller->processServerRenderingMode(Value(Dictionary{}));
  EXPECT_EQ(flag(VTCanSwitchRenderingModeKey), "NO");
  EXPECT_EQ(Vistrel::currentRenderingMode(), VTRenderingModeNative);
  EXPECT_EQ(flag(VTCustomRenderingModeKey), "NO");

  // Custom no-rendering without permission stays.
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));
  // The comparison is false, so this is reply(false, "blueprint"): permission refused and a server
  // mode offered. The host's no-rendering outlives both.
  controller->processServerRenderingMode(reply("0" == std::string("1"), "blueprint"));
  EXPECT_EQ(Vistrel::currentRenderingMode(), VTRenderingModeNoRendering);
  EXPECT_EQ(flag(VTCustomRenderingModeKey), "YES");
}

TEST_F(VistrelModesTest, RenderingSettingsPersist) {
  controller->processServerRenderingMode(reply(true, "blueprint"));
  drain();
  // Pending work is drained before the stores are dropped from memory, so the values read below
  // have to come back from storage.
  VTGlobalProperties::unloadAllStores();
  EXPECT_EQ(controller->effectiveSnapshotRenderingMethod(), VTSnapshotRenderingMethodBlueprintWireframe);
  EXPECT_EQ(flag(VTCanSwitchRenderingModeKey), "YES");
}

TEST_F(VistrelModesTest, EventTrackingModesSetTheMask) {
  EXPECT_EQ(Vistrel::currentEventTrackingModes(), std::vector<std::string>{VTEventTrackingModeFullTracking});
  // A list with no known mode changes nothing, and the mask stays at its full 0xFFFFFF.
  Vistrel::setEventTrackingModesTo(Array{"junk"});
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFFFFFFu);
  // No-tracking wins over full tracking in the same list. The mask 0xFE00 keeps bits 9 to 15, so
  // type 256 (bit 8) is refused while 8192 (bit 13) passes.
  Vistrel::setEventTrackingModesTo(Array{VTEventTrackingModeNoTracking, VTEventTrackingModeFullTracking});
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFE00u);
  EXPECT_FALSE(controller->shouldTrackEventType(256));
  EXPECT_TRUE(controller->shouldTrackEventType(8192));
  // The new mode replaces the earlier list instead of adding to it: the mask returns to full
  // except for bit 7, 0xFFFFFF without 0x80.
  Vistrel::setEventTrackingModeTo(VTEventTrackingModeIgnoreRageClickEvents);
  EXPECT_EQ(VTEventTrackingMask::mask(), 0xFFFF7Fu);
  EXPECT_EQ(Vistrel::currentEventTrackingModes(),
            std::vector<std::string>{VTEventTrackingModeIgnoreRageClickEvents});
  // Type 0 shares no bit with any mask, so it is refused even when nearly everything is tracked.
  EXPECT_FALSE(controller->shouldTrackEventType(0));
}

namespace {

// Smallest event that can serve as an initial screen; tracking it goes through
// trackRecordingEvent, which is how its class name reaches the session's tracked list.
class ScreenEvent : public VTModelEvent {
 public:
  std::string className() const override { return "ScreenEvent"; }
  VTEventType eventType() const override { return VTEventTypeNavigation; }
  void trackEvent() override { trackRecordingEvent(); }
};

}  // namespace

TEST_F(VistrelModesTest, SwitchesAreRecordedAsEventsOfTheActiveSession) {
  controller->setKey(std::string("k"));
  controller->setIsRecording(true);
  api->reply(Value(Dictionary{{"ok", true}, {"vid", "v"}}));
  auto session = active();
  ASSERT_TRUE(session);
  // The reply's native mode was switched to before the session existed: nothing recorded yet.
  EXPECT_TRUE(session->tracked.empty());
  // Only real changes are recorded. The refused wireframe adds nothing and the repeated
  // no-rendering adds nothing, so three calls leave one event.
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeWireframe), std::nullopt);  // no permission
  EXPECT_TRUE(session->tracked.empty());
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));
  Vistrel::setRenderingModeTo(std::string(VTRenderingModeNoRendering));  // already current
  EXPECT_EQ(session->tracked, std::vector<std::string>{"VTModelRenderingModeEvent"});
  // The switch to no-tracking is itself still recorded: its event type, 8192, lies within the
  // 0xFE00 that this mode leaves in the mask.
  Vistrel::setEventTrackingModesTo(Array{VTEventTrackingModeNoTracking});
  EXPECT_EQ(session->tracked.back(), "VTModelEventTrackingModeEvent");
  controller->setIsRecording(false);
}

TEST_F(VistrelModesTest, SessionStartReplaysTheInitialScreenWithTheModes) {
  // The screen event is set before any session exists. Once the reply creates one, the screen
  // comes first and the two mode events follow, which the exact list comparison pins down.
  controller->setInitialVCEvent(std::make_shared<ScreenEvent>());
  controller->setKey(std::string("k"));
  controller->setIsRecording(true);
  api->reply(Value(Dictionary{{"ok", true}}));
  ASSERT_TRUE(active());
  EXPECT_EQ(active()->tracked, (std::vector<std::string>{"ScreenEvent", "VTModelRenderingModeEvent",
                                                         "VTModelEventTrackingModeEvent"}));
  // Taking the event back leaves the controller nothing to replay at a later session start.
  controller->setInitialVCEvent(nullptr);
  controller->setIsRecording(false);
}

TEST_F(VistrelModesTest, ModeEventsSerialiseTheirCodes) {
  // Native ignores the option. Otherwise the option decides the code, even beside no-rendering, as
  // the icon_blueprint row shows; without an option, wireframe gives "wireframe". An option that
  // is not recognised gives "unknown".
  struct Row {
    const char *mode, *option, *expected;
  } rows[] = {
      {VTRenderingModeNative, VTRenderingModeOptionBlueprintWireframe, "native"},
      {VTRenderingModeWireframe, VTRenderingModeOptionNone, "wireframe"},
      {VTRenderingModeWireframe, VTRenderingModeOptionColorWireframe, "wireframe"},
      {VTRenderingModeWireframe, VTRenderingModeOptionBlueprintWireframe, "blueprint"},
      {VTRenderingModeNoRendering, VTRenderingModeOptionIconBlueprintWireframe, "icon_blueprint"},
      {VTRenderingModeNoRendering, "other", "unknown"},
  };
  for (const auto& r : rows) {
    auto e = VTModelRenderingModeEvent::eventWithRenderingMode(r.mode, r.option);
    EXPECT_EQ(e->eventRecordingDictionary().get("rendering_mode"), Value(r.expected))
        << r.mode << " " << r.option;
    EXPECT_EQ(e->eventType(), 4096u);
  }
  // Unknown modes are left out, and the codes do not follow the order of the input: full_tracking
  // comes first although it was passed second.
  auto t = VTModelEventTrackingModeEvent::eventWithEventTrackingModes(
      {VTEventTrackingModeIgnoreRageClickEvents, VTEventTrackingModeFullTracking, "junk"});
  EXPECT_EQ(t->eventRecordingDictionary().get("event_tracking_modes"),
            Value(Array{"full_tracking", "ignore_rage_clicks"}));
  EXPECT_EQ(t->eventType(), 8192u);
  auto copy = std::dynamic_pointer_cast<VTModelEventTrackingModeEvent>(t->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->eventTrackingModeCodes, t->eventTrackingModeCodes);
  EXPECT_TRUE(VTModelEventTrackingModeEvent::eventWithEventTrackingModes({})->eventTrackingModeCodes.empty());
}
