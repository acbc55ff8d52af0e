#pragma once
// One opened picture behind the decoder, and the openers for each kind of file.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"
#include "platform/raw/RawErrors.h"

namespace platform::raw::detail {

inline foundation::Error rawError(RawError code, std::string text) {
    return foundation::Error{kRawErrorDomain, static_cast<int>(code), std::move(text)};
}

// One opened picture. Decodes give pixels as stored (not yet upright): linear RGBAf, or
// opaque 8-bit sRGB levels (see holdsLevels).
class Source {
public:
    virtual ~Source() = default;
    virtual int nativeWidth() const = 0;
    virtual int nativeHeight() const = 0;
    virtual int orientation() const = 0;  // image-property orientation 1…8
    virtual bool isRaw() const = 0;
    // Decodes at roughly 1/reduction of the native size (reduction 1, 2, 4 or 8) where the
    // codec can do so cheaply; the result may be larger than asked, never smaller.
    virtual foundation::Result<graphics::Bitmap> decode(int reduction) = 0;
};

// Camera raws and DNG through LibRaw; the error names why the data is not a raw.
foundation::Result<std::unique_ptr<Source>> openRawSource(std::shared_ptr<const foundation::Bytes> data);

// JPEG, HEIF, PNG and plain TIFF through the codecs.
foundation::Result<std::unique_ptr<Source>> openProcessedSource(std::shared_ptr<const foundation::Bytes> data);

// For TIFF-based files: why their pixel data cannot be decoded, or nothing when it can.
std::optional<std::string> checkTiffPixelData(const foundation::Bytes& data);

}  // namespace platform::raw::detail
