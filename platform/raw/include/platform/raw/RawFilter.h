#pragma once
// The RAW-capable decoder: camera raws, DNG and processed pictures with the decoder's settings.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Image.h"
#include "platform/raw/RawSettings.h"

namespace platform::raw {

namespace detail {
class Source;
}

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The film-like base tone curve that boost 1 applies to linear luminance: rises from 0 to 1
// with f(1) = 1, an S in log space that lifts mid-tones.
float baseToneCurve(float linear);

// The RAW-capable decoder: camera raws and DNG, and processed JPEG, HEIF and PNG pictures.
// Its output is linear (extended linear sRGB), upright by the file's own orientation and
// scaled by `scaleFactor`. Work is done once per distinct settings.
// Not for concurrent use from several threads without outside ordering; each call is guarded.
class RawFilter {
public:
    // The type is found from the data itself.
    static foundation::Result<std::shared_ptr<RawFilter>> fromData(foundation::Bytes data);
    static foundation::Result<std::shared_ptr<RawFilter>> fromFile(const std::filesystem::path& path);
    ~RawFilter();

    RawSettings& settings() { return settings_; }
    const RawSettings& settings() const { return settings_; }

    // The stored size of the unscaled picture (before orientation).
    Size nativeSize() const;
    int orientation() const;
    bool isRaw() const;
    // Settings a processed picture does not support leave it unchanged.
    bool isLocalToneMapSupported() const { return isRaw(); }
    bool isBoostSupported() const { return isRaw(); }
    bool isNoiseReductionSupported() const { return isRaw(); }
    // The upright size `outputBitmap` answers for the current scale factor.
    Size outputSize() const;

    // Decoded and adjusted pixels: RGBAf, extended linear sRGB, opaque, upright.
    // The bitmap is shared with the decoder's cache: treat it as read-only.
    foundation::Result<graphics::Bitmap> outputBitmap();
    // The same pixels as a lazy image whose extent is the output size at the origin; none
    // when the picture cannot be decoded (the reason goes to the diagnostics).
    std::optional<image::Image> outputImage();

private:
    explicit RawFilter(std::unique_ptr<detail::Source> source);

    RawSettings settings_;
    std::unique_ptr<detail::Source> source_;
    std::mutex mutex_;
    int baseReduction_ = 0;
    graphics::Bitmap base_;  // decoded at baseReduction_, not yet scaled or adjusted
    bool haveOutput_ = false;
    RawSettings outputSettings_;
    graphics::Bitmap output_;
};

}  // namespace platform::raw
