#include "platform/graphics/PangoSupport.h"

namespace phone::pango_support {

namespace {

struct ThreadContext {
  PangoContext* context = nullptr;
  ThreadContext() {
    // The default cairo font map is per thread (font maps are not thread-safe) and Pango owns it.
    context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
  }
  ~ThreadContext() {
    if (context) g_object_unref(context);
  }
};

}  // namespace

PangoContext* threadContext() {
  thread_local ThreadContext tc;
  return tc.context;
}

}  // namespace phone::pango_support
