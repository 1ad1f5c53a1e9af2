/*
 * Keeps the host's recording mask and the rectangles worked out from it. Setting a mask resolves
 * its covering and erasing elements into a plain list once, so readers fetch a finished result
 * instead of repeating the work. The original value and the list are replaced together under one
 * mutex, which the getters take as well.
 */
#include "src/capture/VTPrivacyRecordingMask.h"

#include <cmath>
#include <mutex>

namespace vistrel {

namespace {

bool rectHasInfiniteDimensions(const phone::Rect& r) {
  return std::isinf(r.origin.x) || std::isinf(r.origin.y) || std::isinf(r.size.width) ||
         std::isinf(r.size.height);
}

struct MaskState {
  std::mutex mutex;
  phone::Value mask;
  std::shared_ptr<const VTRecordingMaskRects> rects;
};

MaskState& maskState() {
  // Never deleted, so the state stays usable for threads still running while the process exits.
  static MaskState* s = new MaskState();
  return *s;
}

}  // namespace

VTRecordingMaskRects cuttedRectsWithBaseRect(const phone::Rect& base, const phone::Rect& cut) {
  const phone::Rect b = base.standardized();
  const phone::Rect i = b.intersection(cut);
  if (i.isEmpty()) return {base};
  // Unlike subtractRect, the side pieces run the full height, so the corners are covered twice.
  // Cutting (4, 4, 2, 2) from (0, 0, 10, 10) gives two pieces of 10 x 4 and two of 4 x 10.
  const phone::Rect pieces[] = {
      {b.minX(), b.minY(), b.width(), i.minY() - b.minY()},
      {b.minX(), i.maxY(), b.width(), b.maxY() - i.maxY()},
      {b.minX(), b.minY(), i.minX() - b.minX(), b.height()},
      {i.maxX(), b.minY(), b.maxX() - i.maxX(), b.height()},
  };
  VTRecordingMaskRects out;
  for (const phone::Rect& p : pieces)
    if (!rectHasInfiniteDimensions(p)) out.push_back(p);
  return out;
}

// Order matters: an erasing element cuts only the rectangles listed before it, and a covering one
// after it stays whole. A value that is not a list gives null, an empty list an empty result.
std::shared_ptr<const VTRecordingMaskRects> processRecordingMask(const phone::Value& mask) {
  const phone::Array* elements = mask.arrayIf();
  if (!elements) return nullptr;
  auto rects = std::make_shared<VTRecordingMaskRects>();
  for (const phone::Value& v : *elements) {
    auto element = v.objectAs<VTRecordingMaskElement>();
    if (!element) continue;
    if (element->type == VTRecordingMaskElement::kCovering) {
      rects->push_back(element->rect);
    } else if (element->type == VTRecordingMaskElement::kErasing) {
      VTRecordingMaskRects next;
      for (const phone::Rect& b : *rects) {
        VTRecordingMaskRects pieces = cuttedRectsWithBaseRect(b, element->rect);
        next.insert(next.end(), pieces.begin(), pieces.end());
      }
      *rects = std::move(next);
    }
  }
  return rects;
}

void setCustomRecordingMask(const phone::Value& mask) {
  // Anything but a list is no mask.
  phone::Value stored = mask.isArray() ? mask : phone::Value();
  auto rects = processRecordingMask(stored);
  MaskState& s = maskState();
  std::lock_guard lock(s.mutex);
  s.mask = std::move(stored);
  s.rects = std::move(rects);
}

phone::Value customRecordingMask() {
  MaskState& s = maskState();
  std::lock_guard lock(s.mutex);
  return s.mask;
}

// The list is not changed once stored; a new mask brings a new one, so a caller can go on reading
// its copy of the pointer without the lock.
std::shared_ptr<const VTRecordingMaskRects> processedRecordingMask() {
  MaskState& s = maskState();
  std::lock_guard lock(s.mutex);
  return s.rects;
}

}  // namespace vistrel
