#pragma once

// Sanitizer builds only: the font and text libraries under Pango are not instrumented, so their own
// lock-free caches and slice allocator look racy to ThreadSanitizer, and fontconfig keeps its parsed
// configuration for the life of the process. Our code is checked in full; only those libraries are
// excused. The sanitizers read these hooks from the executable; tests/TestMain.cpp includes this header,
// so every test binary has them (include it nowhere else).

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libharfbuzz.so\n"
         "race:libpango-1.0.so\n"
         "race:libpangoft2-1.0.so\n"
         "race:libpangocairo-1.0.so\n"
         "race:libcairo.so\n"
         "race:libpixman-1.so\n"
         "race:libfreetype.so\n"
         "mutex:libpangoft2-1.0.so\n"
         "mutex:libglib-2.0.so\n"
         "called_from_lib:libfontconfig.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// OpenSSL keeps per-thread state of the transfer threads until process exit; its frames carry no frame
// pointers, so the report cannot say more than "libcrypto".
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libcrypto.so\n";
}
#endif
