// The decoder's public face: opening by type, the cached decode, development per settings.
#include "platform/raw/RawFilter.h"

#include <algorithm>
#include <cmath>

#include "Develop.h"
#include "Source.h"
#include "platform/graphics/BitmapOps.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageSource.h"

namespace platform::raw {

using detail::rawError;
using foundation::Error;
using foundation::Result;

namespace {

float sanitizedScale(float s) { return std::isfinite(s) && s > 0 ? std::min(s, 1.0f) : 1.0f; }

Size scaledSize(const detail::Source& src, float scale) {
    scale = sanitizedScale(scale);
    return {std::max(1, static_cast<int>(std::lround(src.nativeWidth() * scale))),
            std::max(1, static_cast<int>(std::lround(src.nativeHeight() * scale)))};
}

}  // namespace

float baseToneCurve(float linear) { return detail::baseCurve(linear); }

RawFilter::RawFilter(std::unique_ptr<detail::Source> source) : source_(std::move(source)) {}
RawFilter::~RawFilter() = default;

Result<std::shared_ptr<RawFilter>> RawFilter::fromData(foundation::Bytes data) {
    if (data.empty()) return rawError(RawError::Unreadable, "no data");
    auto shared = std::make_shared<const foundation::Bytes>(std::move(data));
    const auto type = imageio::sniffType(shared->data(), shared->size());
    const bool processed = type == imageio::types::jpeg || type == imageio::types::png ||
                           type == imageio::types::heic || type == imageio::types::heif;
    auto opened = processed ? detail::openProcessedSource(shared) : detail::openRawSource(shared);
    if (!opened && type == imageio::types::tiff) {
        // A TIFF that is not a raw is an ordinary picture.
        if (auto plain = detail::openProcessedSource(shared)) opened = std::move(plain);
    }
    if (!opened) return opened.error();
    return std::shared_ptr<RawFilter>(new RawFilter(std::move(opened.value())));
}

Result<std::shared_ptr<RawFilter>> RawFilter::fromFile(const std::filesystem::path& path) {
    auto data = foundation::readFile(path);
    if (!data) return rawError(RawError::CannotReadFile, "cannot read " + path.string());
    return fromData(std::move(*data));
}

std::optional<image::Image> RawFilter::outputImage() {
    auto pixels = outputBitmap();
    if (!pixels) {
        foundation::dlog("RAW decode failed: ", pixels.error().message());
        return std::nullopt;
    }
    return image::Image::fromBitmap(*pixels, graphics::ColorSpace::extendedLinearSRGB());
}

Size RawFilter::nativeSize() const { return {source_->nativeWidth(), source_->nativeHeight()}; }
int RawFilter::orientation() const { return source_->orientation(); }
bool RawFilter::isRaw() const { return source_->isRaw(); }

Size RawFilter::outputSize() const {
    Size s = scaledSize(*source_, settings_.scaleFactor);
    if (source_->orientation() >= 5) std::swap(s.width, s.height);
    return s;
}

Result<graphics::Bitmap> RawFilter::outputBitmap() {
    std::lock_guard lock(mutex_);
    RawSettings wanted = settings_;
    wanted.scaleFactor = sanitizedScale(wanted.scaleFactor);
    if (haveOutput_ && wanted == outputSettings_) return output_;

    const Size target = scaledSize(*source_, wanted.scaleFactor);
    // The cheapest decode that is still at least the target size.
    int reduction = 1;
    while (reduction < 8 && source_->nativeWidth() / (reduction * 2) >= target.width &&
           source_->nativeHeight() / (reduction * 2) >= target.height)
        reduction *= 2;
    if (!base_.valid() || baseReduction_ != reduction) {
        base_ = {};
        auto decoded = source_->decode(reduction);
        if (!decoded) return decoded.error();
        base_ = std::move(decoded.value());
        baseReduction_ = reduction;
    }
    graphics::Bitmap pixels = graphics::resampled(base_, target.width, target.height);
    if (pixels.data() == base_.data()) pixels = base_.clone();  // never adjust the cached decode in place
    if (!pixels.valid()) return rawError(RawError::OutOfMemory, "out of memory for the decoded picture");
    detail::develop(pixels, wanted, source_->isRaw());
    pixels = graphics::oriented(pixels, source_->orientation());
    if (!pixels.valid()) return rawError(RawError::OutOfMemory, "out of memory for the decoded picture");
    output_ = pixels;
    outputSettings_ = wanted;
    haveOutput_ = true;
    return output_;
}

}  // namespace platform::raw
