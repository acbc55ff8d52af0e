#pragma once
// Reading encoded image files: type, properties, pixels and auxiliary images.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"

namespace platform::imageio {

using foundation::Bytes;
using foundation::Dict;
using foundation::Error;
using foundation::Result;
using foundation::Status;
using foundation::Value;

// Type identifiers of the formats we read and write.
namespace types {
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view heic = "public.heic";  // HEVC-coded HEIF
inline constexpr std::string_view heif = "public.heif";  // any other HEIF brand
inline constexpr std::string_view tiff = "public.tiff";
inline constexpr std::string_view dng = "com.adobe.raw-image";
}  // namespace types

// Property dictionary keys (the platform's names).
namespace keys {
inline constexpr const char* pixelWidth = "PixelWidth";
inline constexpr const char* pixelHeight = "PixelHeight";
inline constexpr const char* depth = "Depth";            // bits per component
inline constexpr const char* colorModel = "ColorModel";  // "RGB", "Gray", "CMYK"
inline constexpr const char* hasAlpha = "HasAlpha";
inline constexpr const char* orientation = "Orientation";  // 1…8, EXIF meaning
inline constexpr const char* profileName = "ProfileName";
inline constexpr const char* exif = "{Exif}";
inline constexpr const char* gps = "{GPS}";
inline constexpr const char* tiff = "{TIFF}";
inline constexpr const char* makerApple = "{MakerApple}";
inline constexpr const char* dng = "{DNG}";
// Destination: lossy quality 0…1, in the properties of an added image.
inline constexpr const char* lossyCompressionQuality = "LossyCompressionQuality";
// Destination: HEIF with the encoder's fastest setting (true, the default) or a slower one
// that packs the same quality into fewer bytes (false).
inline constexpr const char* fastestEncoding = "FastestEncoding";
}  // namespace keys

// How to decode. The defaults give the stored pixels at full size, not oriented.
struct DecodeOptions {
    // 1, 2, 4 or 8: the size is divided by it (rounded up). JPEG uses the decoder's
    // DCT scaling, so a reduced decode costs a fraction of a full one.
    int scaleDenominator = 1;
    // When > 0, the longer side of the result is at most this many pixels.
    int maxPixelSize = 0;
    // Turn the pixels upright by the "Orientation" property; the default leaves it to the caller.
    bool applyOrientation = false;
};

enum class AuxiliaryType { HDRGainMap, Depth, Disparity };
std::string_view auxiliaryTypeName(AuxiliaryType t);  // "hdrgainmap", "depth", "disparity"

// An auxiliary image of a photo: Gray8 pixels (one byte per sample, tightly described by
// "Width", "Height", "BytesPerRow" in the description) and the aux image's own metadata
// (for a gain map the XMP fields such as "HDRGainMapVersion"; for depth "DepthMin"…).
struct AuxiliaryData {
    AuxiliaryType type = AuxiliaryType::HDRGainMap;
    std::string typeURN;  // as stored in the file
    Bytes data;
    Dict description;
    Dict metadata;
    graphics::Bitmap bitmap() const;  // Gray8 view of data (shares nothing: a copy)
};

// A read-only view of an encoded image file: JPEG, PNG, HEIF/HEIC, TIFF or DNG.
// Opening checks the container; decoding happens on demand per image.
class ImageSource {
public:
    static Result<ImageSource> fromData(Bytes data);
    static Result<ImageSource> fromFile(const std::filesystem::path& path);

    std::string_view type() const;
    std::size_t count() const;
    const Bytes& data() const;

    // The platform's property dictionary of image i ("PixelWidth", "{Exif}", …).
    Result<Dict> properties(std::size_t index = 0) const;
    // Pixels of image i: RGBA8 or RGBA16 by source depth (grey without alpha as Gray8,
    // 16-bit grey as Grayf), with the embedded colour space.
    Result<graphics::Bitmap> decode(std::size_t index = 0, const DecodeOptions& options = {}) const;
    // Auxiliary images present in image i, and one of them by type (none when absent).
    std::vector<AuxiliaryType> auxiliaryTypes(std::size_t index = 0) const;
    Result<std::optional<AuxiliaryData>> auxiliaryData(std::size_t index, AuxiliaryType type) const;

    struct Impl;
    std::shared_ptr<const Impl> impl() const { return impl_; }

private:
    explicit ImageSource(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// The type identifier the leading bytes announce, or empty.
std::string_view sniffType(const std::uint8_t* data, std::size_t size);

}  // namespace platform::imageio
