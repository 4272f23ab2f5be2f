// Settings for the sanitizer builds' runtime, unused in other builds.
//
// Leaks that the leak checker must not blame on us: caches that fontconfig and WebKit's JavaScript
// engine keep for the life of the process and never free.
//
// The interface libraries come in with dlopen, so their thread-local storage is allocated
// dynamically. The runtime's tracking of such blocks (through __tls_get_addr) records garbage ranges
// for some of WebKit's threads on this glibc, and the leak checker then crashes scanning them at exit;
// without the tracking, those blocks are simply not scanned.

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __asan_default_options();

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
