/*
 * Builds fonts from a family, size and weight, and asks Pango for metrics only when one is first
 * needed. The factories all end in the constructor, which cleans the size. The metric getters
 * share one lazy load, which parses the text composed from those three fields; equality and hash
 * leave the metrics out.
 */
#include "platform/graphics/UIFont.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/graphics/PangoSupport.h"

namespace phone {

namespace {
constexpr const char* kSystemFamily = "DejaVu Sans";

// Zero, negative, NaN and infinite sizes become 12, and sizes above 1000 are cut to 1000.
double sane(double size) {
  return size > 0 && std::isfinite(size) ? std::min(size, 1000.0) : 12.0;
}
}  // namespace

UIFont::UIFont(std::string family, double pointSize, bool bold)
    : family_(std::move(family)), size_(sane(pointSize)), bold_(bold) {}

UIFontRef UIFont::systemFontOfSize(double size) {
  return std::make_shared<UIFont>(kSystemFamily, size, false);
}

UIFontRef UIFont::boldSystemFontOfSize(double size) {
  return std::make_shared<UIFont>(kSystemFamily, size, true);
}

UIFontRef UIFont::fontWithName(const std::string& name, double size) {
  std::string family = name;
  bool bold = false;
  auto dash = name.rfind('-');
  // The tail from the last dash must be exactly "-Bold": "Foo-Bold" gives family "Foo" in bold,
  // while "Foo-Italic" stays whole as the family.
  if (dash != std::string::npos && name.compare(dash, std::string::npos, "-Bold") == 0) {
    family = name.substr(0, dash);
    bold = true;
  }
  if (family.empty() || family == ".SFUI" || family == "System") family = kSystemFamily;
  return std::make_shared<UIFont>(family, size, bold);
}

UIFontRef UIFont::fontWithSize(double size) const {
  return std::make_shared<UIFont>(family_, size, bold_);
}

std::string UIFont::pangoDescription() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %s %gpx", bold_ ? "Bold" : "", size_);
  // Pango takes a comma-separated family list, so the system family serves as fallback: "Foo" bold
  // at 17 gives "Foo,DejaVu Sans Bold 17px".
  return family_ + "," + kSystemFamily + buf;
}

void UIFont::loadMetrics() const {
  // Const getters may race on a shared font; call_once lets one thread fill the mutable fields
  // while the others wait.
  std::call_once(metricsOnce_, [this] {
    PangoFontDescription* desc = pango_font_description_from_string(pangoDescription().c_str());
    PangoFontMetrics* m = pango_context_get_metrics(pango_support::threadContext(), desc, nullptr);
    ascender_ = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
    descender_ = -pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
    pango_font_metrics_unref(m);
    pango_font_description_free(desc);
  });
}

double UIFont::ascender() const {
  loadMetrics();
  return ascender_;
}
double UIFont::descender() const {
  loadMetrics();
  return descender_;
}
double UIFont::lineHeight() const {
  loadMetrics();
  return ascender_ - descender_;
}

std::string UIFont::description() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %g", size_);
  return "UIFont " + fontName() + buf;
}

bool UIFont::isEqual(const Object& other) const {
  auto* o = dynamic_cast<const UIFont*>(&other);
  return o && o->family_ == family_ && o->size_ == size_ && o->bold_ == bold_;
}

std::size_t UIFont::hash() const {
  return std::hash<std::string>{}(family_) ^ std::hash<double>{}(size_) ^ bold_;
}

}  // namespace phone
