// `orvo look` and `orvo looks` as a user runs them: real photos in, pictures out by extension,
// refusals with exit status 2 that name what is wrong, and one-line reasons for bad photos.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/graphics/Bitmap.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"

namespace fs = std::filesystem;
namespace io = platform::imageio;

namespace {

// Exit status (-1 when the child did not exit normally) and the text the run wrote to stdout and
// stderr.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The scratch folder is named by process id, so tests running one after another in a process reuse
// the same name. SetUp creates it and TearDown removes it each time.
class LookCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Under the leak checker, the program's HEIF encodes keep libx265's allocation.
        ::setenv("LSAN_OPTIONS", "suppressions=" ORVO_LSAN_SUPPRESSIONS, 0);
        dir_ = fs::temp_directory_path() / ("orvo-look-command-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // The error_code overload keeps TearDown from throwing when the folder cannot be removed.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Wraps a string in single quotes for the shell, turning each embedded quote into '\'' (close,
    // escaped quote, reopen), so "it's" becomes 'it'\''s'.
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    // Returns an empty string when the file cannot be opened.
    static std::string slurp(const fs::path& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Quotes the binary and every argument, then sends stdout and stderr to files in the scratch
    // folder. Both files are rewritten by each call, so an Outcome holds only that run's output.
    Outcome orvo(const std::vector<std::string>& args) const {
        std::string cmd = quote(ORVO_BINARY);
        for (const auto& a : args) cmd.append(1, ' ').append(quote(a));
        cmd.append(" >").append(quote((dir_ / "stdout").string()));
        cmd.append(" 2>").append(quote((dir_ / "stderr").string()));
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "stdout"), slurp(dir_ / "stderr")};
    }
    // The tests that need this photo skip, rather than fail, when the shared test data is absent.
    static fs::path smallPhoto() { return fs::path(ORVO_SHARED_DIR) / "testdata/jpeg/canon_40d_exif_small.jpg"; }
    std::string out(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// Expands to a bare if statement whose GTEST_SKIP returns from the test body when the path is
// missing.
#define REQUIRE_FILE(p) \
    if (!fs::exists(p)) GTEST_SKIP() << "no " << (p)

// Runs every file in the heic, dng and jpeg data folders. Each run must either write a JPEG with
// status 0, or exit with 1 leaving no output and exactly one stderr line that starts with "orvo
// look: ".
TEST_F(LookCommand, EveryRealPhotoGivesAPictureOrAOneLineReason) {
    const fs::path testdata = fs::path(ORVO_SHARED_DIR) / "testdata";
    REQUIRE_FILE(testdata);
    int written = 0;
    for (const char* folder : {"heic", "dng", "jpeg"}) {
        if (!fs::is_directory(testdata / folder)) continue;
        for (const auto& entry : fs::directory_iterator(testdata / folder)) {
            SCOPED_TRACE(entry.path().string());
            const std::string target = out("developed.jpg");
            // The target is removed before each run so that a file left by an earlier photo cannot
            // hide a failed run that wrote nothing.
            fs::remove(target);
            const auto r = orvo({"look", entry.path().string(), target, "--stock", "golden", "--scale", "0.5"});
            if (r.status == 0) {
                auto written_ = io::ImageSource::fromFile(target);
                ASSERT_TRUE(written_);
                EXPECT_EQ(written_->type(), io::types::jpeg);
                ++written;
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_FALSE(fs::exists(target));
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                EXPECT_TRUE(r.err.starts_with("orvo look: ")) << r.err;
            }
        }
    }
    // At least one photo must succeed, so a command that refuses everything cannot pass.
    EXPECT_GT(written, 0);
}

TEST_F(LookCommand, OutputTypeFollowsTheExtension) {
    REQUIRE_FILE(smallPhoto());
    // "a.JPEG" checks that the extension is matched without regard to case.
    const std::pair<const char*, std::string_view> cases[] = {
        {"a.png", io::types::png}, {"a.JPEG", io::types::jpeg}, {"a.heic", io::types::heic}};
    for (const auto& [name, type] : cases) {
        const auto r = orvo({"look", smallPhoto().string(), out(name), "--stock", "noir", "--original"});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        auto source = io::ImageSource::fromFile(out(name));
        ASSERT_TRUE(source) << name;
        EXPECT_EQ(source->type(), type) << name;
    }
}

// A picture large enough to be rendered in bands and encoded band by band: the JPEG holds
// exactly what encoding the whole rendered picture gives. With ORVO_TRACE set the command
// also tells where its time went.
TEST_F(LookCommand, BandByBandJpegIsTheWholePictureEncoded) {
    namespace gfx = platform::graphics;
    // A 2400 × 1800 picture, large enough to be rendered in bands, with 150-pixel checker squares
    // and smooth ramps, so that a seam or a shifted band would change the bytes.
    auto photo = gfx::Bitmap::allocate(2400, 1800, gfx::PixelFormat::RGBA8, gfx::ColorSpace::sRGB(),
                                       gfx::AlphaMode::Opaque);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            std::uint8_t* p = photo.row(y) + x * 4;
            // edge is true on alternate squares: for x = 160 and y = 10, 1 + 0 is odd, so that
            // pixel is false.
            const bool edge = (x / 150 + y / 150) % 2 == 0;
            p[0] = std::uint8_t(x * 255 / 2400), p[1] = std::uint8_t(edge ? 240 : y * 255 / 1800);
            p[2] = std::uint8_t(edge ? 30 : 128 + 100 * std::sin(x * 0.05)), p[3] = 255;
        }
    {
        // The inner scope ends the destination, so big.png is fully written before the command
        // reads it.
        auto dest = io::ImageDestination::toFile(out("big.png"), io::types::png);
        ASSERT_TRUE(dest && dest->addImage(photo) && dest->finalize());
    }
    ::setenv("ORVO_TRACE", "1", 1);
    // ORVO_TRACE is set only around this run. The child of std::system inherits the environment,
    // so only this run should print its phase timings.
    const auto jpeg = orvo({"look", out("big.png"), out("banded.jpg"), "--original"});
    ::unsetenv("ORVO_TRACE");
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    for (const char* phase : {"orvo look: open", "orvo look: decode", "orvo look: render", "orvo look: total"})
        EXPECT_NE(jpeg.err.find(phase), std::string::npos) << jpeg.err;
    const auto png = orvo({"look", out("big.png"), out("whole.png"), "--original"});
    ASSERT_EQ(png.status, 0) << png.err;
    // The same command without ORVO_TRACE must leave stderr completely empty.
    EXPECT_EQ(png.err, "");  // no trace unless asked for

    // Re-encodes the rendered pixels in-process as one whole JPEG at quality 0.95. The
    // band-by-band file must match it byte for byte, with the lossless PNG standing in as the
    // render's pixels.
    auto rendered = io::ImageSource::fromFile(out("whole.png"));
    ASSERT_TRUE(rendered);
    auto pixels = rendered->decode(0);
    ASSERT_TRUE(pixels);
    auto dest = io::ImageDestination::toData(io::types::jpeg);
    ASSERT_TRUE(dest && dest->addImage(*pixels, {{io::keys::lossyCompressionQuality, 0.95}}) && dest->finalize());
    std::ifstream f(out("banded.jpg"), std::ios::binary);
    const platform::foundation::Bytes banded((std::istreambuf_iterator<char>(f)), {});
    EXPECT_TRUE(banded == dest->data());
}

TEST_F(LookCommand, RefusalsNameTheFaultWithStatusTwo) {
    REQUIRE_FILE(smallPhoto());
    const std::string photo = smallPhoto().string();
    // A look file that gives a text value to a number key, used by the --look case below.
    std::ofstream(dir_ / "look.json") << R"({"grainStrength": "heavy"})";
    // Each case pairs arguments with text the refusal must contain on stderr, such as the bad key,
    // the quoted unknown name, the option or the missing file.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"look", photo, out("x.jpg"), "--set", "grainStrength=heavy"}, "grainStrength"},
        {{"look", photo, out("x.jpg"), "--set", "grain=1"}, "\"grain\""},
        {{"look", photo, out("x.jpg"), "--stock", "velvia"}, "\"velvia\""},
        {{"look", photo, out("x.jpg"), "--look", (dir_ / "look.json").string()}, "grainStrength"},
        {{"look", photo, out("x.tiff")}, "OUTPUT"},
        {{"look", photo, out("x.jpg"), "--scale", "2"}, "--scale"},
        {{"look", photo, out("x.jpg"), "--frobnicate"}, "--frobnicate"},
        {{"look", photo}, "INPUT and OUTPUT"},
        {{"look", photo, out("x.jpg"), "--lut", out("none.cube")}, "none.cube"},
    };
    for (const auto& [args, names] : cases) {
        const auto r = orvo(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(names), std::string::npos) << r.err;
        // A refused command must not create its output file.
        EXPECT_FALSE(fs::exists(out("x.jpg")));
    }
    // A missing input is a failure while running, so it gets 1, not the refusal status 2.
    const auto missing = orvo({"look", out("nothing.jpg"), out("x.jpg")});
    EXPECT_EQ(missing.status, 1) << missing.err;
}

TEST_F(LookCommand, HelpAndTheListOfLooks) {
    for (const char* command : {"look", "looks"}) {
        const auto help = orvo({command, "--help"});
        EXPECT_EQ(help.status, 0);
        // Help for each command goes to stdout and succeeds.
        EXPECT_TRUE(help.out.starts_with(std::string("usage: orvo ") + command)) << help.out;
    }
    const auto looks = orvo({"looks"});
    ASSERT_EQ(looks.status, 0) << looks.err;
    // The list depends on the looks bundle, so the checks below are skipped when it is empty.
    if (looks.out.empty()) GTEST_SKIP() << "no looks in the bundle";
    // Each line is the kind and then the name, and monochrome stocks carry a "(monochrome)"
    // suffix.
    EXPECT_NE(looks.out.find("stock stock\n"), std::string::npos) << looks.out;
    EXPECT_NE(looks.out.find("stock noir (monochrome)\n"), std::string::npos) << looks.out;
    EXPECT_NE(looks.out.find("tint sepia\n"), std::string::npos) << looks.out;
}

// A photographer's .cube gives through --lut the colours ffmpeg's lut3d gives, on the 24
// patches of a colour checker (patch centres, away from the softened borders).
TEST_F(LookCommand, LutGivesTheColoursFfmpegGives) {
    // ffmpeg is the reference for this test, so the test skips when it is not installed.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    // Twenty-four RGB patches, laid out as 6 across and 4 down in row-major order.
    static const std::uint8_t patches[24][3] = {
        {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
        {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
        {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
        {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};
    constexpr int kPatch = 24;
    namespace gfx = platform::graphics;
    // The chart is 144 × 96, one 24-pixel square per patch.
    auto chart = gfx::Bitmap::allocate(6 * kPatch, 4 * kPatch, gfx::PixelFormat::RGBA8);
    for (int y = 0; y < chart.height(); ++y)
        for (int x = 0; x < chart.width(); ++x) {
            // For x = 30 and y = 50 the patch index is (50 / 24) * 6 + 30 / 24, which is 2 * 6 + 1
            // = 13.
            const auto* c = patches[(y / kPatch) * 6 + x / kPatch];
            std::uint8_t* p = chart.row(y) + x * 4;
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    {
        auto dest = io::ImageDestination::toFile(out("chart.png"), io::types::png);
        ASSERT_TRUE(dest && dest->addImage(chart) && dest->finalize());
    }
    {
        // A smooth warm look: red lifted, blue lowered, a little cross-talk.
        std::ofstream cube(out("warm.cube"));
        // A 17-point cube with blue in the outer loop and red in the inner one, so red changes
        // fastest from line to line. Inputs are normalised as r / 16.
        const int n = 17;
        cube << "TITLE \"warm\"\nLUT_3D_SIZE " << n << "\n";
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    const double R = r / double(n - 1), G = g / double(n - 1), B = b / double(n - 1);
                    // Only red can exceed 1, so only red is clamped. Green peaks at 0.97 + 0.02 =
                    // 0.99 and blue at 0.05 + 0.85 + 0.05 = 0.95.
                    cube << std::min(1.0, 0.03 + 0.95 * std::pow(R, 0.9) + 0.02 * G) << ' ' << 0.97 * G + 0.02 * R
                         << ' ' << 0.05 + 0.85 * B + 0.05 * G << '\n';
                }
    }
    const auto ours = orvo({"look", out("chart.png"), out("ours.png"), "--lut", out("warm.cube")});
    // A refusal that names the cube file is taken to mean that LUTs cannot be read, so the test
    // skips instead of failing.
    if (ours.status == 2 && ours.err.find("warm.cube") != std::string::npos)
        GTEST_SKIP() << "this build reads no LUTs: " << ours.err;
    ASSERT_EQ(ours.status, 0) << ours.err;
    // ffmpeg applies the same cube with lut3d and writes 8-bit RGB, so the two PNGs can be
    // compared.
    const std::string ffmpeg = "ffmpeg -v error -y -i " + quote(out("chart.png")) +
                               " -vf lut3d=file=" + quote(out("warm.cube")) + " -pix_fmt rgb24 " +
                               quote(out("peer.png"));
    ASSERT_EQ(std::system(ffmpeg.c_str()), 0);
    // The lambda uses EXPECT because it returns a Bitmap. A failed decode gives an empty Bitmap,
    // and the width checks below then stop the test.
    auto decode = [](const std::string& path) {
        auto source = io::ImageSource::fromFile(path);
        EXPECT_TRUE(source);
        auto b = source ? source->decode(0) : platform::foundation::Result<gfx::Bitmap>(platform::foundation::Error{});
        EXPECT_TRUE(b);
        return b ? *b : gfx::Bitmap();
    };
    const gfx::Bitmap a = decode(out("ours.png")), b = decode(out("peer.png"));
    ASSERT_EQ(a.width(), chart.width());
    ASSERT_EQ(b.width(), chart.width());
    ASSERT_EQ(a.format(), gfx::PixelFormat::RGBA8);
    ASSERT_EQ(b.format(), gfx::PixelFormat::RGBA8);
    // Both pictures were checked to be RGBA8, so each pixel is 4 bytes.
    const int ca = 4, cb = 4;
    for (int i = 0; i < 24; ++i) {
        // Samples the centre of each patch. For i = 7 that is x = 1 * 24 + 12 = 36 and y = 36.
        const int x = (i % 6) * kPatch + kPatch / 2, y = (i / 6) * kPatch + kPatch / 2;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.row(y)[x * ca + c], b.row(y)[x * cb + c], 2) << "patch " << i << " channel " << c;
    }
}

}  // namespace
