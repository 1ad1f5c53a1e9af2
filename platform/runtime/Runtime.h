#pragma once

// The object run time: classes and selectors, method tables and replacement, protocols,
// associated objects, weak values and key-value observation.
#include "platform/runtime/AssociatedObjects.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Implementation.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/NSException.h"
#include "platform/runtime/NSValue.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/runtime/Selector.h"
