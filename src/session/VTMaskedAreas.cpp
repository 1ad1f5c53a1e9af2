/*
 * Keeps a bounded timeline of what was masked in a video and converts it to and from a document
 * value. normalized is stateless and cleans one frame's rectangles. addFrame compares a frame with
 * the open last run and then leaves it open, closes it or starts a new one. Frames are expected in
 * time order, since only the last run is ever changed. The stored runs and the truncated flag
 * share one mutex.
 */
#include "src/session/VTMaskedAreas.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

namespace {

// Folds the rectangles from index `from` on into one box; when `from` is at or past the end, the
// null rectangle comes back.
phone::Rect boundingBox(const std::vector<phone::Rect>& rects, std::size_t from) {
  phone::Rect box = phone::Rect::null();
  for (std::size_t i = from; i < rects.size(); ++i) box = box.unionWith(rects[i]);
  return box;
}

// Rectangles of `b` not yet among those of `a`, added to `a` within the cap.
void addMissing(std::vector<phone::Rect>& a, const std::vector<phone::Rect>& b) {
  for (const phone::Rect& r : b)
    if (std::find(a.begin(), a.end(), r) == a.end()) a.push_back(r);
  // With 30 rectangles and a cap of 24, indices 0 to 22 stay as they are and 23 to 29 become one
  // box, which makes 24. The box has to be computed before the resize drops its sources.
  if (a.size() > VTMaskedAreas::kMaxRects) {
    const phone::Rect tail = boundingBox(a, VTMaskedAreas::kMaxRects - 1);
    a.resize(VTMaskedAreas::kMaxRects - 1);
    a.push_back(tail);
  }
}

}  // namespace

std::vector<phone::Rect> VTMaskedAreas::normalized(const std::vector<phone::Rect>& rects,
                                                   const phone::Size& video) {
  std::vector<phone::Rect> out;
  const phone::Rect bounds(0, 0, video.width, video.height);
  for (const phone::Rect& r : rects) {
    if (r.isNull() || !std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) ||
        !std::isfinite(r.size.width) || !std::isfinite(r.size.height))
      continue;
    // Outwards to whole pixels, so the rectangle covers every pixel the mask touched.
    const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    // A span from 10.4 to 20.2 becomes x0 = 10 and width 21 - 10 = 11. Rounding origin and width
    // separately could miss the last pixel.
    const phone::Rect whole(x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0);
    // Without a positive video size there is nothing to clip against, so the rounded rectangle is
    // kept whole.
    const phone::Rect clipped = video.width > 0 && video.height > 0 ? whole.intersection(bounds) : whole;
    if (clipped.isEmpty()) continue;
    if (std::find(out.begin(), out.end(), clipped) == out.end()) out.push_back(clipped);
  }
  // Drop rectangles another one covers: the same view in both trees, a web element inside its page.
  std::vector<phone::Rect> kept;
  // `out` holds no two equal rectangles at this point. Otherwise two copies would each count as
  // covered by the other and both would be dropped.
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool covered = false;
    for (std::size_t j = 0; j < out.size() && !covered; ++j) covered = j != i && out[j].contains(out[i]);
    if (!covered) kept.push_back(out[i]);
  }
  std::vector<phone::Rect> capped;
  // Adding to an empty list is a plain copy that also applies the cap.
  addMissing(capped, kept);
  return capped;
}

void VTMaskedAreas::addFrame(std::int64_t timeMs, const std::vector<phone::Rect>& rects) {
  std::lock_guard lock(mutex_);
  Range* last = ranges_.empty() ? nullptr : &ranges_.back();
  if (last && last->end < 0) {
    // The comparison includes order, so the same rectangles in another order start a new run.
    if (last->rects == rects) return;
    if (ranges_.size() >= kMaxRanges) {
      // Full: the last run stands for the rest of the segment and takes in what later frames masked.
      truncated_ = true;
      addMissing(last->rects, rects);
      return;
    }
    // A run never ends before it starts: with start 500 and a frame at 400, the end becomes 500.
    last->end = std::max(timeMs, last->start);
  }
  // An unmasked frame only closes the run before it; unmasked time is the gap between two runs.
  if (rects.empty()) return;
  // Here the full list ends in a closed run, which can come from restore or copyFrom, as the
  // branch above keeps a full list's last run open. That run is reopened instead of adding one
  // beyond the limit.
  if (ranges_.size() >= kMaxRanges) {
    truncated_ = true;
    ranges_.back().end = -1;
    addMissing(ranges_.back().rects, rects);
    return;
  }
  ranges_.push_back(Range{timeMs, -1, rects});
}

bool VTMaskedAreas::empty() const {
  std::lock_guard lock(mutex_);
  return ranges_.empty();
}

std::vector<VTMaskedAreas::Range> VTMaskedAreas::ranges() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}

bool VTMaskedAreas::truncated() const {
  std::lock_guard lock(mutex_);
  return truncated_;
}

phone::Value VTMaskedAreas::dictionaryValue(std::int64_t endMs) const {
  std::lock_guard lock(mutex_);
  if (ranges_.empty()) return phone::Value();
  phone::Array ranges;
  for (const Range& r : ranges_) {
    phone::Array rects;
    for (const phone::Rect& rect : r.rects)
      rects.push_back(
          phone::Array{static_cast<std::int64_t>(rect.minX()), static_cast<std::int64_t>(rect.minY()),
                       static_cast<std::int64_t>(rect.width()), static_cast<std::int64_t>(rect.height())});
    // The open run is closed in the output only, so frames can still be added afterwards. With
    // start 9000 and endMs 8000 the written end is 9000.
    const std::int64_t end = r.end >= 0 ? r.end : std::max(endMs, r.start);
    ranges.push_back(phone::Dictionary{{"start", r.start}, {"end", end}, {"rects", std::move(rects)}});
  }
  phone::Dictionary d{{"ranges", std::move(ranges)}};
  if (truncated_) d.set("truncated", true);
  return d;
}

// Parses into locals first, so the lock is held only for the swap and readers see either the old
// runs or the new ones. Malformed entries are skipped one by one, and both caps apply again to
// what is read.
void VTMaskedAreas::restore(const phone::Value& value) {
  std::vector<Range> ranges;
  bool truncated = false;
  if (const phone::Dictionary* d = value.dictionaryIf()) {
    truncated = d->get("truncated").boolValue();
    for (const phone::Value& item : d->get("ranges").array()) {
      const phone::Dictionary* r = item.dictionaryIf();
      if (!r || ranges.size() >= kMaxRanges) continue;
      Range range{r->get("start").integerValue(), r->get("end").integerValue(), {}};
      for (const phone::Value& rect : r->get("rects").array()) {
        const phone::Array* a = rect.arrayIf();
        if (!a || a->size() < 4 || range.rects.size() >= kMaxRects) continue;
        range.rects.emplace_back((*a)[0].doubleValue(), (*a)[1].doubleValue(), (*a)[2].doubleValue(),
                                 (*a)[3].doubleValue());
      }
      // A run without usable rectangles is dropped, in keeping with addFrame, which never stores
      // one.
      if (!range.rects.empty()) ranges.push_back(std::move(range));
    }
  }
  std::lock_guard lock(mutex_);
  ranges_ = std::move(ranges);
  truncated_ = truncated;
}

// The two locks are taken one after the other, never together, so two stores copying from each
// other at once cannot deadlock.
void VTMaskedAreas::copyFrom(const VTMaskedAreas& other) {
  if (&other == this) return;
  std::vector<Range> ranges;
  bool truncated;
  {
    std::lock_guard lock(other.mutex_);
    ranges = other.ranges_;
    truncated = other.truncated_;
  }
  std::lock_guard lock(mutex_);
  ranges_ = std::move(ranges);
  truncated_ = truncated;
}

}  // namespace vistrel
