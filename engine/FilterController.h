#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/FilmLook.h"
#include "engine/FilmStockCubes.h"
#include "engine/Grain.h"
#include "engine/Settings.h"
#include "filters/ImageFilter.h"
#include "platform/device/Device.h"
#include "platform/image/Context.h"
#include "platform/image/Image.h"
#include "platform/raw/RawFilter.h"

namespace orvo {

using platform::image::Image;

// What the engine holds for the film look, published as one immutable value: a reader gets
// the look, the stock's cubes and the tint gradient that belong together.
struct FilterState {
    Dict filterSettings;
    std::shared_ptr<const FilmStockCubes> cubes;  // null before the first stock loads
    std::optional<Image> monoToneGradient;
    std::string currentFilmStock() const { return cubes ? cubes->name : std::string(); }
};

// The memory cap of the engine's context in megabytes: devices with under 6 GiB of memory
// (rounded to the nearest GiB, halves up) get 1000, others 2000; none before system 17.
std::optional<int> filterContextMemoryLimitMB(std::uint64_t physicalMemoryBytes, bool systemVersion17OrLater);
platform::image::ContextOptions filterContextOptions(const platform::device::DeviceProfile& device);

// The film-emulation engine: its rendering context, the current look and the cubes of the
// current film stock, and the small image operations every stage is built from.
//
// Settings updates run on the owner's thread while renders run elsewhere: the settings, the
// cube pair and the tint gradient are published together as one immutable value, so a reader
// always gets a whole, consistent one. The context renders on the CPU (no GPU device here).
class FilterController {
public:
    // A missing "halationGradient" resource does not stop construction: it is logged and the
    // gradient stays none (the gain-map halation then falls back to the plain one).
    FilterController();
    explicit FilterController(const platform::device::DeviceProfile& device);
    FilterController(const FilterController&) = delete;
    FilterController& operator=(const FilterController&) = delete;

    const platform::image::Context& filterContext() const { return filterContext_; }
    const std::optional<Image>& halationGradientCIImage() const { return halationGradientCIImage_; }
    std::optional<Image> monoToneGradientCIImage() const;
    Dict filterSettings() const;
    // The stock whose cubes are loaded ("" before the first successful load).
    std::string currentFilmStock() const;
    // The loaded cube pair (with its stock name), or null before the first successful load.
    std::shared_ptr<const FilmStockCubes> filmStockCubes() const { return state_.load()->cubes; }
    // Everything a render reads of the look, taken at once.
    std::shared_ptr<const FilterState> filterState() const { return state_.load(); }

    // Sets the input image on a copy of `filter` (the original may be shared with other
    // renders) and answers its output; the image itself when there is no filter or no output.
    Image applyFilter(const ImageFilter* filter, const Image& image) const;
    Image applyFilter(const std::unique_ptr<ImageFilter>& filter, const Image& image) const {
        return applyFilter(filter.get(), image);
    }
    // Alpha at or below 0 gives a transparent image, at or above 1 the image itself.
    Image withAlpha(const Image& image, double alpha) const;
    // `top` over `bottom` at `alpha`; exactly 1 answers `top`. None without the compositing filter.
    std::optional<Image> blendOver(const Image& bottom, const Image& top, double alpha) const;
    Image softenImage(const Image& image, double scaleData, double factor, double alpha) const;
    // A five-point curve at x = 0, 0.25, 0.5, 0.75, 1.
    Image applyToneCurve(const Image& image, const std::array<double, 5>& values) const;

    // Grain (engine/Grain.cpp): the texture picked by grainSize tiled over the picture and
    // mixed in with soft light at grainStrength. The picture itself when there is no grain to
    // add or no layer can be made; none when a blend fails. `random` picks tile turns (default:
    // a fresh system-seeded source).
    std::optional<Image> applyGrain(const Image& image, const std::string& callerName, double grainSize,
                                    double grainStrength, double scaleData, const GrainAngleSource& random = {}) const;

    // Halation (engine/Halation.cpp). The plain glow from highlights above 0.8, tinted red and
    // spread by a box blur of `size`; always answers an image (the picture on any failure).
    Image applyHalation(const Image& image, double strength, double size) const;
    // The glow from an HDR gain map, coloured through the halation gradient; `size` is the raw
    // "halationSize". Falls back to the plain glow without a usable gain map or gradient.
    Image applyGainMapHalation(const Image& image, const Image& gainMap, double strength, double size, double flag,
                               double headroom) const;
    std::optional<Image> lanczosScale(const Image& image, double scale, double aspectRatio) const;
    // 0.4 R + 0.3 G + 0.3 B + A − 1 in all three channels.
    std::optional<Image> halationLuma(const Image& image) const;

    // The film-look chain (engine/FilmLook.cpp): the decoder configured and decoded, then every
    // stage of the look in its fixed order, as one lazy recipe over flattened pieces. The
    // decoder is configured by the run: hand each run its own.
    platform::foundation::Result<Image, FilmLookError> applyFilmLook(platform::raw::RawFilter& raw,
                                                                     const FilmLookParameters& parameters) const;
    // The chain after the glows: grain, the stock's cube (and the monochrome steps), film
    // strength, tone curve, fade and mute over `image`, as `plan` and `state` say.
    platform::foundation::Result<Image, FilmLookError> finishFilmLook(const Image& image, const FilmLookStagePlan& plan,
                                                                      const FilterState& state,
                                                                      const std::string& callerName,
                                                                      const GrainAngleSource& grainAngles = {}) const;

    // Takes a new look: reloads the tint gradient when "monoTint" changed and the stock's
    // cubes when "filmStock" differs from the loaded one. Owner's thread only.
    void updateFilterSettings(const Dict& settings);
    // Builds both cube tables of a stock and publishes them together; on any failure the
    // previous pair stays and "Error loading colour cube" is logged. Owner's thread only.
    void loadFilmStock(const std::string& name);

private:
    std::optional<Image> gradientImage(const std::string& name) const;
    // Both cube tables of a stock, or null (logged) when they cannot be built.
    std::shared_ptr<const FilmStockCubes> buildFilmStock(const std::string& name) const;

    std::optional<Image> halationGradientCIImage_;
    std::atomic<std::shared_ptr<const FilterState>> state_;
    platform::image::Context filterContext_;
};

}  // namespace orvo
