/*
 * Attaches values to a view under separate keys and reads them back through typed accessors. A key
 * that was never set reads as zero or null, so callers need no check for presence, and setting one
 * key leaves the others alone.
 */
#include "src/events/hooks/VTObjectAttachments.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/uikit/UIView.h"

namespace vistrel {
namespace {

TEST(ObjectAttachments, MissingReadsAsNothingAndValuesRoundTrip) {
  auto view = std::make_shared<phone::UIView>();
  EXPECT_EQ(attachments::vtCachedColor(view.get()), nullptr);
  EXPECT_EQ(attachments::vtCachedHeight(view.get()), 0);
  EXPECT_EQ(attachments::vtHash(view.get()), 0u);
  EXPECT_TRUE(attachments::vistrelId(view.get()).isNull());

  auto other = std::make_shared<phone::UIView>();
  attachments::setVtCachedColor(view.get(), other);
  attachments::setVtCachedHeight(view.get(), -12);
  // The largest unsigned 64-bit value would come back changed if it passed through a double or a
  // narrower integer. The -12 above does the same for the sign.
  attachments::setVtHash(view.get(), std::numeric_limits<std::uint64_t>::max());
  attachments::setVtCachedLayerRenderingMethod(view.get(), 2);
  EXPECT_EQ(attachments::vtCachedColor(view.get()), other);
  EXPECT_EQ(attachments::vtCachedHeight(view.get()), -12);
  EXPECT_EQ(attachments::vtHash(view.get()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(attachments::vtCachedLayerRenderingMethod(view.get()), 2u);
  // Each key is its own: the width was never set.
  EXPECT_EQ(attachments::vtCachedWidth(view.get()), 0);
  // Clearing with a null object.
  attachments::setVtCachedColor(view.get(), nullptr);
  EXPECT_EQ(attachments::vtCachedColor(view.get()), nullptr);
  // A null receiver is a quiet no-op.
  attachments::setVtWireframeType(nullptr, 3);
  EXPECT_EQ(attachments::vtWireframeType(nullptr), 0);
}

}  // namespace
}  // namespace vistrel
