// Opening encoded images: the format is recognised through the codec table, then its reader
// answers properties, pixels and auxiliary images.
#include <algorithm>
#include <cstring>

#include "Codecs.h"
#include "Internal.h"
#include "platform/graphics/BitmapOps.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace platform::imageio {
// Lowercase names for the auxiliary kinds; "unknown" covers any value outside the enumerators.
std::string_view auxiliaryTypeName(AuxiliaryType t) {
    switch (t) {
        case AuxiliaryType::HDRGainMap:
            return "hdrgainmap";
        case AuxiliaryType::Depth:
            return "depth";
        case AuxiliaryType::Disparity:
            return "disparity";
    }
    return "unknown";
}

// Copies the Gray8 rows and drops row padding. For example, Width 4, Height 3 and BytesPerRow 6
// need 18 bytes, and 4 of every 6 are copied. A missing or non-positive size, a stride below the
// width or too little data gives a default bitmap instead.
graphics::Bitmap AuxiliaryData::bitmap() const {
    const auto w = description.get("Width").integer().value_or(0);
    const auto h = description.get("Height").integer().value_or(0);
    const auto bpr = description.get("BytesPerRow").integer().value_or(0);
    if (w <= 0 || h <= 0 || bpr < w || static_cast<std::size_t>(bpr) * static_cast<std::size_t>(h) > data.size())
        return {};
    auto out = graphics::Bitmap::allocate(int(w), int(h), graphics::PixelFormat::Gray8, graphics::ColorSpace::gray(),
                                          graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.row(y), data.data() + std::size_t(bpr) * std::size_t(y), std::size_t(w));
    return out;
}

// An empty view when no codec recognises the leading bytes.
std::string_view sniffType(const std::uint8_t* d, std::size_t n) {
    const Codec* codec = codecForData(d, n);
    return codec ? codec->type : std::string_view{};
}

Result<ImageSource> ImageSource::fromData(Bytes bytes) { return fromData(foundation::SharedBytes(std::move(bytes))); }

Result<ImageSource> ImageSource::fromData(foundation::SharedBytes data) {
    // Empty data is kCorrupt and unrecognised bytes are kUnknownType. The reader's own open error
    // is passed through, and a container with zero images is kNoImage.
    if (data.empty()) return ioError(kCorrupt, "empty data");
    const Codec* codec = codecForData(data.data(), data.size());
    if (!codec) return ioError(kUnknownType, "not a " + formatNames() + " file");
    auto reader = codec->open(data);
    if (!reader) return reader.error();
    auto impl = std::make_shared<Impl>();
    impl->data = std::move(data);
    impl->type = std::string(codec->type);
    impl->reader = std::move(reader.value());
    if (impl->reader->count() == 0) return ioError(kNoImage, "the file holds no image");
    return ImageSource(std::move(impl));
}

Result<ImageSource> ImageSource::fromFile(const std::filesystem::path& path) {
    auto bytes = foundation::readFile(path);
    // Any read failure becomes kIO with the path; the underlying reason is not kept.
    if (!bytes) return ioError(kIO, "cannot read " + path.string());
    return fromData(std::move(*bytes));
}

std::string_view ImageSource::type() const { return impl_->type; }
std::size_t ImageSource::count() const { return impl_->reader->count(); }
const Bytes& ImageSource::data() const {
    // Bytes the shared buffer owns are returned directly. Otherwise one owned copy is made on the
    // first call and kept; std::call_once limits concurrent first callers to one copy.
    if (const Bytes* owned = impl_->data.ownedBytes()) return *owned;
    std::call_once(impl_->copyOnce, [this] { impl_->copy = impl_->data.asOwned(); });
    return *impl_->copy;
}

const foundation::SharedBytes& ImageSource::sharedData() const { return impl_->data; }

Result<Dict> ImageSource::properties(std::size_t index) const {
    if (index >= count()) return ioError(kBadArgument, "image index out of range");
    return impl_->reader->properties(index);
}

Result<graphics::Bitmap> ImageSource::decode(std::size_t index, const DecodeOptions& options) const {
    if (index >= count()) return ioError(kBadArgument, "image index out of range");
    const int denom = options.scaleDenominator;
    if (denom != 1 && denom != 2 && denom != 4 && denom != 8)
        return ioError(kBadArgument, "scale must be 1, 2, 4 or 8");
    if (options.maxPixelSize < 0) return ioError(kBadArgument, "maximum pixel size must not be negative");
    const auto size = impl_->reader->pixelSize(index);
    if (!size) return ioError(kCorrupt, "the image size is unreadable");
    const auto [fullW, fullH] = *size;

    // Target size: the scale first, then the bound on the longer side.
    std::int64_t tw = (fullW + denom - 1) / denom, th = (fullH + denom - 1) / denom;
    // The scale rounds up, e.g. 4000×3000 at 1/2 is 2000×1500. A maximum of 1000 then gives f 0.5
    // and 1000×750, and the clamps keep rounding from passing the bound.
    if (options.maxPixelSize > 0 && std::max(tw, th) > options.maxPixelSize) {
        const double f = double(options.maxPixelSize) / double(std::max(tw, th));
        tw = std::max<std::int64_t>(1, std::int64_t(double(tw) * f + 0.5));
        th = std::max<std::int64_t>(1, std::int64_t(double(th) * f + 0.5));
        tw = std::min<std::int64_t>(tw, options.maxPixelSize);
        th = std::min<std::int64_t>(th, options.maxPixelSize);
    }
    // The largest power of two up to 8 that still leaves at least the target on both sides: 1/4
    // gives 1000×750 for that example, and 1/8 would give 500. An unknown zero size keeps 1.
    int hint = 1;
    if (fullW > 0 && fullH > 0)
        while (hint < 8 && (fullW + hint * 2 - 1) / (hint * 2) >= tw && (fullH + hint * 2 - 1) / (hint * 2) >= th)
            hint *= 2;

    auto bitmap = impl_->reader->decode(index, hint);
    if (!bitmap) return bitmap.error();
    graphics::Bitmap out = std::move(bitmap.value());
    // Resampled only when the decoded bitmap is larger than the target on some side; one no larger
    // on both sides is kept as the reader returned it.
    if (tw > 0 && th > 0 && (out.width() != tw || out.height() != th) && (out.width() > tw || out.height() > th))
        out = graphics::resampled(out, int(tw), int(th));
    // Applied after resizing, so the target refers to the stored orientation. Values 2 to 8
    // transform the pixels; 1 or anything else leaves them.
    if (options.applyOrientation) {
        auto props = impl_->reader->properties(index);
        if (!props) return props.error();
        const auto o = props->get(keys::orientation).integer().value_or(1);
        if (o >= 2 && o <= 8) out = graphics::oriented(out, int(o));
    }
    if (!out.valid()) return ioError(kCorrupt, "the image could not be decoded");
    return out;
}

// Unlike auxiliaryData, an out-of-range index gives an empty list rather than an error.
std::vector<AuxiliaryType> ImageSource::auxiliaryTypes(std::size_t index) const {
    if (index >= count()) return {};
    return impl_->reader->auxiliaryTypes(index);
}

Result<std::optional<AuxiliaryData>> ImageSource::auxiliaryData(std::size_t index, AuxiliaryType type) const {
    if (index >= count()) return ioError(kBadArgument, "image index out of range");
    return impl_->reader->auxiliaryData(index, type);
}

}  // namespace platform::imageio
