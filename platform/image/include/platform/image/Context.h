#pragma once
// Rendering recipes into bitmaps: the options a render follows and the render calls.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Filter.h"
#include "platform/image/Image.h"

namespace platform::image {

struct ContextOptions {
    // The space filters compute in. Supported: extended/linear sRGB (default: extended linear
    // sRGB) and extended/plain sRGB (gamma-encoded values). Others fall back to the default.
    graphics::ColorSpace workingColorSpace = graphics::ColorSpace::extendedLinearSRGB();
    // Recorded; intermediates stay float32.
    graphics::PixelFormat workingFormat = graphics::PixelFormat::RGBAf;
    graphics::ColorSpace outputColorSpace = graphics::ColorSpace::sRGB();
    std::string name;
    bool cacheIntermediates = true;
    bool allowLowPower = false;
    bool useSoftwareRenderer = false;
    bool highQualityDownsample = false;
    bool priorityRequestLow = false;
    std::size_t memoryLimit = 0;  // bytes; 0 = no limit (recorded)
    bool outputPremultiplied = true;
    // Tile size of a render; 0 = the engine's choice. The result never depends on it.
    int tileWidth = 0;
    int tileHeight = 0;
};

// Renders images. A context is immutable after construction and may be used from any number
// of threads at once; the work runs on the engine's shared worker threads.
class Context {
public:
    explicit Context(ContextOptions options = {});
    const ContextOptions& options() const { return options_; }

    // Renders `rect` (rounded outward to whole pixels) into a new bitmap: RGBA8, BGRA8, RGBA16,
    // RGBAf, Gray8 or Grayf, in `space`. Alpha: premultiplied unless the options say otherwise.
    foundation::Result<graphics::Bitmap> render(const Image& image, const Rect& rect, graphics::PixelFormat format,
                                                const graphics::ColorSpace& space) const;
    foundation::Result<graphics::Bitmap> render(const Image& image, const Rect& rect,
                                                graphics::PixelFormat format) const {
        return render(image, rect, format, options_.outputColorSpace);
    }
    // Into a caller's bitmap (its format, colour space and alpha mode); `rect` must have the
    // bitmap's size once rounded outward.
    foundation::Status render(const Image& image, const Rect& rect, graphics::Bitmap& destination) const;

    // The depth-blur effect for `image` with its disparity map (any size; stretched over the
    // image), optional portrait and hair mattes, and the image-property orientation of the
    // inputs. Answers none for an empty image.
    std::optional<Filter> depthBlurEffectFilter(const Image& image, const Image& disparity,
                                                const std::optional<Image>& portraitMatte,
                                                const std::optional<Image>& hairMatte, int orientation) const;

private:
    ContextOptions options_;
};

}  // namespace platform::image
