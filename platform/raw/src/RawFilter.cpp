// The decoder's public face: opening by type, the cached decode, the adjustments as a recipe.
#include "platform/raw/RawFilter.h"

#include <algorithm>
#include <cmath>

#include "AreaResample.h"
#include "DecodeCache.h"
#include "Develop.h"
#include "DevelopStage.h"
#include "Orient.h"
#include "Source.h"
#include "platform/graphics/BitmapOps.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/image/Context.h"
#include "platform/imageio/ImageSource.h"

namespace platform::raw {

using detail::rawError;
using foundation::Error;
using foundation::Result;

namespace {

// Non-finite, zero or negative scales become 1 and scales above 1 are capped at 1, so the picture
// is never enlarged: 2.5 gives 1, 0.25 stays 0.25.
float sanitizedScale(float s) { return std::isfinite(s) && s > 0 ? std::min(s, 1.0f) : 1.0f; }

// The scaled size in stored orientation, rounded to nearest and at least 1 pixel: a 6000 × 4000
// source at 0.25 gives 1500 × 1000, and at 0.0001 gives 1 × 1.
Size scaledSize(const detail::Source& src, float scale) {
    scale = sanitizedScale(scale);
    return {std::max(1, static_cast<int>(std::lround(src.nativeWidth() * scale))),
            std::max(1, static_cast<int>(std::lround(src.nativeHeight() * scale)))};
}

}  // namespace

float baseToneCurve(float linear) { return detail::baseCurve(linear); }

RawFilter::RawFilter(std::shared_ptr<const foundation::Bytes> data, std::unique_ptr<detail::Source> source)
    : data_(std::move(data)), source_(std::move(source)) {}
RawFilter::~RawFilter() = default;

Result<std::shared_ptr<RawFilter>> RawFilter::fromData(foundation::Bytes data) {
    if (data.empty()) return rawError(RawError::Unreadable, "no data");
    auto shared = std::make_shared<const foundation::Bytes>(std::move(data));
    // The type is sniffed from the bytes; JPEG, PNG and HEIF go to the codecs and everything else
    // is tried as a camera raw first.
    const auto type = imageio::sniffType(shared->data(), shared->size());
    const bool processed = type == imageio::types::jpeg || type == imageio::types::png ||
                           type == imageio::types::heic || type == imageio::types::heif;
    auto opened = processed ? detail::openProcessedSource(shared) : detail::openRawSource(shared);
    // When the TIFF fallback also fails, the raw opener's error is the one returned.
    if (!opened && type == imageio::types::tiff) {
        // A TIFF that is not a raw is an ordinary picture.
        if (auto plain = detail::openProcessedSource(shared)) opened = std::move(plain);
    }
    if (!opened) return opened.error();
    return std::shared_ptr<RawFilter>(new RawFilter(std::move(shared), std::move(opened.value())));
}

Result<std::shared_ptr<RawFilter>> RawFilter::fromFile(const std::filesystem::path& path) {
    auto data = foundation::readFile(path);
    if (!data) return rawError(RawError::CannotReadFile, "cannot read " + path.string());
    return fromData(std::move(*data));
}

std::optional<image::Image> RawFilter::outputImage() {
    // The scale is sanitised before recipe compares settings, so settings differing only in an
    // out-of-range scale share one recipe; failures are logged and reported as no image.
    std::lock_guard lock(mutex_);
    RawSettings wanted = settings_;
    wanted.scaleFactor = sanitizedScale(wanted.scaleFactor);
    auto r = recipe(wanted);
    if (!r) {
        foundation::dlog("RAW decode failed: ", r.error().message());
        return std::nullopt;
    }
    return *r;
}

Size RawFilter::nativeSize() const { return {source_->nativeWidth(), source_->nativeHeight()}; }
int RawFilter::orientation() const { return source_->orientation(); }
bool RawFilter::isRaw() const { return source_->isRaw(); }

Size RawFilter::outputSize() const {
    Size s = scaledSize(*source_, settings_.scaleFactor);
    // Orientations 5 to 8 turn the picture a quarter, so the upright output swaps width and
    // height.
    if (source_->orientation() >= 5) std::swap(s.width, s.height);
    return s;
}

Result<graphics::Bitmap> RawFilter::picture(float scale) {
    const Size target = scaledSize(*source_, scale);
    // A different target drops the picture and the tone gain, which was computed from those pixels
    // and must be recomputed in recipe.
    if (picture_.valid() && pictureSize_ == target) return picture_;
    picture_ = {};
    toneGain_.reset();
    const bool turned = source_->orientation() >= 5;
    // The target is in stored orientation while cached pictures are upright, so a turned source
    // asks for the transposed size.
    if (auto kept = detail::DecodeCache::shared().find(*data_, turned ? target.height : target.width,
                                                       turned ? target.width : target.height)) {
        picture_ = std::move(*kept);
        pictureSize_ = target;
        return picture_;
    }
    // The cheapest decode that is still at least the target size.
    int reduction = 1;
    // Doubles the reduction while the next one would still cover the target, up to 8: for 6000 ×
    // 4000 to 1500 × 1000, 2 and 4 pass and 8 (750 wide) does not, so the reduction is 4.
    while (reduction < 8 && source_->nativeWidth() / (reduction * 2) >= target.width &&
           source_->nativeHeight() / (reduction * 2) >= target.height)
        reduction *= 2;
    // The decoded base is kept per reduction, so another scale needing the same reduction
    // resamples without decoding again.
    if (!base_.valid() || baseReduction_ != reduction) {
        base_ = {};
        auto decoded = source_->decode(reduction);
        if (!decoded) return decoded.error();
        base_ = std::move(decoded.value());
        baseReduction_ = reduction;
    }
    // Resampling averages linear light: 8-bit levels become linear floats first.
    const bool resamples = base_.width() != target.width || base_.height() != target.height;
    // Without resampling, 8-bit levels pass through unchanged for the develop stage to read.
    const graphics::Bitmap linear = resamples ? detail::linearPixels(base_) : base_;
    graphics::Bitmap pixels =
        detail::orientedUpright(detail::areaResampled(linear, target.width, target.height), source_->orientation());
    // An invalid bitmap here comes from resampling or orienting running out of memory.
    if (!pixels.valid()) return rawError(RawError::OutOfMemory, "out of memory for the decoded picture");
    picture_ = pixels;
    pictureSize_ = target;
    // The upright picture goes into the process-wide cache under these bytes, where the lookup
    // above can find it.
    detail::DecodeCache::shared().store(data_, picture_);
    return picture_;
}

Result<image::Image> RawFilter::recipe(const RawSettings& wanted) {
    // Settings are compared whole, so any change, not only the scale, builds a new recipe over the
    // kept picture.
    if (haveRecipe_ && wanted == recipeSettings_) return recipe_;
    // The old recipe may hold a picture of another scale: let it go before decoding anew.
    recipe_ = {};
    haveRecipe_ = false;
    auto pixels = picture(wanted.scaleFactor);
    if (!pixels) return pixels.error();
    detail::DevelopPlan plan =
        detail::DevelopPlan::make(wanted, source_->isRaw(), pixels->width(), pixels->height());
    if (detail::DevelopPlan::wantsToneMap(wanted, source_->isRaw())) {
        const float amount = std::min(wanted.localToneMapAmount, 1.0f);
        // The gain depends on the pixels, the exposure and the amount capped at 1; picture()
        // clears it when pixels change, so it is recomputed only when one of these differs.
        if (!toneGain_ || toneExposure_ != plan.exposureGain || toneAmount_ != amount) {
            toneGain_ = detail::ToneGain::compute(*pixels, plan.exposureGain, amount);
            toneExposure_ = plan.exposureGain;
            toneAmount_ = amount;
        }
        plan.toneGain = toneGain_;
    }
    recipe_ = detail::developedImage(*pixels, std::move(plan));
    recipeSettings_ = wanted;
    haveRecipe_ = true;
    return recipe_;
}

Result<graphics::Bitmap> RawFilter::outputBitmap() {
    std::lock_guard lock(mutex_);
    RawSettings wanted = settings_;
    wanted.scaleFactor = sanitizedScale(wanted.scaleFactor);
    if (haveOutput_ && wanted == outputSettings_) return output_;
    auto image = recipe(wanted);
    if (!image) return image.error();
    // Give the previous pixels back first so the render can reuse their memory.
    output_ = {};
    haveOutput_ = false;
    // One rendering context, built on first use, serves every filter in the process.
    static const image::Context linear(image::ContextOptions{});
    // The recipe's whole extent is rendered as RGBAf in extended linear sRGB, the format and space
    // developedImage describes.
    auto pixels = linear.render(*image, image->extent(), graphics::PixelFormat::RGBAf,
                                graphics::ColorSpace::extendedLinearSRGB());
    if (!pixels) return pixels.error();
    output_ = std::move(pixels.value());
    outputSettings_ = wanted;
    haveOutput_ = true;
    return output_;
}

}  // namespace platform::raw
