// The masked-areas record of a segment: runs of equal frames, whole pixels, bounded size.
#include "src/session/VTMaskedAreas.h"

#include <gtest/gtest.h>

#include "platform/foundation/Json.h"

namespace vistrel {
namespace {

using phone::Rect;

std::string json(const VTMaskedAreas& m, std::int64_t end) {
  return phone::Json::write(m.dictionaryValue(end)).value_or("?");
}

TEST(VTMaskedAreas, EqualFramesCollapseIntoOneRunThatEndsAtTheNextChange) {
  VTMaskedAreas m;
  EXPECT_TRUE(m.dictionaryValue(1000).isNull());
  const std::vector<Rect> a{Rect(10, 20, 30, 40)}, b{Rect(10, 60, 30, 40)};
  m.addFrame(0, {});  // nothing masked yet: no run
  m.addFrame(250, a);
  m.addFrame(500, a);
  m.addFrame(750, b);
  m.addFrame(1000, {});
  m.addFrame(1250, {});
  m.addFrame(1500, a);
  EXPECT_EQ(json(m, 2000), R"({"ranges":[{"start":250,"end":750,"rects":[[10,20,30,40]]},)"
                           R"({"start":750,"end":1000,"rects":[[10,60,30,40]]},)"
                           R"({"start":1500,"end":2000,"rects":[[10,20,30,40]]}]})");
  // An open run never ends before it starts, whatever the video's length says.
  EXPECT_EQ(m.dictionaryValue(0)["ranges"].at(2)["end"].integerValue(), 1500);

  VTMaskedAreas back;
  back.restore(m.dictionaryValue(2000));
  EXPECT_EQ(json(back, 0), json(m, 2000));
  back.restore(phone::Value("not an archive"));
  EXPECT_TRUE(back.empty());
}

TEST(VTMaskedAreas, RectanglesBecomeWholeVideoPixelsWithoutRepeatsOrCoveredOnes) {
  const phone::Size video{224, 480};
  const double inf = std::numeric_limits<double>::infinity();
  auto n = VTMaskedAreas::normalized({Rect(10.2, 20.7, 30.1, 40.0),  // outwards: 10, 20 .. 41, 61
                                      Rect(12, 22, 5, 5),            // inside the first
                                      Rect(10.2, 20.7, 30.1, 40.0),  // again
                                      Rect(200, 470, 50, 50),        // cut at the video's edge
                                      Rect(300, 10, 10, 10),         // outside
                                      Rect(5, 5, 0, 10), Rect(inf, 0, 1, 1), Rect(0, 0, NAN, 4)},
                                     video);
  EXPECT_EQ(n, (std::vector<Rect>{Rect(10, 20, 31, 41), Rect(200, 470, 24, 10)}));
}

TEST(VTMaskedAreas, ABusyRecordingStaysBoundedAndSaysSo) {
  std::vector<Rect> many;
  many.reserve(100);
  for (int i = 0; i < 100; ++i) many.emplace_back(i * 2, 0, 1, 1);
  auto capped = VTMaskedAreas::normalized(many, phone::Size{224, 480});
  ASSERT_EQ(capped.size(), VTMaskedAreas::kMaxRects);
  // The rest are merged into one box, so every masked pixel stays covered.
  EXPECT_EQ(capped.back(),
            Rect(2 * (VTMaskedAreas::kMaxRects - 1), 0, 199 - 2 * (VTMaskedAreas::kMaxRects - 1), 1));

  VTMaskedAreas m;
  for (std::int64_t i = 0; i < 3000; ++i) m.addFrame(i * 10, {Rect(static_cast<double>(i % 7), 0, 5, 5)});
  auto ranges = m.ranges();
  ASSERT_EQ(ranges.size(), VTMaskedAreas::kMaxRanges);
  EXPECT_TRUE(m.truncated());
  // The last run stands for the rest: open to the end, holding every later rectangle.
  EXPECT_EQ(ranges.back().end, -1);
  EXPECT_EQ(ranges.back().rects.size(), 7u);
  EXPECT_TRUE(m.dictionaryValue(30000)["truncated"].boolValue());
  EXPECT_LT(phone::Json::write(m.dictionaryValue(30000)).value_or("").size(), 40000u);
}

}  // namespace
}  // namespace vistrel
