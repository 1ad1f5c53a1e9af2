#pragma once

struct _PangoContext;  // NOLINT(bugprone-reserved-identifier): the text library's own struct tag

namespace phone {

// Fonts and text layouts of their own, for text laid out and drawn by one serial queue at a time
// whatever thread runs it (a layout is otherwise bound to the thread that made it). Text laid out or
// drawn while a TextContextScope names this context uses it; text of one context is never used by two
// threads at once.
class TextContext {
 public:
  TextContext();
  ~TextContext();
  TextContext(const TextContext&) = delete;
  TextContext& operator=(const TextContext&) = delete;

 private:
  friend class TextContextScope;
  _PangoContext* context_ = nullptr;
};

// Makes `context` the current thread's text context until the scope ends.
class TextContextScope {
 public:
  explicit TextContextScope(TextContext& context);
  ~TextContextScope();
  TextContextScope(const TextContextScope&) = delete;
  TextContextScope& operator=(const TextContextScope&) = delete;

 private:
  _PangoContext* previous_;
};

}  // namespace phone
