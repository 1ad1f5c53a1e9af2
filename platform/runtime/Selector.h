#pragma once

#include <string>
#include <string_view>

namespace phone {

// An interned method name. Two selectors with the same name are the same pointer, so selectors compare
// and hash by address.
struct Selector {
  std::string name;
  // Number of ':' in the name, the argument count of an action method.
  int argumentCount = 0;
};
using SEL = const Selector*;

// Interns the name; never returns null. Safe from any thread.
SEL sel_registerName(std::string_view name);
inline SEL NSSelectorFromString(std::string_view name) {
  return sel_registerName(name);
}
const char* sel_getName(SEL sel);
std::string NSStringFromSelector(SEL sel);

}  // namespace phone
