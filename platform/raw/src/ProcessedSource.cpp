// Processed pictures (JPEG, HEIF, PNG, plain TIFF): decoded by their codec; opaque sRGB levels
// kept as they are, others made linear by the image engine.
#include "AreaResample.h"
#include "Develop.h"
#include "platform/imageio/ImageSource.h"
#include "Source.h"

namespace platform::raw::detail {

using foundation::Error;
using foundation::Result;

namespace {

// A processed picture (JPEG, HEIF, PNG): decoded by its codec, reduced by the codec's own
// scaling where it has one, converted into linear light by the image engine.
class ProcessedSource final : public Source {
public:
    ProcessedSource(imageio::ImageSource source, int w, int h, int orientation)
        : source_(std::move(source)), width_(w), height_(h), orientation_(orientation) {}

    int nativeWidth() const override { return width_; }
    int nativeHeight() const override { return height_; }
    int orientation() const override { return orientation_; }
    bool isRaw() const override { return false; }

    Result<graphics::Bitmap> decode(int reduction) override {
        // JPEG reduces in its DCT. The other codecs decode in full and the codec layer's
        // reduction goes through a whole-picture float buffer of fresh pages (slower than the
        // full decode's own conversion): those reduce here instead, to the same size and pixels.
        const bool codecScales = source_.type() == imageio::types::jpeg;
        imageio::DecodeOptions options;
        options.scaleDenominator = codecScales ? reduction : 1;
        auto bitmap = source_.decode(0, options);
        if (!bitmap) return bitmap.error();
        if (!codecScales && reduction > 1) {
            const int tw = (width_ + reduction - 1) / reduction, th = (height_ + reduction - 1) / reduction;
            if (bitmap->width() > tw || bitmap->height() > th) {
                bitmap = areaResampled(*bitmap, tw, th);
                if (!bitmap->valid()) return rawError(RawError::OutOfMemory, "out of memory for the reduced picture");
            }
        }
        // Opaque sRGB levels stay as they are: the develop stage reads them through a table.
        if (holdsLevels(*bitmap)) return bitmap;
        Bitmap out = linearPixels(*bitmap);
        if (!out.valid()) return rawError(RawError::OutOfMemory, "out of memory for the linear picture");
        return out;
    }

private:
    imageio::ImageSource source_;
    int width_, height_, orientation_;
};

}  // namespace

Result<std::unique_ptr<Source>> openProcessedSource(std::shared_ptr<const foundation::Bytes> data) {
    // Shares the bytes with the decoder: no copy of the file.
    auto source = imageio::ImageSource::fromData(foundation::SharedBytes(data));
    if (!source) return source.error();
    if (source->count() == 0) return rawError(RawError::Unreadable, "the file holds no image");
    auto props = source->properties(0);
    if (!props) return props.error();
    auto w = props->get(imageio::keys::pixelWidth).integer();
    auto h = props->get(imageio::keys::pixelHeight).integer();
    if (!w || !h || *w <= 0 || *h <= 0) return rawError(RawError::Unreadable, "the picture has no size");
    int orientation = static_cast<int>(props->get(imageio::keys::orientation).integer().value_or(1));
    if (orientation < 1 || orientation > 8) orientation = 1;
    std::unique_ptr<Source> s =
        std::make_unique<ProcessedSource>(std::move(*source), static_cast<int>(*w), static_cast<int>(*h), orientation);
    return s;
}

}  // namespace platform::raw::detail
