// orvo-contact-sheet [PHOTO] [OUTPUT.png]
// Renders a photo through every look of the bundle, side by side, through the engine's own
// cube filters (and the tint colour map for the toned monochromes). Also writes the 24 patches
// of a colour checker, six complexions and a grey ramp per look next to it (OUTPUT stem +
// "-chart.png").
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/FilterController.h"
#include "platform/foundation/Bundle.h"
#include "platform/image/Context.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"

namespace fs = std::filesystem;
namespace gfx = platform::graphics;
using namespace orvo;

namespace {

// One tile of the sheet. An empty `stock` shows the photo unchanged. `tint` is passed as
// `monoTint`, and `skinTones` selects the skin-protected cube filter.
struct Tile {
    const char* stock;
    const char* tint;  // "" for none
    bool skinTones;
};

// Twelve tiles, laid out four per row in this order, so the first row starts with the untouched
// original.
const Tile kTiles[] = {
    {"", "", false},      {"stock", "", false},     {"golden", "", false},       {"pastel", "", false},
    {"slide", "", false}, {"tungsten", "", false},  {"faded", "", false},        {"noir", "", false},
    {"mono", "", false},  {"mono", "sepia", false}, {"noir", "selenium", false}, {"tungsten", "", true},
};

// Pushes the tile's settings into the engine and builds its filter chain, so each call overwrites
// the look the previous call left in the engine. The answer is empty when the engine's cubes do
// not carry the requested stock name.
std::optional<Image> looked(FilterController& engine, const Image& image, const Tile& t) {
    if (!*t.stock) return image;
    Dict settings = defaultFilterSettings().copy();
    settings.set("filmStock", t.stock);
    settings.set("monoTint", t.tint);
    engine.updateFilterSettings(settings);
    auto cubes = engine.filmStockCubes();
    // The name check makes sure the cubes belong to this tile's stock and not to one set earlier.
    if (!cubes || cubes->name != t.stock) return std::nullopt;
    Image out = engine.applyFilter(
        (t.skinTones ? cubes->colorCubeFilterWithSkinToneProtection() : cubes->colorCubeFilter).get(), image);
    // A tone gradient, when the engine reports one for the current settings, is applied through a
    // colour map after the cube.
    if (auto gradient = engine.monoToneGradientCIImage()) {
        auto map = makeBuiltInFilter("CIColorMap");
        map->setValue("inputGradientImage", *gradient);
        out = engine.applyFilter(map, out);
    }
    return out;
}

// Fails if the destination cannot be created, the image cannot be added, or finishing the file
// fails.
bool writePng(const gfx::Bitmap& b, const fs::path& path) {
    auto dest = platform::imageio::ImageDestination::toFile(path, platform::imageio::types::png);
    return dest && dest->addImage(b) && dest->finalize();
}

// Copies whole rows at 4 bytes per RGBA8 pixel. The caller keeps the tile inside the sheet,
// because nothing here checks bounds.
void blit(gfx::Bitmap& sheet, const gfx::Bitmap& tile, int x0, int y0) {
    for (int y = 0; y < tile.height(); ++y)
        std::memcpy(sheet.row(y0 + y) + std::size_t(x0) * 4, tile.row(y), std::size_t(tile.width()) * 4);
}

gfx::Bitmap chartImage() {
    static const unsigned char patches[24][3] = {
        {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
        {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
        {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
        {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};
    // A row of complexions, light to deep, under the checker.
    static const unsigned char skin[6][3] = {{246, 226, 210}, {232, 196, 170}, {210, 160, 128},
                                             {176, 122, 92},  {128, 84, 60},   {84, 56, 42}};
    const int cell = 40;
    // 6 × 40 = 240 pixels wide and 5 × 40 + 20 = 220 high: four checker rows, one complexion row
    // and a half-height ramp.
    auto b = gfx::Bitmap::allocate(6 * cell, 5 * cell + cell / 2, gfx::PixelFormat::RGBA8, gfx::ColorSpace::sRGB(),
                                   gfx::AlphaMode::Opaque);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            std::uint8_t* px = b.row(y) + x * 4;
            // Rows 200 to 219 hold the ramp. x × 255 / 239 runs from 0 at the left edge to 255 at
            // the right.
            if (y >= 5 * cell) {  // a grey ramp at the bottom
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(x * 255 / (b.width() - 1));
            } else if (y >= 4 * cell) {
                const auto& p = skin[x / cell];
                px[0] = p[0], px[1] = p[1], px[2] = p[2];
            } else {
                // Rows 0 to 159 cover the checker: a pixel at (50, 90) picks patch 2 × 6 + 1 = 13.
                const auto& p = patches[(y / cell) * 6 + x / cell];
                px[0] = p[0], px[1] = p[1], px[2] = p[2];
            }
            px[3] = 255;
        }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path photoPath = argc > 1 ? fs::path(argv[1]) : fs::path(ORVO_SHARED_DIR) / "bench" / "photo-12mp.jpg";
    const fs::path out =
        argc > 2 ? fs::path(argv[2]) : platform::foundation::executableDirectory() / "contact-sheet.png";
    auto source = platform::imageio::ImageSource::fromFile(photoPath);
    platform::imageio::DecodeOptions options;
    options.maxPixelSize = 720;
    options.applyOrientation = true;
    // A failed source is turned into a failed result of the same type, so one check below reports
    // either failure.
    auto photo = source ? source->decode(0, options) : platform::foundation::Result<gfx::Bitmap>(source.error());
    if (!photo) {
        std::fprintf(stderr, "%s: %s\n", photoPath.string().c_str(), photo.error().message().c_str());
        return 1;
    }
    FilterController engine;
    const Image image = Image::fromBitmap(*photo);
    const Image chart = Image::fromBitmap(chartImage());
    const int columns = 4, gap = 6;
    const int n = int(std::size(kTiles));
    // Rounding-up division: 12 tiles in 4 columns give 3 rows.
    const int rows = (n + columns - 1) / columns;
    const int tw = photo->width(), th = photo->height();
    const int cw = int(chart.extent().width), ch = int(chart.extent().height);
    // Tiles take the decoded photo's size. With 720 × 480 tiles the sheet is 4 × 726 + 6 = 2910 by
    // 3 × 486 + 6 = 1464.
    auto sheet = gfx::Bitmap::allocate(columns * (tw + gap) + gap, rows * (th + gap) + gap, gfx::PixelFormat::RGBA8,
                                       gfx::ColorSpace::sRGB(), gfx::AlphaMode::Opaque);
    auto charts = gfx::Bitmap::allocate(columns * (cw + gap) + gap, rows * (ch + gap) + gap, gfx::PixelFormat::RGBA8,
                                        gfx::ColorSpace::sRGB(), gfx::AlphaMode::Opaque);
    // Dark grey (24) with opaque alpha, so the gaps show as borders.
    for (auto* b : {&sheet, &charts})
        for (std::size_t i = 0; i < b->byteCount(); ++i) b->data()[i] = i % 4 == 3 ? 255 : 24;
    for (int i = 0; i < n; ++i) {
        const int col = i % columns, row = i / columns;
        auto a = looked(engine, image, kTiles[i]);
        // The chart goes through the same look. `looked` sets the engine's settings again for it.
        auto b = looked(engine, chart, kTiles[i]);
        if (!a || !b) {
            std::fprintf(stderr, "look \"%s\" could not be loaded from the bundle\n", kTiles[i].stock);
            return 1;
        }
        auto ra = engine.filterContext().render(*a, image.extent(), gfx::PixelFormat::RGBA8);
        auto rb = engine.filterContext().render(*b, chart.extent(), gfx::PixelFormat::RGBA8);
        if (!ra || !rb) return 1;
        blit(sheet, *ra, gap + col * (tw + gap), gap + row * (th + gap));
        blit(charts, *rb, gap + col * (cw + gap), gap + row * (ch + gap));
        // Tile number, stock (or "original"), tint, and a note when skin tones are protected.
        std::printf("%2d  %-9s %-9s %s\n", i + 1, *kTiles[i].stock ? kTiles[i].stock : "original", kTiles[i].tint,
                    kTiles[i].skinTones ? "skin tones protected" : "");
    }
    fs::path chartPath = out;
    // Same directory as the sheet: contact-sheet.png gives contact-sheet-chart.png.
    chartPath.replace_filename(out.stem().string() + "-chart.png");
    if (!writePng(sheet, out) || !writePng(charts, chartPath)) return 1;
    std::printf("%s\n%s\n", out.string().c_str(), chartPath.string().c_str());
    return 0;
}
