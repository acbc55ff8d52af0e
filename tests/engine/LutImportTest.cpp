// A photographer's own LUT as a film stock: .cube text and Hald CLUT pictures resampled onto the
// stock layout, what is refused (and where), the stock names, and colours against ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "engine/ColorCube.h"
#include "engine/FilterController.h"
#include "engine/LutImport.h"
#include "platform/imageio/ImageSource.h"

using namespace enginetest;
using namespace orvo;

namespace {

using Rgbd = std::array<double, 3>;
using LutFunction = std::function<Rgbd(double, double, double)>;

Rgbd identity(double r, double g, double b) { return {r, g, b}; }
// Smooth and non-linear, inside [0, 1] everywhere.
Rgbd curved(double r, double g, double b) { return {r * r, 0.2 + 0.6 * g * (0.5 + 0.5 * b), 0.9 - 0.8 * b + 0.1 * r}; }

// Writes .cube text with red varying fastest, then green, then blue. Each level i is placed at i /
// (n - 1), so the lattice spans 0 to 1, and every value is printed with six decimals. An optional
// header goes before the size line; n = 2 gives eight rows.
std::string cubeText(int n, const LutFunction& f, const std::string& header = "") {
    std::ostringstream s;
    s << header << "LUT_3D_SIZE " << n << "\n";
    char row[96];
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const Rgbd v = f(double(r) / (n - 1), double(g) / (n - 1), double(b) / (n - 1));
                std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", v[0], v[1], v[2]);
                s << row;
            }
    return s.str();
}

// A Hald CLUT of `level` made of f (8-bit).
Bitmap haldImage(int level, const LutFunction& f) {
    // A Hald picture of level L is L³ pixels square and holds L² lattice levels per axis. Pixel i
    // in row order stands for red i mod n, green (i / n) mod n and blue i / n². Level 8 gives
    // 512×512 with 64 levels, the stock's own layout.
    const int side = level * level * level, n = level * level;
    return rgba8(side, side, [&](int x, int y) {
        const int i = y * side + x;
        const Rgbd v = f(double(i % n) / (n - 1), double(i / n % n) / (n - 1), double(i / (n * n)) / (n - 1));
        auto byte = [](double c) { return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
        return RGBA{byte(v[0]), byte(v[1]), byte(v[2]), 255};
    });
}

// The stock's entry order is index r + 64g + 4096b, wrapped into 512-pixel rows. For 63, 63, 63
// the index is 262143, the last pixel at 511, 511.
RGBA stockEntry(const Bitmap& stock, int r, int g, int b) {
    const int e = r + 64 * g + 4096 * b;
    return pixel(stock, e % 512, e / 512);
}

// The largest difference of any component of any entry from what f gives at the entry's input.
int maxErrorAgainst(const Bitmap& stock, const LutFunction& f) {
    // Each entry is compared with f at level / 63, clamped and rounded to a byte as the stock
    // would store it. An alpha below 255 also counts as error.
    int worst = 0;
    for (int b = 0; b < 64; ++b)
        for (int g = 0; g < 64; ++g)
            for (int r = 0; r < 64; ++r) {
                const RGBA got = stockEntry(stock, r, g, b);
                const Rgbd want = f(r / 63.0, g / 63.0, b / 63.0);
                for (int c = 0; c < 3; ++c)
                    worst =
                        std::max(worst, std::abs(int(got[c]) - int(std::lround(std::clamp(want[c], 0.0, 1.0) * 255))));
                worst = std::max(worst, 255 - int(got[3]));
            }
    return worst;
}

int maxDifference(const Bitmap& a, const Bitmap& b) {
    int worst = 0;
    // Only bytes present in both buffers are compared, so a size mismatch goes unseen here;
    // expectStockLayout checks the size.
    for (std::size_t i = 0; i < a.byteCount() && i < b.byteCount(); ++i)
        worst = std::max(worst, std::abs(int(a.data()[i]) - int(b.data()[i])));
    return worst;
}

// The shape every import must yield: the 512×512 stock picture as unpadded RGBA8 rows in sRGB.
void expectStockLayout(const Bitmap& stock) {
    EXPECT_EQ(stock.width(), 512);
    EXPECT_EQ(stock.height(), 512);
    EXPECT_EQ(stock.format(), PixelFormat::RGBA8);
    EXPECT_EQ(stock.bytesPerRow(), 512u * 4);
    EXPECT_EQ(stock.colorSpace(), ColorSpace::sRGB());
}

fs::path tempDir(const std::string& name) {
    // The process id and a per-test name keep concurrent runs apart. create_directories does not
    // fail when the directory already exists.
    const fs::path dir = fs::temp_directory_path() / ("orvo-lut-test-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir);
    return dir;
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void writePNG(const fs::path& path, const Bitmap& b) {
    // ASSERT in this void helper only returns from the helper, so after a failed write the calling
    // test goes on.
    auto dest = platform::imageio::ImageDestination::toFile(path, platform::imageio::types::png);
    ASSERT_TRUE(dest);
    ASSERT_TRUE(dest->addImage(b));
    ASSERT_TRUE(dest->finalize());
}

std::optional<Bitmap> decodeFile(const fs::path& path) {
    auto source = platform::imageio::ImageSource::fromFile(path);
    if (!source) return std::nullopt;
    // Only the first image in the file is decoded, then repacked as RGBA8; any failure gives
    // nullopt.
    auto bitmap = source->decode(0);
    if (!bitmap) return std::nullopt;
    return packedRGBA8(*bitmap);
}

// Optional bench LUTs under the shared directory set at build time. Tests that use them skip, or
// leave them out, when they are absent.
const fs::path kBench = fs::path(ORVO_SHARED_DIR) / "bench";

}  // namespace

TEST(LutImport, IdentityCubeRoundTripsToTheIdentityStockWhoseCubeMapsColoursToThemselves) {
    // A 64-level identity cube needs no resampling and must match identityStock byte for byte.
    auto stock = parseCubeLut(cubeText(64, identity));
    ASSERT_TRUE(stock) << stock.error().message;
    expectStockLayout(*stock);
    EXPECT_EQ(maxDifference(*stock, identityStock()), 0);

    TestBundle bundle;
    // A clear skinTones image goes into the test bundle before the engine loads any stock, here
    // and in the tests below.
    bundle.addPNG("skinTones", clearSkinTones());
    FilterController engine;
    const std::string name = installLutStock(*stock, "identity.cube");
    engine.loadFilmStock(name);
    ASSERT_EQ(engine.currentFilmStock(), name);
    const std::vector<RGBA> colours = {{255, 0, 0, 255},    {0, 255, 0, 255},    {0, 0, 255, 255},
                                       {30, 140, 220, 255}, {200, 120, 90, 255}, {128, 128, 128, 255}};
    Bitmap strip = rgba8(int(colours.size()), 1, [&](int x, int) { return colours[std::size_t(x)]; });
    // Only the loaded stock's colour cube filter is applied, not the whole look, so the colours
    // must come back within one level.
    Bitmap out = renderRGBA8(engine.filterContext(), engine.applyFilter(engine.filmStockCubes()->colorCubeFilter.get(),
                                                                        Image::fromBitmap(strip)));
    for (std::size_t i = 0; i < colours.size(); ++i)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel(out, int(i), 0)[c], colours[i][c], 1) << "colour " << i;
}

TEST(LutImport, OtherLatticeSizesAreResampledTrilinearly) {
    // Trilinear resampling reproduces an affine map exactly at any size (even 2) and follows a
    // smooth one closely at the usual sizes.
    const LutFunction affine = [](double r, double g, double b) { return Rgbd{1 - r, 0.25 + 0.5 * g, 0.5 * (r + b)}; };
    // Sizes 2 and 17 are coarser than the 64-level stock, 33 and 65 are common sizes, and 64
    // matches the stock's own size.
    const struct {
        int n;
        LutFunction f;
        const char* what;
    } cases[] = {{2, affine, "2, affine"},   {2, identity, "2, identity"}, {17, identity, "17, identity"},
                 {33, curved, "33, curved"}, {65, curved, "65, curved"},   {64, curved, "64, curved"}};
    for (const auto& c : cases) {
        auto stock = parseCubeLut(cubeText(c.n, c.f));
        ASSERT_TRUE(stock) << c.what << ": " << stock.error().message;
        expectStockLayout(*stock);
        // The tolerance is one 8-bit level at every one of the 262,144 entries.
        EXPECT_LE(maxErrorAgainst(*stock, c.f), 1) << c.what;
    }
}

TEST(LutImport, DomainLinesSayWhichInputsTheLatticeSpans) {
    // A 2-entry identity lattice: the output is where the input falls inside the domain.
    const struct {
        const char* header;
        std::array<int, 3> levels;
        RGBA want;
    } cases[] = {
        {"", {63, 0, 21}, {255, 0, 85, 255}},
        {"DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n", {63, 0, 21}, {128, 0, 43, 255}},
        {"DOMAIN_MIN -1 -1 -1\nDOMAIN_MAX 1 1 1\n", {63, 0, 21}, {255, 128, 170, 255}},
        // Inputs below the domain take its edge.
        {"DOMAIN_MIN 0 0 0.5\nDOMAIN_MAX 1 1 1\n", {63, 0, 21}, {255, 0, 0, 255}},
        {"DOMAIN_MIN 0 0 0.5\nDOMAIN_MAX 1 1 1\n", {0, 63, 63}, {0, 255, 255, 255}},
        {"LUT_3D_INPUT_RANGE 0 2\n", {63, 63, 0}, {128, 128, 0, 255}},
    };
    // Trace for levels 63, 0, 21, which are inputs 1, 0, 1/3. With domain 0 to 2 they become 0.5,
    // 0, 1/6, or 128, 0, 43. With domain -1 to 1 they become 1, 0.5, 2/3, or 255, 128, 170. With
    // blue's minimum at 0.5, a blue of 1/3 takes the edge and gives 0, while 1 gives 255.
    // LUT_3D_INPUT_RANGE 0 2 acts as a domain of 0 to 2 on all three channels.
    for (const auto& c : cases) {
        auto stock = parseCubeLut(cubeText(2, identity, c.header));
        ASSERT_TRUE(stock) << c.header << stock.error().message;
        const RGBA got = stockEntry(*stock, c.levels[0], c.levels[1], c.levels[2]);
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got[ch], c.want[ch], 1) << c.header << " component " << ch;
    }
}

TEST(LutImport, ValuesOutsideZeroToOneAreClamped) {
    // Size 3 with red -0.5, green 1.7 and blue r - b. Red always clamps to 0 and green to 255;
    // blue gives 0 where b equals or exceeds r, and 255 where r is 1 and b is 0.
    auto stock = parseCubeLut(cubeText(3, [](double r, double, double b) { return Rgbd{-0.5, 1.7, r - b}; }));
    ASSERT_TRUE(stock) << stock.error().message;
    EXPECT_EQ(stockEntry(*stock, 0, 0, 63), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(stockEntry(*stock, 63, 0, 0), (RGBA{0, 255, 255, 255}));
    EXPECT_EQ(stockEntry(*stock, 63, 40, 63), (RGBA{0, 255, 0, 255}));
}

TEST(LutImport, WritersVariationsReadAsThePlainText) {
    const std::string plain = cubeText(3, curved);
    const Bitmap want = *parseCubeLut(plain);
    auto replaceAll = [](std::string s, const std::string& from, const std::string& to) {
        // Advancing past the inserted text stops a replacement that contains the searched text,
        // such as "\n" to "\r\n", from matching again.
        for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
            s.replace(at, from.size(), to);
        return s;
    };
    // The rows without the size line, so each variant can write its own size line.
    const std::string body = plain.substr(plain.find('\n') + 1);
    // The variants are: CRLF and lone CR line ends; a byte-order mark, comments, a title holding
    // #, blank lines and other keywords before the size; tabs and trailing comments; plus signs
    // and blank lines at the end; exponent notation; and no final newline.
    const std::string variants[] = {
        replaceAll(plain, "\n", "\r\n"),
        replaceAll(plain, "\n", "\r"),
        "\xEF\xBB\xBF# made by hand\nTITLE \"a # look\"\n\nLUT_1D_INPUT_RANGE 0 1\nLUT_IN_VIDEO_RANGE\n" + plain,
        "LUT_3D_SIZE 3\n" + replaceAll(replaceAll(body, " ", "\t "), "\n", "  # row\n"),
        "LUT_3D_SIZE 3\n" + replaceAll(body, "0.", "+0.") + "\n\n",
        "LUT_3D_SIZE 3\n" + replaceAll(body, "0.000000", "0e-3"),
        plain.substr(0, plain.size() - 1),  // no newline at the end
    };
    for (std::size_t i = 0; i < std::size(variants); ++i) {
        auto got = parseCubeLut(variants[i]);
        ASSERT_TRUE(got) << "variant " << i << ": " << got.error().message;
        // Each variant must parse to exactly the bytes of the plain text.
        EXPECT_EQ(maxDifference(*got, want), 0) << "variant " << i;
    }
}

TEST(LutImport, MalformedCubeTextIsRefusedNamingTheLine) {
    // rows2 holds the eight rows of a size-2 identity lattice without its size line, for pairing
    // with good or bad headers.
    const std::string rows2 = cubeText(2, identity).substr(std::string("LUT_3D_SIZE 2\n").size());  // 8 rows
    const std::string size2 = "LUT_3D_SIZE 2\n";
    const struct {
        const char* what;
        std::string text;
        LutErrorCode code;
        const char* mention;
    } cases[] = {
        {"1D LUT", "LUT_1D_SIZE 4\n0 0 0\n0.3 0.3 0.3\n0.6 0.6 0.6\n1 1 1\n", LutErrorCode::malformed, "line 1:"},
        {"shaper and 3D", "LUT_1D_SIZE 2\n" + size2 + rows2, LutErrorCode::malformed, "line 1:"},
        {"rows before the size", "TITLE \"x\"\n" + rows2, LutErrorCode::malformed, "line 2:"},
        {"no size at all", "# just a comment\n", LutErrorCode::malformed, "LUT_3D_SIZE"},
        {"size 1", "LUT_3D_SIZE 1\n0 0 0\n", LutErrorCode::malformed, "line 1:"},
        {"size 257", "LUT_3D_SIZE 257\n" + rows2, LutErrorCode::tooLarge, "line 1:"},
        {"enormous size", "LUT_3D_SIZE 99999999999999999999999\n", LutErrorCode::tooLarge, "line 1:"},
        {"size not whole", "LUT_3D_SIZE 2.5\n" + rows2, LutErrorCode::malformed, "line 1:"},
        {"size missing its number", "LUT_3D_SIZE\n" + rows2, LutErrorCode::malformed, "line 1:"},
        {"two sizes", size2 + size2 + rows2, LutErrorCode::malformed, "line 2:"},
        // The largest size with a few rows: refused by its row count, nothing large allocated.
        {"largest size, few rows", "LUT_3D_SIZE 256\n" + rows2, LutErrorCode::malformed, "16777216"},
        {"a row short", size2 + rows2.substr(0, rows2.rfind('\n', rows2.size() - 2) + 1), LutErrorCode::malformed,
         "found 7"},
        {"a row too many", size2 + rows2 + "1 1 1\n", LutErrorCode::malformed, "line 10:"},
        {"not a number", size2 + "0 0 0\n0 0 abc\n", LutErrorCode::malformed, "line 3:"},
        {"nan", size2 + "0 nan 0\n", LutErrorCode::malformed, "line 2:"},
        {"infinity", size2 + "0 0 1e999\n", LutErrorCode::malformed, "line 2:"},
        {"decimal comma", size2 + "0,5 0 0\n", LutErrorCode::malformed, "line 2:"},
        {"trailing junk", size2 + "0.5x 0 0\n", LutErrorCode::malformed, "line 2:"},
        {"two numbers", size2 + "0 0\n", LutErrorCode::malformed, "line 2:"},
        {"four numbers", size2 + "0 0 0 0\n", LutErrorCode::malformed, "line 2:"},
        {"line too long", size2 + "# " + std::string(3000, 'x') + "\n" + rows2, LutErrorCode::malformed, "line 2:"},
        {"domain upside down", size2 + "DOMAIN_MIN 0 0 1\nDOMAIN_MAX 1 1 1\n" + rows2, LutErrorCode::malformed,
         "line 3:"},
        {"domain short", size2 + "DOMAIN_MIN 0 0\n" + rows2, LutErrorCode::malformed, "line 2:"},
        {"keyword after the rows", size2 + rows2 + "DOMAIN_MAX 1 1 1\n", LutErrorCode::malformed, "line 10:"},
        {"stray text", size2 + "hello there\n" + rows2, LutErrorCode::malformed, "line 2:"},
    };
    for (const auto& c : cases) {
        auto got = parseCubeLut(c.text);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().code, c.code) << c.what << ": " << got.error().message;
        EXPECT_NE(got.error().message.find(c.mention), std::string::npos) << c.what << ": " << got.error().message;
    }
}

TEST(LutImport, HaldLevelEightIsTheStockLayoutAndOtherLevelsAreResampled) {
    // Level 8 is already the stock's 64-level layout, so the identity Hald must equal
    // identityStock byte for byte.
    auto identity8 = haldClutToStockImage(haldImage(8, identity));
    ASSERT_TRUE(identity8) << identity8.error().message;
    expectStockLayout(*identity8);
    EXPECT_EQ(maxDifference(*identity8, identityStock()), 0);

    for (int level : {2, 4, 8, 9}) {
        auto stock = haldClutToStockImage(haldImage(level, curved));
        ASSERT_TRUE(stock) << "level " << level << ": " << stock.error().message;
        // Level 2 has two levels per axis, so trilinear resampling of the curved function strays
        // by up to 12 levels. Levels 4 and 9, with 16 and 81 levels, must be within one.
        EXPECT_LE(maxErrorAgainst(*stock, curved), level == 2 ? 12 : 1) << "level " << level;
    }
}

TEST(LutImport, PicturesThatAreNoHaldClutAreRefused) {
    // Four bytes, one pixel, back every case, so each size must be refused from its dimensions
    // alone. 64×32 is not square, 100 is not the cube of a whole number, 1 is level 1, and 4913 is
    // 17³.
    std::vector<std::uint8_t> pixels(4);
    const struct {
        int w, h;
        LutErrorCode code;
    } cases[] = {{64, 32, LutErrorCode::malformed},
                 {100, 100, LutErrorCode::malformed},
                 {1, 1, LutErrorCode::malformed},        // level 1
                 {4913, 4913, LutErrorCode::tooLarge}};  // level 17: refused before any pixel is read
    for (const auto& c : cases) {
        auto got =
            haldClutToStockImage(Bitmap::wrap(pixels.data(), c.w, c.h, PixelFormat::RGBA8, std::size_t(c.w) * 4));
        ASSERT_FALSE(got) << c.w << " × " << c.h;
        EXPECT_EQ(got.error().code, c.code) << got.error().message;
    }
}

TEST(LutImport, FilesAreReadByContentNotByExtension) {
    // Each file's kind is read from its bytes: cube text named .png, PNG data named .cube, a .txt
    // that starts with a keyword of its own, and plain notes, which are of no known kind.
    const fs::path dir = tempDir("files");
    // A 64³ text spans many read chunks, with lines cut at chunk edges.
    const std::string cube = cubeText(64, curved);
    writeFile(dir / "look.png", cube);
    writeFile(dir / "crlf.cube", [&] {
        std::string s;
        for (char c : cube) c == '\n' ? s += "\r\n" : s += c;
        return s;
    }());
    writePNG(dir / "hald.cube", haldImage(8, curved));
    writeFile(dir / "notes.cube", "just some notes\n");
    writeFile(dir / "own-keyword-first.txt", "LUT_IN_VIDEO_RANGE\n" + cube);
    writeFile(dir / "empty.cube", "");

    const Bitmap want = *parseCubeLut(cube);
    for (const char* name : {"look.png", "crlf.cube", "own-keyword-first.txt"}) {
        auto got = readLutFile(dir / name);
        ASSERT_TRUE(got) << name << ": " << got.error().message;
        EXPECT_EQ(maxDifference(*got, want), 0) << name;
    }
    // The Hald file was written from 8-bit rounded values, so it may differ from the text by one
    // level.
    auto hald = readLutFile(dir / "hald.cube");
    ASSERT_TRUE(hald) << hald.error().message;
    EXPECT_LE(maxDifference(*hald, want), 1);

    // Text or empty content of no known kind is unknownFormat; a missing path or a directory is
    // unreadable.
    EXPECT_EQ(readLutFile(dir / "notes.cube").error().code, LutErrorCode::unknownFormat);
    EXPECT_EQ(readLutFile(dir / "empty.cube").error().code, LutErrorCode::unknownFormat);
    EXPECT_EQ(readLutFile(dir / "missing.cube").error().code, LutErrorCode::unreadable);
    EXPECT_EQ(readLutFile(dir).error().code, LutErrorCode::unreadable);
    const std::uint8_t garbage[] = {0x00, 0xff, 0x13, 0x37, 'L', 'U', 'T'};
    EXPECT_EQ(readLutData(garbage).error().code, LutErrorCode::unknownFormat);
    // readLutData takes the bytes from memory and must give the same stock as reading the file.
    auto fromMemory = readLutData({reinterpret_cast<const std::uint8_t*>(cube.data()), cube.size()});
    ASSERT_TRUE(fromMemory) << fromMemory.error().message;
    EXPECT_EQ(maxDifference(*fromMemory, want), 0);
    fs::remove_all(dir);
}

TEST(LutImport, BenchHaldLevelEightMatchesTheSameLookAsCubeText) {
    // Both bench files hold one look, so the Hald picture and the cube text must agree within one
    // level.
    if (!fs::exists(kBench / "look.cube") || !fs::exists(kBench / "hald_look.png"))
        GTEST_SKIP() << "no bench LUTs in " << kBench;
    auto cube = readLutFile(kBench / "look.cube");
    auto hald = readLutFile(kBench / "hald_look.png");
    ASSERT_TRUE(cube) << cube.error().message;
    ASSERT_TRUE(hald) << hald.error().message;
    EXPECT_LE(maxDifference(*cube, *hald), 1);
}

TEST(LutImport, StockNamesAreTheLutsOwnAndNeverABuiltInStock) {
    const struct {
        const char* preferred;
        const char* want;
    } cases[] = {{"noir", "lut:noir"},           {"mono.cube", "lut:mono"},
                 {"../../noir.png", "lut:noir"}, {"C:\\luts\\Mono Look.cube", "lut:Mono_Look"},
                 {"a b/c:d.cube", "lut:c_d"},    {"", "lut:unnamed"},
                 {"..", "lut:unnamed"},          {".hidden", "lut:.hidden"}};
    // A name is lut: plus the stem of the last path component, split at a slash or backslash.
    // Spaces and colons become underscores, an empty or .. name becomes unnamed, and a leading dot
    // stays. "a b/c:d.cube" keeps c:d, which gives lut:c_d. 300 letters are cut to 64 after the
    // four-character prefix.
    for (const auto& c : cases) EXPECT_EQ(lutStockName(c.preferred), c.want) << c.preferred;
    EXPECT_EQ(lutStockName(std::string(300, 'a')).size(), 4u + 64u);
}

TEST(LutImport, InstalledLutLoadsLikeABuiltInStockAndANewImageNeverReusesOldCubes) {
    TestBundle bundle;
    bundle.addPNG("skinTones", clearSkinTones());
    // Each constant stock maps every input to one colour, so a grey pixel renders as that colour
    // alone.
    const Bitmap red = constantStock({255, 0, 0, 255}), blue = constantStock({0, 0, 255, 255});
    const std::string first = installLutStock(red, "look.cube");
    EXPECT_EQ(first, "lut:look");
    EXPECT_EQ(installLutStock(red, "look.cube"), first);  // the same image keeps its name

    FilterController engine;
    // Selects the stock through the settings, then renders one grey pixel through that stock's
    // colour cube.
    auto renderedThroughStock = [&](const std::string& name) {
        Dict settings = defaultFilterSettings().copy();
        settings.set("filmStock", name);
        engine.updateFilterSettings(settings);
        EXPECT_EQ(engine.currentFilmStock(), name);
        Bitmap grey = rgba8(1, 1, [](int, int) { return RGBA{128, 128, 128, 255}; });
        return pixel(
            renderRGBA8(engine.filterContext(),
                        engine.applyFilter(engine.filmStockCubes()->colorCubeFilter.get(), Image::fromBitmap(grey))),
            0, 0);
    };
    EXPECT_EQ(renderedThroughStock(first), (RGBA{255, 0, 0, 255}));

    // Another LUT of the same file name after the first one's cubes were built.
    const std::string second = installLutStock(blue, "/elsewhere/look.cube");
    // A different image with the same stem, from another folder, gets a -2 suffix, and each name
    // must keep rendering its own colour.
    EXPECT_EQ(second, "lut:look-2");
    EXPECT_EQ(renderedThroughStock(second), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(renderedThroughStock(first), (RGBA{255, 0, 0, 255}));
}

TEST(LutImport, InstallsFromSeveralThreadsNeverShareAName) {
    TestBundle bundle;
    std::vector<Bitmap> stocks;
    // The red channel of each constant stock, 0, 60, 120 or 180, identifies which image a name
    // holds.
    for (std::uint8_t i = 0; i < 4; ++i) stocks.push_back(constantStock({std::uint8_t(i * 60), 0, 0, 255}));
    std::vector<std::string> names(stocks.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < stocks.size(); ++i)
        threads.emplace_back([&, i] { names[i] = installLutStock(stocks[i], "shared.cube"); });
    for (auto& t : threads) t.join();
    std::sort(names.begin(), names.end());
    // After sorting, any repeated name would sit next to its twin, where adjacent_find finds it.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    std::vector<int> reds;  // every image kept, each under a name of its own
    for (const auto& name : names) {
        auto cached = ImageCache::shared().cachedImage(name);
        ASSERT_TRUE(cached) << name;
        reds.push_back(cached->data()[0]);
    }
    std::sort(reds.begin(), reds.end());
    EXPECT_EQ(reds, (std::vector<int>{0, 60, 120, 180}));
}

// The check against a peer: a .cube applied by `ffmpeg -vf lut3d` and the same file
// through our cube stage agree on every patch of a chart.
TEST(LutImport, CubeStageMatchesFfmpegLut3dOnAChart) {
    // ffmpeg is called through the shell; without it on the path, the test skips.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = tempDir("ffmpeg");
    TestBundle bundle;
    bundle.addPNG("skinTones", clearSkinTones());
    constexpr int kPatch = 8;
    const std::array<std::uint8_t, 4> levels = {0, 70, 180, 255};
    const Bitmap chart = rgba8(8 * kPatch, 8 * kPatch, [&](int x, int y) {
        // Patch i takes red from i mod 4, green from (i / 4) mod 4 and blue from i / 16, so patch
        // 27 is 255, 180, 70.
        const int i = (y / kPatch) * 8 + x / kPatch;  // 64 patches: every mix of four levels
        return RGBA{levels[std::size_t(i % 4)], levels[std::size_t(i / 4 % 4)], levels[std::size_t(i / 16)], 255};
    });
    bundle.addPNG("chart", chart);

    std::vector<fs::path> cubes;
    writeFile(dir / "curved.cube", cubeText(33, curved, "TITLE \"curved\"\n"));
    cubes.push_back(dir / "curved.cube");
    // A 33-level curved cube always, plus the bench look when present.
    if (fs::exists(kBench / "look.cube")) cubes.push_back(kBench / "look.cube");

    FilterController engine;
    for (const auto& cube : cubes) {
        const fs::path out = dir / ("out-" + cube.stem().string() + ".png");
        // ffmpeg reads the chart PNG and writes one rgb24 frame; each path is single-quoted for
        // the shell.
        const std::string command = "ffmpeg -v error -y -i '" + (bundle.root() / "chart.png").string() +
                                    "' -vf \"lut3d=file='" + cube.string() + "'\" -pix_fmt rgb24 -frames:v 1 '" +
                                    out.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto theirs = decodeFile(out);
        ASSERT_TRUE(theirs);

        auto stock = readLutFile(cube);
        ASSERT_TRUE(stock) << stock.error().message;
        engine.loadFilmStock(installLutStock(*stock, cube.filename().string()));
        // Our side decodes the same PNG that ffmpeg read, so both start from identical pixels.
        auto decoded = decodeFile(bundle.root() / "chart.png");
        ASSERT_TRUE(decoded);
        const Bitmap ours = renderRGBA8(
            engine.filterContext(),
            engine.applyFilter(engine.filmStockCubes()->colorCubeFilter.get(), Image::fromBitmap(*decoded)));
        for (int py = 0; py < 8; ++py)
            for (int px = 0; px < 8; ++px) {
                // Only each patch's centre pixel is compared, away from the edges where
                // neighbouring patches meet.
                const int x = px * kPatch + kPatch / 2, y = py * kPatch + kPatch / 2;
                const RGBA a = pixel(ours, x, y), b = pixel(*theirs, x, y);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(a[c], b[c], 2) << cube.filename() << " patch " << px << "," << py << " component " << c;
            }
    }
    fs::remove_all(dir);
}
