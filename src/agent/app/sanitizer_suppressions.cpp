// Leaks that the leak checker of sanitizer builds must not blame on us: caches that fontconfig and
// WebKit's JavaScript engine keep for the life of the process and never free. Unused in other builds.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}
