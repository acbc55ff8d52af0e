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
class ToneGain;
}

// Posted when the system runs short of memory; the decoder then drops the pictures it keeps
// for other decoders of the same files.
inline constexpr const char* kMemoryPressureNotification = "OrvoMemoryPressure";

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
// scaled by `scaleFactor`. The picture is decoded once per scale (and recent decodes are kept
// process-wide for new decoders of the same file); the adjustments are a lazy stage over it,
// computed tile by tile when the output is rendered.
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

    // Decoded and adjusted pixels: RGBAf, extended linear sRGB, opaque, upright: the output
    // image rendered, once per distinct settings. The bitmap is shared with the decoder's
    // cache: treat it as read-only.
    foundation::Result<graphics::Bitmap> outputBitmap();
    // The adjusted picture as a lazy image whose extent is the output size at the origin: a
    // recipe over the decoded picture that renders in one pass. None when the picture cannot
    // be decoded (the reason goes to the diagnostics). The image stays valid after the
    // settings change.
    std::optional<image::Image> outputImage();

private:
    RawFilter(std::shared_ptr<const foundation::Bytes> data, std::unique_ptr<detail::Source> source);
    // Both need mutex_ held.
    foundation::Result<graphics::Bitmap> picture(float scale);
    foundation::Result<image::Image> recipe(const RawSettings& wanted);

    RawSettings settings_;
    std::shared_ptr<const foundation::Bytes> data_;  // the file: the key of the shared decodes
    std::unique_ptr<detail::Source> source_;
    std::mutex mutex_;
    int baseReduction_ = 0;
    graphics::Bitmap base_;  // decoded at baseReduction_, not yet scaled or turned upright
    Size pictureSize_;
    graphics::Bitmap picture_;  // base_ scaled and upright (base_ itself when that changes nothing)
    // Local tone mapping's reduced base for picture_ at toneExposure_ and toneAmount_.
    std::shared_ptr<const detail::ToneGain> toneGain_;
    float toneExposure_ = 0, toneAmount_ = 0;
    bool haveRecipe_ = false;
    RawSettings recipeSettings_;
    image::Image recipe_;
    bool haveOutput_ = false;
    RawSettings outputSettings_;
    graphics::Bitmap output_;
};

}  // namespace platform::raw
