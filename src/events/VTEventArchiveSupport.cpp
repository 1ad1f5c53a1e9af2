/*
 * Converts event fields to and from the plain values of an archive dictionary. The readers check
 * the stored type first and fall back to an empty result, so a damaged or older archive yields
 * neutral fields.
 */
#include "src/events/VTEventArchiveSupport.h"

namespace vistrel::event_archive {

// Rectangles are archived as {"x", "y", "width", "height"} so the archive stays plain data.
phone::Value rectValue(const phone::Rect& r) {
  return phone::Dictionary{
      {"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

phone::Rect rectFrom(const phone::Value& v) {
  if (!v.isDictionary()) return {};
  return phone::Rect{{v["x"].doubleValue(), v["y"].doubleValue()},
                     {v["width"].doubleValue(), v["height"].doubleValue()}};
}

std::optional<std::string> string(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  // A number under this key is not turned into text; it counts as missing.
  if (!v.isString()) return std::nullopt;
  return v.string();
}

std::optional<std::int64_t> integer(const phone::Dictionary& coder, const char* key) {
  const phone::Value& v = coder.get(key);
  if (!v.isNumber()) return std::nullopt;
  return v.integerValue();
}

std::vector<std::string> strings(const phone::Value& v) {
  std::vector<std::string> out;
  // Items that are not strings are dropped and the order is kept, so ["a", 3, "b"] reads as "a",
  // "b" and positions may shift.
  for (const auto& item : v.array())
    if (item.isString()) out.push_back(item.string());
  return out;
}

phone::Value stringArray(const std::vector<std::string>& items) {
  phone::Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return a;
}

// The short keys "w" and "h" differ from the archive form, so rectFrom cannot read the size back
// from this dictionary.
phone::Dictionary frameDictionary(const phone::Rect& r) {
  return phone::Dictionary{{"x", r.origin.x}, {"y", r.origin.y}, {"w", r.size.width}, {"h", r.size.height}};
}

}  // namespace vistrel::event_archive
