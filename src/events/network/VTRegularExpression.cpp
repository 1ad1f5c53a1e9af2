/*
 * Compiles a pattern and wraps the result; a failed compile gives null, so no wrapper is made here
 * around a missing regex.
 */
#include "src/events/network/VTRegularExpression.h"

namespace vistrel {

std::shared_ptr<VTRegularExpression> VTRegularExpression::withPattern(std::string_view pattern,
                                                                      bool caseInsensitive) {
  auto regex = phone::Regex::compile(pattern, caseInsensitive ? phone::Regex::CaseInsensitive : 0u);
  if (!regex) return nullptr;
  return std::make_shared<VTRegularExpression>(std::move(regex));
}

}  // namespace vistrel
