/*
 * Decides which Pango context text is laid out with. By default each thread lazily gets its own,
 * but a TextContextScope can put a TextContext in its place through a thread-local pointer. Both
 * kinds are built by the same function, so text measures alike in either.
 */
#include "platform/graphics/PangoSupport.h"

#include "platform/graphics/TextContext.h"

namespace phone {

namespace pango_support {

namespace {

// The caller owns the returned reference and must unref it.
PangoContext* makeContext(PangoFontMap* map) {
  PangoContext* context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  // Fractional glyph positions keep widths from being rounded to whole units glyph by glyph.
  pango_context_set_round_glyph_positions(context, FALSE);
  return context;
}

struct ThreadContext {
  PangoContext* context = nullptr;
  // The default cairo font map is per thread (font maps are not thread-safe) and Pango owns it.
  ThreadContext() : context(makeContext(pango_cairo_font_map_get_default())) {}
  ~ThreadContext() {
    if (context) g_object_unref(context);
  }
};

thread_local PangoContext* tl_scoped = nullptr;

}  // namespace

PangoContext* threadContext() {
  if (tl_scoped) return tl_scoped;
  thread_local ThreadContext tc;
  return tc.context;
}

}  // namespace pango_support

TextContext::TextContext() {
  PangoFontMap* map = pango_cairo_font_map_new();
  context_ = pango_support::makeContext(map);
  g_object_unref(map);  // the context holds it
}

TextContext::~TextContext() {
  if (context_) g_object_unref(context_);
}

// Saving the previous pointer lets scopes nest; they must end in reverse order on the thread that
// opened them.
TextContextScope::TextContextScope(TextContext& context) : previous_(pango_support::tl_scoped) {
  pango_support::tl_scoped = context.context_;
}

TextContextScope::~TextContextScope() {
  pango_support::tl_scoped = previous_;
}

}  // namespace phone
