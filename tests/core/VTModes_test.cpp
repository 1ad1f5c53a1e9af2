/*
 * Checks how setting names become the values that steer recording. Server names map to a rendering
 * mode and option, which together with two flags give a method number; event tracking modes are
 * filtered and folded into a bit mask, and an event type is tracked when its bit is in that mask.
 * The mask is shared by the whole process, so the last test puts it back.
 */
#include <gtest/gtest.h>

#include "core/VTEventTrackingMask.h"
#include "core/VTSnapshotRenderingMethod.h"

using namespace vistrel;
using phone::Array;

TEST(VTRenderingMethod, NamesAndServerTable) {
  EXPECT_EQ(stringFromSnapshotRenderingMethod(1), "native");
  EXPECT_EQ(stringFromSnapshotRenderingMethod(4), "annotated_blueprint_wireframe");
  EXPECT_EQ(stringFromSnapshotRenderingMethod(6), "no_rendering");
  // Numbers on either side of 1 to 6 share one fallback name, compared exactly as spelled here.
  EXPECT_EQ(stringFromSnapshotRenderingMethod(0), "undefinded");
  EXPECT_EQ(stringFromSnapshotRenderingMethod(7), "undefinded");
  // Each server name yields a pair. Both blueprint names share the wireframe mode and differ only
  // in the option, so the mode alone cannot tell them apart; an unknown name falls back to native
  // with no option.
  struct Row {
    const char *server, *mode, *option;
  } rows[] = {
      {"no_rendering", "no-rendering", "rendering-method-option-none"},
      {"native", "rendering-method-native", "rendering-method-option-none"},
      {"wireframe", "rendering-method-wireframe", "rendering-method-option-none"},
      {"blueprint", "rendering-method-wireframe", "rendering-method-option-blueprint-wireframe"},
      {"icon_blueprint", "rendering-method-wireframe", "rendering-method-option-icon-blueprint-wireframe"},
      {"something", "rendering-method-native", "rendering-method-option-none"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(renderingModeFromServerSettings(r.server), r.mode) << r.server;
    EXPECT_EQ(renderingModeOptionFromServerSettings(r.server), r.option) << r.server;
  }
}

TEST(VTRenderingMethod, EffectiveMethodRules) {
  using O = std::optional<std::string>;
  EXPECT_EQ(snapshotRenderingMethodFor(false, false, O(), O()), VTSnapshotRenderingMethodNative);
  // Either flag alone forces method 6, no_rendering, and the first does so even against an
  // explicit wireframe mode.
  EXPECT_EQ(snapshotRenderingMethodFor(true, false, O(VTRenderingModeWireframe), O()), 6u);
  EXPECT_EQ(snapshotRenderingMethodFor(false, true, O(), O()), 6u);
  EXPECT_EQ(snapshotRenderingMethodFor(false, false, O("no-rendering"), O()), 6u);
  // An unknown mode falls back to native (1). The option refines the wireframe mode only, so here
  // it has no effect.
  EXPECT_EQ(snapshotRenderingMethodFor(false, false, O("bogus"), O(VTRenderingModeOptionBlueprintWireframe)),
            1u);
  EXPECT_EQ(snapshotRenderingMethodFor(false, false, O(VTRenderingModeWireframe),
                                       O(VTRenderingModeOptionBlueprintWireframe)),
            2u);
  EXPECT_EQ(snapshotRenderingMethodFor(false, false, O(VTRenderingModeWireframe),
                                       O(VTRenderingModeOptionIconBlueprintWireframe)),
            4u);
  // "wireframe" from the server comes with the none option: the colour wireframe.
  EXPECT_EQ(snapshotRenderingMethodFor(false, false, O(renderingModeFromServerSettings("wireframe")),
                                       O(renderingModeOptionFromServerSettings("wireframe"))),
            3u);
  EXPECT_EQ(snapshotRenderingMethodFor(false, false, O(VTRenderingModeWireframe), O()), 3u);
}

TEST(VTEventTrackingMask, NormalisingKeepsOrderAndDuplicates) {
  // The number and the unknown string are dropped, while both copies of the valid mode stay. If
  // nothing valid is left, as in the next case, the list becomes full tracking alone.
  auto modes =
      VTEventTrackingMask::normalizedModes(Array{"event-tracking-mode-ignore-rage-click-events", 5, "junk",
                                                 "event-tracking-mode-ignore-rage-click-events"});
  EXPECT_EQ(modes, (std::vector<std::string>{VTEventTrackingModeIgnoreRageClickEvents,
                                             VTEventTrackingModeIgnoreRageClickEvents}));
  EXPECT_EQ(VTEventTrackingMask::normalizedModes(Array{"junk", 1}),
            std::vector<std::string>{VTEventTrackingModeFullTracking});
  // Matching is case-sensitive, and an unknown mode gives a null pointer.
  EXPECT_EQ(VTEventTrackingMask::normalizedEventTrackingMode("EVENT-TRACKING-MODE-FULL"), nullptr);
}

// Each ignore mode clears bits from 0xFFFFFF: user interaction 0x6F, rage click 0x80, navigation
// 0x08. All three together clear 0xEF, because 0x6F already contains 0x08, which leaves 0xFFFF10.
TEST(VTEventTrackingMask, MaskTable) {
  using V = std::vector<std::string>;
  const std::string full = VTEventTrackingModeFullTracking,
                    ui = VTEventTrackingModeIgnoreUserInteractionEvents,
                    nav = VTEventTrackingModeIgnoreNavigationInteractionEvents,
                    rage = VTEventTrackingModeIgnoreRageClickEvents, none = VTEventTrackingModeNoTracking;
  // The combined rows fix the precedence. No tracking wins even over full; full cancels the user
  // interaction mode, so that pair gives 0xFFFFFF; but navigation and rage click still clear their
  // bits next to full, giving 0xFFFF77.
  struct Row {
    V modes;
    std::uint64_t mask;
  } rows[] = {
      {{full}, 0xFFFFFF},
      {{ui}, 0xFFFF90},
      {{rage}, 0xFFFF7F},
      {{nav}, 0xFFFFF7},
      {{none}, 0xFE00},
      {{none, full}, 0xFE00},
      {{full, rage}, 0xFFFF7F},
      {{full, ui}, 0xFFFFFF},
      {{ui, rage, nav}, 0xFFFF10},
      {{full, nav, rage}, 0xFFFF77},
  };
  for (const auto& r : rows) EXPECT_EQ(VTEventTrackingMask::maskForModes(r.modes), r.mask) << r.modes.size();
}

TEST(VTEventTrackingMask, ShouldTrack) {
  EXPECT_EQ(VTEventTrackingMask::mask(), VTEventTrackingMask::kAll);
  EXPECT_TRUE(VTEventTrackingMask::shouldTrackEventType(1u << 20));
  // Type 0 has no bit to match, so it is refused even under the full mask.
  EXPECT_FALSE(VTEventTrackingMask::shouldTrackEventType(0));
  // 0xFE00 is bits 9 to 15, the values 512 to 32768. The checks take both ends of that range and
  // 256, just below it.
  VTEventTrackingMask::setMask(0xFE00);
  EXPECT_FALSE(VTEventTrackingMask::shouldTrackEventType(256));   // custom
  EXPECT_TRUE(VTEventTrackingMask::shouldTrackEventType(512));    // orientation
  EXPECT_TRUE(VTEventTrackingMask::shouldTrackEventType(32768));  // network
  // Only bit 3, value 8, is missing from this mask, so its neighbour 16 must still pass.
  VTEventTrackingMask::setMask(0xFFFFF7);
  EXPECT_FALSE(VTEventTrackingMask::shouldTrackEventType(8));
  EXPECT_TRUE(VTEventTrackingMask::shouldTrackEventType(16));
  VTEventTrackingMask::setMask(VTEventTrackingMask::kAll);
}
