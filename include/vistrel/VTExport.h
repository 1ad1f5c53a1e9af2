#pragma once

/// @file
/// Marks what the SDK's shared library exports; everything else in it stays internal.

#if defined(VT_STATIC)
/// Empty when the SDK is linked statically.
#define VT_EXPORT
#else
/// Exports the declaration from the SDK's shared library.
#define VT_EXPORT __attribute__((visibility("default")))
#endif
