// libx265 keeps about 1 KB per encoder it opens (x265 3.5, not ours to free); every other leak
// still fails the sanitizer run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
