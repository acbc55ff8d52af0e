/*
 * Builds a film-grain layer by tiling a texture over the picture, then blends it into the picture
 * with soft light. applyGrain picks a texture by grain size and either reuses a cached layer or
 * builds one with makeGrainLayer. makeGrainLayer lays out overlapping tiles with grainTileLayout,
 * fetches the four quarter-turned tiles from rotatedGrainTile through the shared ImageCache, gives
 * each tile a random turn, and draws the tiles band by band in parallel with drawTile. Layout
 * works in y-up coordinates with row 0 at the bottom, while bitmap rows are stored top first, so
 * every row access flips the index. The soft-light result is faded by the grain strength and
 * composited over the original.
 */
#include "engine/Grain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "engine/FilterController.h"
#include "engine/ImageCache.h"
#include "platform/foundation/Log.h"
#include "platform/image/WorkerPool.h"

namespace orvo {

namespace fnd = platform::foundation;
namespace gfx = platform::graphics;
using platform::image::Rect;
using platform::image::Vector;

namespace {

// Indexed by a tile's turn 0…3; tiles[i] in makeGrainLayer holds the texture turned by kAngles[i].
constexpr int kAngles[4] = {0, 90, 180, 270};
// Multiplied by scaleData in grainTileLayout, so at scale 2 neighbouring tiles share 40 pixels.
constexpr double kGrainOverlap = 10;  // pixels at the reference width

// Copies one pixel of `bpp` bytes; the common 4-byte case as one word.
inline void copyPixel(std::uint8_t* d, const std::uint8_t* s, std::size_t bpp) {
    if (bpp == 4)
        std::memcpy(d, s, 4);
    else
        std::memcpy(d, s, bpp);
}

// Pixels whose centres lie in [lo, hi), clipped to [0, n).
inline std::pair<int, int> centresInside(double lo, double hi, int n) {
    // Example: lo 2.3, hi 5.7 give a = ceil(1.8) = 2 and b = ceil(5.2) = 6, so pixels 2 to 5,
    // whose centres 2.5 to 5.5 lie inside.
    const int a = std::max(0, static_cast<int>(std::ceil(lo - 0.5)));
    const int b = std::min(n, static_cast<int>(std::ceil(hi - 0.5)));
    return {a, b};
}

// Draws `tile` stretched into `r` (y-up, in layer pixels) with nearest-pixel sampling, on
// the y-up pixel rows [rowLo, rowHi) only. `columnMap` is reused from tile to tile.
void drawTile(gfx::Bitmap& layer, const gfx::Bitmap& tile, const Rect& r, std::vector<int>& columnMap, int rowLo,
              int rowHi) {
    const int W = layer.width(), H = layer.height();
    const auto [x0, x1] = centresInside(r.x, r.x + r.width, W);
    // Rows are narrowed to the caller's band, so parallel bands never write the same row; an empty
    // range means the tile misses the band or the layer.
    auto [y0, y1] = centresInside(r.y, r.y + r.height, H);  // y-up pixel rows
    y0 = std::max(y0, rowLo);
    y1 = std::min(y1, rowHi);
    if (x0 >= x1 || y0 >= y1) return;
    const std::size_t bpp = gfx::bytesPerPixel(layer.format());
    // Tile pixels per layer pixel: a layer pixel centre's offset from the rect origin, times this,
    // floored and clamped, picks the nearest tile pixel.
    const double fx = tile.width() / r.width, fy = tile.height() / r.height;
    columnMap.resize(static_cast<std::size_t>(x1 - x0));
    bool identityColumns = true;
    for (int x = x0; x < x1; ++x) {
        const int sx = std::clamp(static_cast<int>(std::floor((x + 0.5 - r.x) * fx)), 0, tile.width() - 1);
        columnMap[std::size_t(x - x0)] = sx;
        // Stays true only while consecutive layer columns read consecutive tile columns, as at a
        // factor of 1, letting each row go over in one memcpy.
        identityColumns = identityColumns && sx == columnMap[0] + (x - x0);
    }
    for (int y = y0; y < y1; ++y) {
        const int syUp = std::clamp(static_cast<int>(std::floor((y + 0.5 - r.y) * fy)), 0, tile.height() - 1);
        // Flips the y-up source row into the bitmap's top-first storage; the destination row is
        // flipped the same way.
        const std::uint8_t* src = tile.row(tile.height() - 1 - syUp);
        std::uint8_t* dst = layer.row(H - 1 - y) + std::size_t(x0) * bpp;
        if (identityColumns) {
            std::memcpy(dst, src + std::size_t(columnMap[0]) * bpp, std::size_t(x1 - x0) * bpp);
        } else {
            for (std::size_t i = 0; i < columnMap.size(); ++i, dst += bpp)
                copyPixel(dst, src + std::size_t(columnMap[i]) * bpp, bpp);
        }
    }
}

}  // namespace

// The engine lives in a shared_ptr so every copy of the returned function draws from one sequence.
GrainAngleSource systemGrainAngleSource() {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine]() { return static_cast<int>(std::uniform_int_distribution<int>(0, 3)(*engine)); };
}

std::string grainTextureName(double grainSize) {
    // Exact comparisons: 1.5, 0 or any value other than 1, 2 or 3 falls through to the coarse
    // texture.
    if (grainSize == 1) return "grain-texture-superfine";
    if (grainSize == 2) return "grain-texture-fine";
    if (grainSize == 3) return "grain-texture-medium";
    return "grain-texture-coarse";
}

std::string grainLayerKey(const std::string& callerName, const std::string& textureName, double width) {
    std::ostringstream s;
    // Truncates the width to whole pixels, so widths 4032 and 4032.7 share a key such as
    // filterPreview_grain-texture-fine_4032.
    s << callerName << '_' << textureName << '_' << static_cast<long long>(width);
    return s.str();
}

std::optional<GrainTileLayout> grainTileLayout(int tw, int th, double layerWidth, double layerHeight, double overlap,
                                               double scale) {
    // The negated comparisons make NaN fail as well as zero or negative sizes.
    if (tw <= 0 || th <= 0 || !(scale > 0) || !std::isfinite(scale) || !(overlap >= 0) || !std::isfinite(overlap) ||
        !(layerWidth > 0) || !(layerHeight > 0) || !std::isfinite(layerWidth) || !std::isfinite(layerHeight))
        return std::nullopt;
    GrainTileLayout l;
    l.overlap = overlap * scale;
    l.tileWidth = tw * scale;
    l.tileHeight = th * scale;
    // Neighbouring tiles overlap by twice the scaled overlap. Example: a 500-pixel texture,
    // overlap 10 and scale 2 give tiles of 1000, overlap 20 and a step of 960; a 4032-wide layer
    // needs ceil(4.2) = 5 columns, the last spanning 3820 to 4820.
    l.stepX = l.tileWidth - 2 * l.overlap;
    l.stepY = l.tileHeight - 2 * l.overlap;
    if (!(l.stepX > 0) || !(l.stepY > 0)) return std::nullopt;
    const double cols = std::ceil(layerWidth / l.stepX), rows = std::ceil(layerHeight / l.stepY);
    // Caps the counts so the int conversions stay in range and the turn table stays bounded.
    if (cols > 1e6 || rows > 1e6) return std::nullopt;
    l.columns = static_cast<int>(cols);
    l.rows = static_cast<int>(rows);
    return l;
}

std::optional<gfx::Bitmap> rotatedGrainTile(const gfx::Bitmap& texture, const std::string& textureName,
                                            int angleDegrees) {
    auto& cache = ImageCache::shared();
    // A cache hit is returned before the texture itself is checked.
    const std::string key = textureName + std::to_string(angleDegrees) + ".0";
    if (auto hit = cache.cachedImage(key)) return hit;
    if (!texture.valid()) return std::nullopt;
    const int tw = texture.width(), th = texture.height();
    // Quarter and three-quarter turns swap width and height.
    const bool turned = angleDegrees == 90 || angleDegrees == 270;
    const int W = turned ? th : tw, H = turned ? tw : th;
    gfx::Bitmap out =
        gfx::Bitmap::allocateUninitialized(W, H, texture.format(), texture.colorSpace(), texture.alphaMode());
    if (!out.valid()) return std::nullopt;
    // Counter-clockwise about the centre in y-up coordinates: each output pixel centre q maps
    // back to the texture point R(−angle)·q. Quarter turns land exactly on pixel centres.
    const int c = angleDegrees == 0 ? 1 : angleDegrees == 180 ? -1 : 0;
    const int s = angleDegrees == 90 ? 1 : angleDegrees == 270 ? -1 : 0;
    const std::size_t bpp = gfx::bytesPerPixel(texture.format());
    for (int y = 0; y < H; ++y) {  // y-up row
        std::uint8_t* dst = out.row(H - 1 - y);
        for (int x = 0; x < W; ++x, dst += bpp) {
            const double qx = x + 0.5 - W / 2.0, qy = y + 0.5 - H / 2.0;
            const double px = c * qx + s * qy + tw / 2.0, py = -s * qx + c * qy + th / 2.0;
            // Clamping keeps every read inside the texture.
            const int sx = std::clamp(static_cast<int>(std::floor(px)), 0, tw - 1);
            const int sy = std::clamp(static_cast<int>(std::floor(py)), 0, th - 1);
            copyPixel(dst, texture.row(th - 1 - sy) + std::size_t(sx) * bpp, bpp);
        }
    }
    // Later layers with the same texture name and angle reuse this tile.
    cache.storeImage(out, key);
    return out;
}

std::optional<gfx::Bitmap> makeGrainLayer(const gfx::Bitmap& texture, const std::string& textureName, const Rect& rect,
                                          double overlap, double scale, const GrainAngleSource& random) {
    if (!texture.valid()) return std::nullopt;
    // Fractional picture sizes are truncated to whole pixels.
    const double W = std::trunc(rect.width), H = std::trunc(rect.height);
    auto layout = grainTileLayout(texture.width(), texture.height(), W, H, overlap, scale);
    // Keeps the int conversions of the layer size in range.
    if (!layout || W > INT32_MAX || H > INT32_MAX) return std::nullopt;

    gfx::Bitmap tiles[4];
    for (int i = 0; i < 4; ++i) {
        auto t = rotatedGrainTile(texture, textureName, kAngles[i]);
        // All four turns are fetched before the layer is allocated, so a failed rotation costs no
        // layer memory.
        if (!t) return std::nullopt;
        tiles[i] = std::move(*t);
    }
    // Every pixel is covered by some tile (neighbours overlap by 2o, the outer tiles stick out
    // by o), so the layer needs no clearing first.
    gfx::Bitmap layer = gfx::Bitmap::allocateUninitialized(static_cast<int>(W), static_cast<int>(H), texture.format(),
                                                           texture.colorSpace(), texture.alphaMode());
    if (!layer.valid()) return std::nullopt;
    // A caller-supplied source makes the turns repeatable; otherwise a freshly seeded one is used.
    const GrainAngleSource pick = random ? random : systemGrainAngleSource();
    // Every tile's turn first, in the order the tiles are laid; then bands of rows in parallel,
    // each laying every tile in that order, so overlaps end as one pass would leave them (and a
    // fresh layer's pages are first touched by all the workers, not one).
    const std::size_t rows = static_cast<std::size_t>(layout->rows);
    std::vector<std::uint8_t> turns(static_cast<std::size_t>(layout->columns) * rows);
    // Drawn on this thread, so the source is never called concurrently; & 3 folds any int into
    // 0…3, stored column-major at c·rows + r.
    for (std::uint8_t& a : turns) a = static_cast<std::uint8_t>(pick() & 3);
    const int height = layer.height();
    // One band per 64 rows, at least 1 and at most 64: a 1000-row layer gets 15 bands, band 0
    // covering rows 0 to 66.
    const int bands = std::clamp(height / 64, 1, 64);
    platform::image::parallelFor(static_cast<std::size_t>(bands), [&](std::size_t band) {
        const int lo = static_cast<int>(static_cast<long long>(height) * static_cast<long long>(band) / bands);
        const int hi = static_cast<int>(static_cast<long long>(height) * static_cast<long long>(band + 1) / bands);
        // The tile rows that can reach the band's rows (a row more either side; drawTile clips).
        const double first = std::floor((lo + layout->overlap - layout->tileHeight) / layout->stepY) - 1;
        const double last = std::ceil((hi + layout->overlap) / layout->stepY) + 1;
        const int r0 = static_cast<int>(std::max(0.0, first));
        const int r1 = static_cast<int>(std::min(double(layout->rows - 1), last));
        std::vector<int> columnMap;
        // Column-major like the turn table, so later tiles overwrite overlaps in the same order in
        // every band.
        for (int c = 0; c < layout->columns; ++c)
            for (int r = r0; r <= r1; ++r)
                drawTile(layer, tiles[turns[std::size_t(c) * rows + std::size_t(r)]], layout->tile(c, r), columnMap, lo,
                         hi);
    });
    return layer;
}

std::optional<Image> FilterController::applyGrain(const Image& image, const std::string& callerName, double grainSize,
                                                  double grainStrength, double scaleData,
                                                  const GrainAngleSource& random) const {
    // Zero strength returns the input unchanged without loading any texture.
    if (grainStrength == 0) return image;
    if (!std::isfinite(grainStrength) || !std::isfinite(scaleData)) {
        fnd::dlog("Grain strength ", grainStrength, " or scale ", scaleData, " is not a number; no grain");
        return image;
    }
    const std::string textureName = grainTextureName(grainSize);
    const Rect extent = image.extent();
    const std::string key = grainLayerKey(callerName, textureName, extent.width);
    auto& cache = ImageCache::shared();

    // A cached layer skips loading and tiling entirely.
    std::optional<gfx::Bitmap> layer = cache.cachedImage(key);
    // The key names the width only: a picture of another height must not reuse the layer.
    if (layer &&
        (layer->width() != static_cast<int>(extent.width) || layer->height() != static_cast<int>(extent.height)))
        layer.reset();
    if (!layer) {
        auto texture = ImageCache::loadBundlePNG(textureName, "png");
        if (!texture) {
            fnd::dlog("Grain texture \"", textureName, "\" is missing; no grain");
            return image;
        }
        // Checked here only to log why tiling is impossible; makeGrainLayer checks the layout
        // again.
        if (!grainTileLayout(texture->width(), texture->height(), extent.width, extent.height, kGrainOverlap,
                             scaleData)) {
            fnd::dlog("Grain texture \"", textureName, "\" (", texture->width(), " x ", texture->height(),
                      ") cannot tile a picture of ", extent.width, " x ", extent.height, " at scale ", scaleData,
                      "; no grain");
            return image;
        }
        layer = makeGrainLayer(*texture, textureName, extent, kGrainOverlap, scaleData, random);
        if (!layer) {
            fnd::dlog("Grain layer of ", extent.width, " x ", extent.height, " cannot be built; no grain");
            return image;
        }
        // Only layers built for filterPreview are cached; other callers rebuild the layer on every
        // call.
        if (callerName == "filterPreview") cache.storeImage(*layer, key);
    }

    auto softLight = makeBuiltInFilter("CISoftLightBlendMode");
    if (!softLight) {
        fnd::dlog("Error applying soft light blend mode.");
        return std::nullopt;
    }
    // The grain layer is the soft-light foreground over the picture.
    softLight->setValue("inputImage", Image::fromBitmap(*layer));
    softLight->setValue("inputBackgroundImage", image);
    auto soft = softLight->outputImage();
    if (!soft) {
        fnd::dlog("Error applying soft light blend mode.");
        return std::nullopt;
    }
    Image faded = *soft;
    // An alpha vector of (0,0,0,strength) multiplies the blend's alpha by the strength, so
    // source-over onto the original mixes it in at that opacity; without this filter the blend
    // goes on at full strength.
    if (auto matrix = makeBuiltInFilter("CIColorMatrix")) {
        matrix->setValue("inputAVector", Vector{0, 0, 0, grainStrength});
        faded = applyFilter(matrix, *soft);
    }
    auto over = makeBuiltInFilter("CISourceOverCompositing");
    if (!over) {
        fnd::dlog("Error applying source over compositing.");
        return std::nullopt;
    }
    over->setValue("inputImage", faded);
    over->setValue("inputBackgroundImage", image);
    auto out = over->outputImage();
    // On failure the empty result is returned as is.
    if (!out) fnd::dlog("Error applying source over compositing.");
    return out;
}

}  // namespace orvo
