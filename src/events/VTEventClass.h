#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "src/core/VTModelEvent.h"

namespace vistrel {

// A class name as a template argument.
template <std::size_t N>
struct VTEventClassName {
  constexpr VTEventClassName(const char (&text)[N]) {
    std::copy_n(text, N, chars);
  }  // NOLINT: implicit by design
  char chars[N];
};

// What every event class repeats: its run-time name and the class test up its chain, answered from the
// name it is declared with. Derived classes keep their fields, JSON forms and archive form.
template <VTEventClassName Name, class Base = VTModelEvent>
class VTEventClass : public Base {
 public:
  VTEventClass() = default;
  explicit VTEventClass(typename VTModelEvent::AtSessionTime time) : Base(time) {}

  std::string className() const override { return Name.chars; }
  bool isKindOfClassNamed(std::string_view name) const override {
    return name == Name.chars || Base::isKindOfClassNamed(name);
  }

 protected:
  explicit VTEventClass(typename VTModelEvent::BareTag tag) : Base(tag) {}
};

}  // namespace vistrel
