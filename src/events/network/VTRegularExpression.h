#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Object.h"
#include "platform/foundation/Regex.h"

namespace vistrel {

// A compiled regular expression that can sit in a value (an element of a filter list, or a key of the
// address-rewrite dictionary), so that the host can tell a pattern from a plain name.
class VTRegularExpression : public phone::Object {
 public:
  // Null when the pattern does not compile.
  static std::shared_ptr<VTRegularExpression> withPattern(std::string_view pattern,
                                                          bool caseInsensitive = false);

  explicit VTRegularExpression(std::shared_ptr<phone::Regex> regex) : regex_(std::move(regex)) {}

  std::string className() const override { return "VTRegularExpression"; }
  std::string description() const override { return regex_->pattern(); }
  const phone::Regex& regex() const { return *regex_; }

 private:
  std::shared_ptr<phone::Regex> regex_;
};

}  // namespace vistrel
