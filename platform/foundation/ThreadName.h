#pragma once

#include <pthread.h>

namespace phone {

// Names the calling thread (at most 15 characters show), so the host's tools (top -H, a debugger, a
// profile) can tell the platform's threads apart.
inline void nameThisThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace phone
