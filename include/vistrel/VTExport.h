#pragma once

/// @file
/// Marks what the SDK's shared library exports; everything else in it stays internal.

#if defined(VT_STATIC)
#define VT_EXPORT
#else
#define VT_EXPORT __attribute__((visibility("default")))
#endif
