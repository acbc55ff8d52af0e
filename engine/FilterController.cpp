/*
 * Sets up the engine and the small image operations every stage uses. It creates a CPU rendering
 * context whose memory cap depends on device memory, and it provides filter helpers for applying a
 * copy of a filter, scaling alpha, compositing, softening and tone curves. A settings change or a
 * stock switch builds a new immutable FilterState from the old one and publishes it with one
 * atomic store, and readers keep whatever pointer they loaded. Stock cubes come from the shared
 * FilmStockCache or are built from a bundled image, and the skin-tone variant is deferred into a
 * lambda.
 */
#include "engine/FilterController.h"

#include <cmath>

#include "engine/ColorCube.h"
#include "engine/ImageCache.h"
#include "engine/Softening.h"
#include "platform/foundation/Log.h"

namespace orvo {

namespace fnd = platform::foundation;
namespace gfx = platform::graphics;
using platform::image::ContextOptions;
using platform::image::FilterValue;
using platform::image::Vector;

std::optional<int> filterContextMemoryLimitMB(std::uint64_t physicalMemoryBytes, bool systemVersion17OrLater) {
    if (!systemVersion17OrLater) return std::nullopt;
    // Bytes are converted to GiB and rounded to the nearest whole GiB: 5.4 GiB becomes 5 and gets
    // 1000 MB, while 5.6 GiB becomes 6 and gets 2000 MB.
    const double gib = std::round(static_cast<double>(physicalMemoryBytes) / double(1ull << 30));
    return gib < 6 ? 1000 : 2000;
}

ContextOptions filterContextOptions(const platform::device::DeviceProfile& device) {
    ContextOptions o;
    o.workingColorSpace = gfx::ColorSpace::extendedSRGB();
    o.workingFormat = gfx::PixelFormat::RGBA8;
    o.outputColorSpace = gfx::ColorSpace::sRGB();
    o.name = "FilterContext";
    o.cacheIntermediates = false;
    o.allowLowPower = false;
    o.useSoftwareRenderer = false;
    o.highQualityDownsample = false;
    o.priorityRequestLow = true;
    if (auto mb = filterContextMemoryLimitMB(device.physicalMemory(), device.systemVersionAtLeast(17)))
        o.memoryLimit = static_cast<std::size_t>(*mb) << 20;
    return o;
}

FilterController::FilterController() : FilterController(platform::device::current()) {}

FilterController::FilterController(const platform::device::DeviceProfile& device)
    : state_(std::make_shared<const FilterState>(FilterState{defaultFilterSettings(), nullptr, std::nullopt})),
      filterContext_(filterContextOptions(device)) {
    halationGradientCIImage_ = gradientImage("halationGradient");
    if (!halationGradientCIImage_)
        fnd::dlog("Missing resource \"halationGradient\": gain-map halation falls back to the plain one");
}

std::optional<Image> FilterController::gradientImage(const std::string& name) const {
    auto bitmap = ImageCache::loadBundlePNG(name, "png");
    if (!bitmap) return std::nullopt;
    return Image::fromBitmap(*bitmap, filterContext_.options().workingColorSpace);
}

std::optional<Image> FilterController::monoToneGradientCIImage() const { return state_.load()->monoToneGradient; }

Dict FilterController::filterSettings() const { return state_.load()->filterSettings; }

std::string FilterController::currentFilmStock() const { return state_.load()->currentFilmStock(); }

// ---- image operations ----

Image FilterController::applyFilter(const ImageFilter* filter, const Image& image) const {
    if (!filter) return image;
    auto copy = filter->clone();
    copy->setValue("inputImage", image);
    auto out = copy->outputImage();
    // A filter that yields nothing passes the input through, so a failing stage leaves the picture
    // unchanged.
    return out ? *out : image;
}

Image FilterController::withAlpha(const Image& image, double alpha) const {
    if (alpha >= 1.0) return image;
    const double a = alpha > 0.0 ? alpha : 0.0;  // also NaN → transparent
    // An identity colour matrix except that the alpha row is scaled: with alpha 0.3, RGB are kept
    // and A is multiplied by 0.3.
    auto matrix = makeBuiltInFilter("CIColorMatrix");
    // Without the matrix filter, the image comes back at its original opacity.
    if (!matrix) return image;
    matrix->setValue("inputRVector", Vector{1, 0, 0, 0});
    matrix->setValue("inputGVector", Vector{0, 1, 0, 0});
    matrix->setValue("inputBVector", Vector{0, 0, 1, 0});
    matrix->setValue("inputAVector", Vector{0, 0, 0, a});
    matrix->setValue("inputBiasVector", Vector{0, 0, 0, 0});
    return applyFilter(matrix, image);
}

std::optional<Image> FilterController::blendOver(const Image& bottom, const Image& top, double alpha) const {
    // Only exactly 1 skips compositing; 0.999 still goes through withAlpha and the over filter.
    if (alpha == 1.0) return top;
    auto over = makeBuiltInFilter("CISourceOverCompositing");
    if (!over) return std::nullopt;
    over->setValue("inputImage", withAlpha(top, alpha));
    over->setValue("inputBackgroundImage", bottom);
    return over->outputImage();
}

Image FilterController::softenImage(const Image& image, double scaleData, double factor, double alpha) const {
    // The blur and the blend in one pass where the blur is computed tile by tile.
    if (auto softened = darkenBoxBlurredOver(image, scaleData * factor, alpha)) return *softened;
    // If CIBoxBlur is unavailable, the unblurred image is faded and darkened over itself.
    Image blurred = image;
    if (auto blur = makeBuiltInFilter("CIBoxBlur")) {
        blur->setValue("inputRadius", scaleData * factor);
        blurred = applyFilter(blur, image);
    }
    // The fade and the darken blend in one pass over each tile.
    return darkenFadedOver(blurred, image, alpha);
}

Image FilterController::applyToneCurve(const Image& image, const std::array<double, 5>& values) const {
    auto curve = makeBuiltInFilter("CIToneCurve");
    if (!curve) return image;
    // Defaults are set first, then all five points are overwritten; point i sits at x = i/4, so i
    // = 3 gives (0.75, values[3]).
    curve->setDefaults();
    for (int i = 0; i < 5; ++i)
        curve->setValue("inputPoint" + std::to_string(i), Vector{i * 0.25, values[std::size_t(i)]});
    return applyFilter(curve, image);
}

// ---- settings and film stocks ----

void FilterController::updateFilterSettings(const Dict& settings) {
    const Dict& defaults = defaultFilterSettings();
    const auto old = state_.load();
    // Starts from the old cubes and gradient, so a failed reload of either keeps what was
    // published.
    FilterState next{Dict(), old->cubes, old->monoToneGradient};
    const std::string newTint = settingString(settings, "monoTint", defaults);
    // Compared with the old look's tint: an empty tint clears the gradient, and an unchanged tint
    // is never reloaded.
    if (newTint != settingString(old->filterSettings, "monoTint", defaults))
        next.monoToneGradient = newTint.empty() ? std::nullopt : gradientImage(newTint);
    // A private, frozen copy: the caller may keep changing its own dictionary while renders read ours.
    next.filterSettings = deepMutableCopy(settings);
    next.filterSettings.freeze();
    const std::string stock = settingString(settings, "filmStock", defaults);
    // Compared with the loaded stock's name, so a stock that failed to build is tried again on
    // every update; on failure next.cubes stays the old pair.
    if (stock != old->currentFilmStock())
        if (auto cubes = buildFilmStock(stock)) next.cubes = std::move(cubes);
    // One store: a render never sees the new look with the old stock or the other way round.
    state_.store(std::make_shared<const FilterState>(std::move(next)));
}

namespace {

// The cached decoded image under `name`, else the resource decoded, packed and cached.
std::optional<Bitmap> cubeImage(const std::string& name) {
    auto& cache = ImageCache::shared();
    // A hit is the bitmap already packed and stored by an earlier miss; only a miss reads and
    // packs the PNG.
    if (auto hit = cache.cachedImage(name)) return hit;
    auto decoded = ImageCache::loadBundlePNG(name, "png");
    if (!decoded) return std::nullopt;
    auto packed = packedRGBA8(*decoded);
    if (!packed) return std::nullopt;
    cache.storeImage(*packed, name);
    return packed;
}

std::shared_ptr<const ImageFilter> cubeFilter(CubeBytes data, const gfx::ColorSpace& space) {
    // Set on the platform filter itself: the table moves in instead of being copied.
    auto f = platform::image::makeFilter("CIColorCubeWithColorSpace");
    if (!f) return nullptr;
    f->setDefaults();
    f->setValue("inputColorSpace", space);
    f->setValue("inputCubeData", FilterValue(std::move(data)));
    f->setValue("inputCubeDimension", kFilmStockCubeDimension);
    // The configured filter is shared as const; applyFilter sets the input on a clone, never on
    // this one.
    return std::make_shared<const BuiltInFilter>(std::move(*f));
}

}  // namespace

void FilterController::loadFilmStock(const std::string& name) {
    auto cubes = buildFilmStock(name);
    // Nothing is published on failure, so the previous pair and look stay current.
    if (!cubes) return;
    const auto old = state_.load();
    // The load and the store are separate steps; keeping every writer on the owner's thread means
    // no other update lands between them.
    state_.store(
        std::make_shared<const FilterState>(FilterState{old->filterSettings, std::move(cubes), old->monoToneGradient}));
}

std::shared_ptr<const FilmStockCubes> FilterController::buildFilmStock(const std::string& name) const {
    // A cached pair is reused as is, keyed only by stock name, so later changes to the bundled
    // image are not seen while it stays cached.
    if (auto cached = FilmStockCache::shared().find(name)) return cached;
    auto fail = [&](std::string_view why) -> std::shared_ptr<const FilmStockCubes> {
        fnd::dlog("Error loading colour cube: ", name, ": ", why);
        return nullptr;
    };
    auto stock = cubeImage(name);
    if (!stock) return fail("no such stock image");
    const gfx::ColorSpace space = stock->colorSpace();

    auto plain = makeCubeData(*stock, kFilmStockCubeDimension);
    if (!plain) return fail(colorCubeErrorName(plain.error()));
    // The skin-tone cube from the same stock image, when a run first asks for it.
    auto skinToneCube = [name, image = *stock, space]() -> FilmStockCubes::CubeFilter {
        auto fail = [&](std::string_view why) -> FilmStockCubes::CubeFilter {
            fnd::dlog("Error loading colour cube: ", name, " with skin tones: ", why);
            return nullptr;
        };
        auto skin = cubeImage("skinTones");
        if (!skin) return fail("no \"skinTones\" image");
        auto blended = blendSkinTones(*skin, image, 1.0);
        if (!blended) return fail("\"skinTones\" cannot be laid over the stock (sizes differ?)");
        auto data = makeCubeData(*blended, kFilmStockCubeDimension);
        if (!data) return fail(colorCubeErrorName(data.error()));
        // Moving the table out of the result, rather than copying it, lets cubeFilter move it on
        // into the filter.
        return cubeFilter(std::move(data).value(), space);
    };
    auto cubes =
        std::make_shared<FilmStockCubes>(name, cubeFilter(std::move(plain).value(), space), std::move(skinToneCube));
    std::shared_ptr<const FilmStockCubes> published = std::move(cubes);
    // Stored before returning, so a later find under this name hits from any controller.
    FilmStockCache::shared().store(published);
    return published;
}

}  // namespace orvo
