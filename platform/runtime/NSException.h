#pragma once

#include <exception>
#include <string>

#include "platform/foundation/Value.h"

namespace phone {

// The run time's error: raised for programming mistakes the platform reports instead of crashing
// (an unrecognized selector, removing an observer that was never added). Callers catch it at their edges.
class NSException : public std::exception {
 public:
  NSException(std::string name, std::string reason, Dictionary userInfo = {});

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const Dictionary& userInfo() const { return userInfo_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  Dictionary userInfo_;
};

inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSRangeException = "NSRangeException";
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";

}  // namespace phone
