// libx265 keeps about 1 KB per encoder it opens (x265 3.5), and Exiv2 keeps the XMP namespaces
// it registers while reading a photo's XMP for the life of the process; neither is ours to
// free. Every other leak still fails the sanitizer run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:Exiv2::XmpProperties::registerNs\n";
}
