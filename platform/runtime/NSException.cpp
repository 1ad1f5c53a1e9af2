/*
 * Builds the exception by moving its three arguments into members it then owns.
 */
#include "platform/runtime/NSException.h"

#include <utility>

namespace phone {

NSException::NSException(std::string name, std::string reason, Dictionary userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

}  // namespace phone
