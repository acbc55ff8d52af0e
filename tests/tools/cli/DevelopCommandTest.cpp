// `orvo develop` and `orvo library` as a photographer runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstdlib>
#include <sys/wait.h>

#include "library/CustomMethods.h"
#include "platform/foundation/RunLoop.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
namespace imageio = platform::imageio;
using platform::foundation::Bytes;
using platform::foundation::Dict;
using platform::foundation::Value;
using platform::graphics::AlphaMode;
using platform::graphics::Bitmap;
using platform::graphics::ColorSpace;
using platform::graphics::PixelFormat;

namespace {

// Result of one run of the program. status stays -1 when popen fails or the child did not exit
// normally, out is everything read from the pipe (stdout), and err is stderr, read back from a
// file after the child has finished.
struct CliRun {
    int status = -1;
    std::string out, err;
};

// Each test gets its own scratch folder, created in SetUp and removed with everything in it in
// TearDown, so libraries, exports and inputs never outlive the test.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // Under the leak checker, the program's HEIF encodes keep libx265's allocation.
        ::setenv("LSAN_OPTIONS", "suppressions=" ORVO_LSAN_SUPPRESSIONS, 0);
        // The folder name joins two random_device draws, so runs that happen at the same time are
        // unlikely to share a folder. The setenv call above passes 0 for overwrite, so an
        // LSAN_OPTIONS the caller already set is kept.
        std::random_device rd;
        dir = fs::temp_directory_path() / ("orvo-cli-develop-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Builds a shell command from ORVO_CLI, the raw args and a stderr redirect into the scratch
    // folder, then reads stdout through the pipe. Args are not quoted here, so callers quote
    // values with spaces themselves, as with "Test Look".
    CliRun orvo(const std::string& args) {
        const fs::path err = dir / "stderr.txt";
        FILE* p = popen((std::string(ORVO_CLI) + " " + args + " 2>" + err.string()).c_str(), "r");
        CliRun r;
        if (!p) return r;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
        // pclose waits for the child, so once it returns the stderr file is complete. A child
        // killed by a signal is reported as -1, not as its raw wait status.
        const int s = pclose(p);
        r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        // stderr.txt is overwritten by each run, so err holds only this run's messages.
        std::ifstream in(err);
        r.err.assign(std::istreambuf_iterator<char>(in), {});
        return r;
    }

    // The ofstream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete by the time its path is returned.
    fs::path file(const std::string& name, const Bytes& data) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path;
    }

    fs::path text(const std::string& name, const std::string& content) {
        std::ofstream(dir / name) << content;
        return dir / name;
    }

    // Makes a small opaque JPEG whose red channel ramps with x and green with y (x * 3 truncated
    // to a byte, so an 80-pixel-wide image peaks at 237), plus an Exif ExposureTime. EXPECT is
    // used instead of ASSERT because ASSERT can only return from a void function.
    static Bytes jpeg(int w, int h) {
        Bitmap b = Bitmap::allocate(w, h, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Opaque);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* px = b.row(y) + 4 * x;
                px[0] = std::uint8_t(x * 3), px[1] = std::uint8_t(y * 3), px[2] = 90, px[3] = 255;
            }
        auto d = imageio::ImageDestination::toData(imageio::types::jpeg);
        EXPECT_TRUE(d->addImage(b, Dict{{"{Exif}", Dict{{"ExposureTime", 0.01}}}}));
        EXPECT_TRUE(d->finalize());
        return d->data();
    }

    // The entries are sorted because directory_iterator gives no order, and tests index into the
    // result.
    static std::vector<fs::path> filesIn(const fs::path& folder) {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

// Mixes two good photos with one undecodable file and one missing path. The good ones must still
// be saved and listed, and each failure must get its own line naming the file and the reason.
TEST_F(Cli, DevelopsIntoTheAlbumNamesEachFailureAndListsAndExports) {
    const fs::path a = file("a.jpg", jpeg(80, 60)), b = file("b.jpg", jpeg(60, 80));
    const fs::path bad = file("bad.heic", Bytes{'a', 'b', 'c'});
    const fs::path library = dir / "Library";
    const fs::path look = text("look.json", R"({"filterSettings": {"grainStrength": 0}})");
    // Paths are joined with single spaces and left unquoted, so they rely on the scratch path
    // having no spaces.
    const std::string files = a.string() + " " + bad.string() + " " + b.string() + " " + (dir / "gone.jpg").string();
    CliRun r = orvo("develop " + files + " --look " + look.string() + " --set grainSize=2 --preset-name \"Test Look\"" +
                 " --note \"roll 1\" --library " + library.string());
    // Status 1 means some photos failed while the others were still developed. Option errors use
    // 2, as BadOptionsAreRefusedBeforeAnythingIsDeveloped expects.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("saved " + a.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("saved " + b.string()), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("FAILED " + bad.string() + ": the photo cannot be decoded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("FAILED " + (dir / "gone.jpg").string() + ": cannot read"), std::string::npos) << r.err;

    CliRun list = orvo("library list --json --library " + library.string());
    ASSERT_EQ(list.status, 0) << list.err;
    auto json = Value::fromJson(list.out);
    ASSERT_TRUE(json && json->array()) << list.out;
    // Only the two photos that were saved are entered in the library, so the failures leave no
    // entries behind.
    ASSERT_EQ(json->array()->size(), 2u);
    for (const auto& item : json->array()->items()) {
        auto source = imageio::ImageSource::fromFile(*item.dict()->get("file").string());
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), imageio::types::heic);  // the default "fileExt"
        const Dict exif = *source->properties(0)->get("{Exif}").dict();
        // The --preset-name value is expected in Exif LensModel and the --note value in
        // UserComment.
        EXPECT_EQ(exif.get("LensModel"), Value("Test Look"));
        EXPECT_EQ(exif.get("UserComment"), Value("roll 1"));
    }

    const fs::path out = dir / "export";
    // Exporting twice into the same folder must leave four files: the second export adds its two
    // files under new names and does not overwrite the first two.
    ASSERT_EQ(orvo("library export " + out.string() + " --library " + library.string()).status, 0);
    ASSERT_EQ(orvo("library export " + out.string() + " --library " + library.string()).status, 0);
    EXPECT_EQ(filesIn(out).size(), 4u) << "a second export keeps the first one's files";
}

// The script layer's library module reads what the command saved: lens model, note, scene type.
TEST_F(Cli, DevelopedPhotosReadBackThroughTheLibraryModule) {
    using namespace std::chrono_literals;
    namespace photos = platform::photos;
    // Develops one photo with prefs, then reads it back in-process through CustomMethods instead
    // of through the command line.
    const fs::path a = file("a.jpg", jpeg(80, 60));
    const fs::path library = dir / "Library";
    const fs::path prefs = text("prefs.json", R"({"shootingMode": "portrait", "aperture": 2.8})");
    CliRun r = orvo("develop " + a.string() + " --prefs " + prefs.string() + " --preset-name \"Road Look\"" +
                    " --note \"roll 2\" --library " + library.string());
    ASSERT_EQ(r.status, 0) << r.err;

    // The decoder is installed before the library is opened, and the shared library is set so that
    // getPhotos reads the one the command just wrote.
    photos::setImageDecoder(photos::codecImageDecoder());
    auto opened = photos::PhotoLibrary::open(library);
    ASSERT_TRUE(opened) << opened.error().message();
    photos::PhotoLibrary::setShared(*opened);
    std::optional<platform::foundation::Array> answer;
    // getPhotos answers through a callback, so the main run loop is pumped until the answer
    // arrives or 20 seconds pass.
    orvo::CustomMethods().getPhotos(0, [&](const platform::foundation::Array& v) { answer = v; });
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return answer.has_value(); }, 20s));
    // The shared library is cleared straight away so that no later test sees this one.
    photos::PhotoLibrary::setShared(nullptr);
    // The answer is an array of arrays: one inner array holding the single developed photo, whose
    // exifData carries the preset name, the note and the shooting mode from prefs.
    ASSERT_EQ(answer->size(), 1u);
    const auto& items = (*answer)[0].array()->items();
    ASSERT_EQ(items.size(), 1u);
    const Dict exif = *items[0].dict()->get("exifData").dict();
    EXPECT_EQ(exif.get("LensModel"), Value("Road Look"));
    EXPECT_EQ(exif.get("UserComment"), Value("roll 2"));
    EXPECT_EQ(exif.get("ShootingMode"), Value("portrait"));
}

TEST_F(Cli, OutFolderGetsTheFilesTheAlbumWouldGet) {
    const fs::path a = file("a.jpg", jpeg(80, 60));
    // saveOriginal asks for an original next to the developed file, fileExt switches the output
    // from the default HEIC to JPEG, and aspectRatio 1/1 crops the picture to a square.
    const fs::path prefs = text("prefs.json", R"({"saveOriginal": 1, "fileExt": "jpeg", "aspectRatio": "1/1"})");
    const fs::path out = dir / "out";
    CliRun r = orvo("develop " + a.string() + " --prefs " + prefs.string() + " --orientation 2 --out " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = filesIn(out);
    ASSERT_EQ(files.size(), 2u);
    // After sorting, "a-original.jpg" comes before "a.jpg" because '-' sorts before '.', so index
    // 0 is the original.
    EXPECT_EQ(files[0].filename(), "a-original.jpg");
    EXPECT_EQ(files[1].filename(), "a.jpg");
    // The expected lens models follow the sorted file order: the original first, then the
    // developed picture.
    const char* lenses[] = {"PLUME: STOCK DIGI-N", "PLUME"};
    for (int i = 0; i < 2; ++i) {
        auto source = imageio::ImageSource::fromFile(files[std::size_t(i)]);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), imageio::types::jpeg);
        const Dict p = *source->properties(0);
        EXPECT_EQ(p.get("PixelWidth"), Value(40));  // 60 × 60 less 10 a side
        EXPECT_EQ(p.get("{Exif}").dict()->get("LensModel"), Value(lenses[i]));
    }
    // The same photo again never replaces what is there.
    ASSERT_EQ(orvo("develop " + a.string() + " --out " + out.string()).status, 0);
    // A second run without prefs writes only the developed file. That makes three files, and the
    // two already in the folder are left untouched.
    EXPECT_EQ(filesIn(out).size(), 3u);
}

// Each command is malformed: no photos, a refused orientation, a --set without '=', a missing look
// file, a look file that is not an object, both --library and --out, an unknown flag, and
// incomplete library subcommands. Each must exit with 2 and say why on stderr.
TEST_F(Cli, BadOptionsAreRefusedBeforeAnythingIsDeveloped) {
    const fs::path a = file("a.jpg", jpeg(40, 30));
    const std::string lib = " --library " + (dir / "Library").string();
    const std::vector<std::string> cases = {"develop" + lib, "develop " + a.string() + " --orientation 4" + lib,
                                   "develop " + a.string() + " --set grain" + lib,
                                   "develop " + a.string() + " --look " + (dir / "none.json").string() + lib,
                                   "develop " + a.string() + " --look " + text("x.json", "[1]").string() + lib,
                                   "develop " + a.string() + " --library a --out b", "develop " + a.string() + " --bogus",
                                   "library", "library list --bogus", "library export"};
    for (const auto& args : cases) {
        CliRun r = orvo(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << args;
    }
    // Passes if the originals folder is missing or empty, which shows that no refused command
    // developed anything into the library.
    EXPECT_FALSE(fs::exists(dir / "Library" / "originals") && !fs::is_empty(dir / "Library" / "originals"));
}

}  // namespace
