/*
 * Keeps text as UTF-8 and its attributes as ordered, touching runs counted in UTF-16 units. Reads
 * walk the runs in order; edits split or rebuild them, then merge equal neighbours again. Range
 * arguments are clipped to the text rather than rejected. Text, length and runs describe the same
 * characters, so an edit has to update them together, and code that cuts the text must first turn
 * UTF-16 positions into byte offsets.
 */
#include "platform/graphics/NSAttributedString.h"

#include <algorithm>

#include "platform/graphics/Utf16.h"

namespace phone {

namespace {

// Limits the length by what is left after the location instead of adding the two, so a huge length
// can't wrap: {8, SIZE_MAX} in a text of 10 becomes {8, 2}.
NSRange clip(NSRange r, std::size_t length) {
  std::size_t loc = std::min(r.location, length);
  std::size_t len = std::min(r.length, length - loc);
  return {loc, len};
}

// Lookups return references, so the empty result needs an object that outlives the call.
const Dictionary& emptyDictionary() {
  static const Dictionary d;
  return d;
}

}  // namespace

NSAttributedString::NSAttributedString(std::string text, Dictionary attributes) : text_(std::move(text)) {
  length_ = utf16Length(text_);
  // Empty text gets no run, so its attributes are dropped.
  if (length_ > 0) runs_.push_back({{0, length_}, std::move(attributes)});
}

const Dictionary& NSAttributedString::attributesAtIndex(std::size_t index, NSRange* effectiveRange) const {
  for (const Run& r : runs_) {
    if (index >= r.range.location && index < r.range.max()) {
      if (effectiveRange) *effectiveRange = r.range;
      return r.attributes;
    }
  }
  if (effectiveRange) *effectiveRange = {index, 0};
  return emptyDictionary();
}

const Value& NSAttributedString::attributeAtIndex(const std::string& name, std::size_t index,
                                                  NSRange* effectiveRange) const {
  NSRange run;
  const Value& v = attributesAtIndex(index, &run).get(Value(name));
  if (effectiveRange) {
    // Widen over neighbouring runs that share the value, as the phone's longest-effective form does.
    std::size_t start = run.location, end = run.max();
    for (const Run& r : runs_) {
      if (r.range.max() == start && r.attributes.get(Value(name)) == v) start = r.range.location;
    }
    for (const Run& r : runs_) {
      if (r.range.location == end && r.attributes.get(Value(name)) == v) end = r.range.max();
    }
    *effectiveRange = {start, end - start};
  }
  return v;
}

void NSAttributedString::enumerateAttributes(
    NSRange range, const std::function<void(const Dictionary&, NSRange, bool&)>& block) const {
  range = clip(range, length_);
  bool stop = false;
  for (const Run& r : runs_) {
    // The overlap of run and request, in positions of the whole string rather than of `range`.
    std::size_t a = std::max(r.range.location, range.location), b = std::min(r.range.max(), range.max());
    if (a >= b) continue;
    block(r.attributes, {a, b - a}, stop);
    if (stop) return;
  }
}

// Holds back a stretch until the value changes, so runs that differ only in other attributes are
// reported as one. With font A on {0,3} and {3,2} and font B on {5,4}, asking for {1,6} reports A
// at {1,4}, then B at {5,2}. The block must not edit this string, as the loop is walking its runs.
void NSAttributedString::enumerateAttribute(
    const std::string& name, NSRange range,
    const std::function<void(const Value&, NSRange, bool&)>& block) const {
  range = clip(range, length_);
  const Value key(name);
  bool stop = false;
  std::size_t start = range.location;
  const Value* current = nullptr;
  for (const Run& r : runs_) {
    std::size_t a = std::max(r.range.location, range.location), b = std::min(r.range.max(), range.max());
    if (a >= b) continue;
    const Value& v = r.attributes.get(key);
    if (current && !(v == *current)) {
      block(*current, {start, a - start}, stop);
      if (stop) return;
      start = a;
    }
    current = &v;
  }
  // The last stretch has no following change to trigger it; an empty range leaves `current` null
  // and makes no call.
  if (current) block(*current, {start, range.max() - start}, stop);
}

NSAttributedStringRef NSAttributedString::attributedSubstringFromRange(NSRange range) const {
  range = clip(range, length_);
  // Offsets differ once text leaves ASCII: "é" is one UTF-16 unit but two UTF-8 bytes.
  std::size_t b0 = utf8OffsetForUtf16Index(text_, range.location);
  std::size_t b1 = utf8OffsetForUtf16Index(text_, range.max());
  auto out = std::make_shared<NSAttributedString>(text_.substr(b0, b1 - b0));
  // The constructor made one run without attributes; the source's runs, moved to start at 0,
  // replace it.
  out->runs_.clear();
  enumerateAttributes(range, [&](const Dictionary& attrs, NSRange r, bool&) {
    out->runs_.push_back({{r.location - range.location, r.length}, attrs});
  });
  return out;
}

NSMutableAttributedStringRef NSAttributedString::mutableCopy() const {
  auto out = std::make_shared<NSMutableAttributedString>();
  out->text_ = text_;
  out->length_ = length_;
  out->runs_ = runs_;
  return out;
}

bool NSAttributedString::isEqualToAttributedString(const NSAttributedString& other) const {
  // Comparing run by run works because equal neighbours are kept merged, so the same attributes
  // give the same runs.
  if (text_ != other.text_ || runs_.size() != other.runs_.size()) return false;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (!(runs_[i].range == other.runs_[i].range) || !(runs_[i].attributes == other.runs_[i].attributes))
      return false;
  }
  return true;
}

// A mutable and an immutable string with the same content compare equal.
bool NSAttributedString::isEqual(const Object& other) const {
  auto* o = dynamic_cast<const NSAttributedString*>(&other);
  return o && isEqualToAttributedString(*o);
}

void NSAttributedString::normalize() {
  std::vector<Run> merged;
  for (Run& r : runs_) {
    if (r.range.length == 0) continue;
    if (!merged.empty() && merged.back().attributes == r.attributes) {
      // Only the length grows, so runs must already be in order and touching.
      merged.back().range.length += r.range.length;
    } else {
      merged.push_back(std::move(r));
    }
  }
  runs_ = std::move(merged);
}

// Returns the index of the run that starts at `index`, cutting one in two if needed: splitting
// {0,10} at 4 leaves {0,4} and {4,6} and returns 1. At the end of the text it returns the run
// count.
std::size_t NSMutableAttributedString::splitAt(std::size_t index) {
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    Run& r = runs_[i];
    if (r.range.location == index) return i;
    if (index > r.range.location && index < r.range.max()) {
      // Copy the tail before shortening `r`, whose old end it needs. `r` must not be used after
      // the insert, which can move the runs.
      Run tail{{index, r.range.max() - index}, r.attributes};
      r.range.length = index - r.range.location;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return i + 1;
    }
  }
  return runs_.size();
}

template <class F>
void NSMutableAttributedString::editRange(NSRange range, F f) {
  range = clip(range, length_);
  if (range.length == 0) return;
  std::size_t first = splitAt(range.location);
  // This split inserts behind `first`, so that index stays valid.
  splitAt(range.max());
  for (std::size_t i = first; i < runs_.size() && runs_[i].range.location < range.max(); ++i)
    f(runs_[i].attributes);
  normalize();
}

void NSMutableAttributedString::setAttributes(const Dictionary& attributes, NSRange range) {
  editRange(range, [&](Dictionary& d) { d = attributes; });
}

void NSMutableAttributedString::addAttribute(const std::string& name, const Value& value, NSRange range) {
  editRange(range, [&](Dictionary& d) { d.set(Value(name), value); });
}

void NSMutableAttributedString::addAttributes(const Dictionary& attributes, NSRange range) {
  editRange(range, [&](Dictionary& d) {
    for (const auto& [k, v] : attributes) d.set(k, v);
  });
}

void NSMutableAttributedString::removeAttribute(const std::string& name, NSRange range) {
  editRange(range, [&](Dictionary& d) { d.remove(Value(name)); });
}

void NSMutableAttributedString::appendAttributedString(const NSAttributedString& other) {
  // Taken before the length grows: it is where the appended runs start.
  std::size_t offset = length_;
  text_ += other.string();
  length_ += other.length();
  for (Run r : other.runs()) {
    r.range.location += offset;
    runs_.push_back(std::move(r));
  }
  // The runs on either side of the seam may have equal attributes.
  normalize();
}

void NSMutableAttributedString::replaceCharactersInRange(NSRange range, const std::string& text) {
  range = clip(range, length_);
  // An insertion at the very end has no character at its location, so it takes the last
  // character's attributes; empty text has none to give.
  Dictionary attrs = length_ == 0               ? Dictionary{}
                     : range.location < length_ ? attributesAtIndex(range.location)
                                                : attributesAtIndex(length_ - 1);
  std::size_t b0 = utf8OffsetForUtf16Index(text_, range.location);
  std::size_t b1 = utf8OffsetForUtf16Index(text_, range.max());
  std::size_t added = utf16Length(text);
  std::vector<Run> out;
  for (const Run& r : runs_) {
    // Keep the parts of each run outside the replaced range, shifting the tail.
    if (r.range.location < range.location) {
      out.push_back(
          {{r.range.location, std::min(r.range.max(), range.location) - r.range.location}, r.attributes});
    }
    if (r.range.max() > range.max()) {
      std::size_t start = std::max(r.range.location, range.max());
      // Replacing {3,2} by 4 units in a run {0,10} keeps {0,3} and moves the tail from 5 to 5 - 2
      // + 4 = 7, giving {7,5}; the new text fills {3,4}.
      out.push_back({{start - range.length + added, r.range.max() - start}, r.attributes});
    }
  }
  if (added > 0) out.push_back({{range.location, added}, attrs});
  // The new run was added last, but normalize merges only runs that are next to each other in the
  // list.
  std::sort(out.begin(), out.end(),
            [](const Run& a, const Run& b) { return a.range.location < b.range.location; });
  text_.replace(b0, b1 - b0, text);
  length_ = length_ - range.length + added;
  runs_ = std::move(out);
  normalize();
}

}  // namespace phone
