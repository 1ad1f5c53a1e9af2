#pragma once

/// @file

#include "vistrel/VTExport.h"

#include <cstdint>

namespace vistrel {

/// Kinds of property stores; each is also the name of its file.
VT_EXPORT extern const char* const
    VTSessionProperties;  ///< "session_properties": user properties of the host
VT_EXPORT extern const char* const
    VTGlobalEventProperties;                          ///< "global_event_properties": added to every event
VT_EXPORT extern const char* const VTSettings;        ///< "vistrel-settings": the SDK's own settings
VT_EXPORT extern const char* const VTUserIdentifier;  ///< "user-identifier"

/// Options of a stored property (Vistrel::setSessionPropertyValue and friends).
enum VTPropertyOptions : std::uint64_t { VTPropertyOptionNone = 0, VTPropertyOptionImmutable = 1 };

}  // namespace vistrel
