// Metadata rewrites inside HEIF, JPEG and PNG containers, checked by other readers too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Internal.h"
#include "TestImages.h"

using namespace imageio_test;
namespace fs = std::filesystem;

namespace {

// Asks the shell's command -v for the tool; exit status 0 means it is on PATH, otherwise callers
// skip or drop their external checks.
bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command, answering its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
    std::string out;
    // Appending 2>&1 folds standard error into the captured text, so tool messages appear in
    // assertion output.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return {-1, out};
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    // Gives -1 when popen fails or the child did not exit normally, for example on a signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The external tools need a path, so the bytes are written to a temporary file that is deleted
// when the object goes out of scope.
struct TempFile {
    fs::path path;
    explicit TempFile(const Bytes& data, const char* ext) {
        // Process id plus the shared counter keeps names distinct across test processes and within
        // one; the extension lets tools recognise the format.
        path = fs::temp_directory_path() /
               ("orvo-imageio-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ext);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    ~TempFile() { fs::remove(path); }
    static inline int counter = 0;
};

const Dict kTags{
    {keys::exif, Dict{{"LensModel", "Orvo Lens"}, {"FNumber", 2.8}}},
    {keys::gps, Dict{{"Latitude", 48.85}, {"LatitudeRef", "N"}, {"Longitude", 2.35}, {"LongitudeRef", "E"}}},
};

}  // namespace

TEST(ImageIOContainer, HeifWithReplacedExifPassesOtherReaders) {
    if (!haveTool("heif-info") || !haveTool("exiftool")) GTEST_SKIP() << "heif-info or exiftool missing";
    // Starting with EXIF already present makes the rewrite replace a block rather than only add
    // one.
    const Bytes original = encode(types::heic, photoLike(64, 48), Dict{{keys::exif, Dict{{"LensModel", "first"}}}});
    Bytes file = rewrite(original, kTags);
    // Rewriting again and again keeps a valid file (each time the old EXIF is zeroed).
    file = rewrite(rewrite(file, kTags), kTags);
    TempFile tmp(file, ".heic");
    auto [infoStatus, info] = run("heif-info " + tmp.path.string());
    EXPECT_EQ(infoStatus, 0) << info;
    EXPECT_NE(info.find("64x48"), std::string::npos) << info;
    EXPECT_NE(info.find("Exif"), std::string::npos) << info;
    // With -s -s -s exiftool prints bare values one per line in the order asked, and -n gives
    // plain numbers, so the three tags yield exactly three lines.
    auto [exifStatus, exif] = run("exiftool -s -s -s -LensModel -FNumber -GPSLatitude -n " + tmp.path.string());
    EXPECT_EQ(exifStatus, 0);
    EXPECT_EQ(exif, "Orvo Lens\n2.8\n48.85\n");
    auto [warnStatus, warnings] = run("exiftool -validate -warning -a " + tmp.path.string());
    // Only text containing Error fails; warnings from -validate are allowed.
    EXPECT_EQ(warnings.find("Error"), std::string::npos) << warnings;
}

TEST(ImageIOContainer, HeifWriterRefusesBrokenStructures) {
    const Bytes good = encode(types::heic, photoLike(16, 16));
    Bytes noMeta = good;
    // The end iterator drops the literal's terminating zero, so only the four letters are
    // searched.
    const auto meta = std::search(noMeta.begin(), noMeta.end(), std::begin("meta"), std::end("meta") - 1);
    ASSERT_NE(meta, noMeta.end());
    // Renaming the box type leaves the file parseable but without a meta box.
    std::copy_n("xxxx", 4, meta);
    Bytes badSize = good;
    // Box sizes are 32-bit big-endian at the start of each box, so this makes the ftyp size at
    // least 0xFF000000.
    badSize[0] = 0xFF;  // ftyp claims more than the file
    for (const Bytes* b : {&noMeta, &badSize}) {
        auto r = heifReplaceExif(*b, propertiesToExif(kTags));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().domain, "ImageIO");
    }
    // Cuts anywhere are refused or give a file; never a crash.
    for (std::size_t n = 0; n < good.size(); n += 7)
        (void)heifReplaceExif(Bytes(good.begin(), good.begin() + std::ptrdiff_t(n)), {});
}

TEST(ImageIOContainer, JpegAndPngRewritesKeepEveryOtherByte) {
    const Bytes jpeg = encode(types::jpeg, photoLike(40, 30), Dict{{keys::exif, Dict{{"LensModel", "a"}}}});
    const Bytes jpegOut = rewrite(jpeg, kTags);
    // JFIF stays first; the entropy-coded data is the same bytes.
    ASSERT_GT(jpegOut.size(), 20u);
    // Bytes 0 and 1 are SOI, so these are the first segment's marker; FF E0 is APP0.
    EXPECT_EQ(jpegOut[2], 0xFF);
    EXPECT_EQ(jpegOut[3], 0xE0);
    // Returns everything from the first FF DA start-of-scan marker to the end, or nothing if
    // absent.
    auto scan = [](const Bytes& b) {
        for (std::size_t i = 2; i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xDA) return Bytes(b.begin() + std::ptrdiff_t(i), b.end());
        return Bytes{};
    };
    EXPECT_FALSE(scan(jpeg).empty());
    EXPECT_EQ(scan(jpeg), scan(jpegOut));

    const Bytes png = encode(types::png, photoLike(40, 30), Dict{{keys::exif, Dict{{"LensModel", "a"}}}});
    const Bytes pngOut = rewrite(png, kTags);
    // The tail from the first IDAT on must match, so new metadata has to go before the image data.
    auto idat = [](const Bytes& b) {
        const char tag[] = "IDAT";
        auto at = std::search(b.begin(), b.end(), tag, tag + 4);
        return at == b.end() ? Bytes{} : Bytes(at, b.end());
    };
    EXPECT_FALSE(idat(png).empty());
    EXPECT_EQ(idat(png), idat(pngOut));
    if (haveTool("exiftool")) {
        TempFile tmp(pngOut, ".png");
        auto [status, out] = run("exiftool -s -s -s -LensModel " + tmp.path.string());
        EXPECT_EQ(out, "Orvo Lens\n");
    }
}
