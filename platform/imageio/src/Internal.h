#pragma once
// Shared pieces of the format readers and writers; not part of the public interface.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ByteStream.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"

namespace platform::imageio {

inline constexpr const char* kErrorDomain = "ImageIO";
enum ErrorCode {
    kUnknownType = 1,
    kCorrupt = 2,
    kUnsupported = 3,
    kBadArgument = 4,
    kIO = 5,
    kEncode = 6,
    kNoImage = 7
};

// The most pixels one decode may produce (above any camera's; a 16-bit RGBA bitmap of it is 1 GiB):
// a header that claims more is refused before anything is allocated.
inline constexpr std::uint64_t kMaxDecodePixels = 1ull << 27;
inline bool tooManyPixels(std::uint64_t w, std::uint64_t h) { return w == 0 || h == 0 || w * h > kMaxDecodePixels; }

inline Error ioError(int code, std::string description) { return Error{kErrorDomain, code, std::move(description)}; }

// One reader per format behind ImageSource.
class Reader {
public:
    virtual ~Reader() = default;
    virtual std::size_t count() const = 0;
    virtual Result<Dict> properties(std::size_t index) const = 0;
    // Stored pixel size; readers answer it cheaper than the whole dictionary where they can.
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(std::size_t index) const {
        auto p = properties(index);
        if (!p) return std::nullopt;
        return std::pair{p->get(keys::pixelWidth).integer().value_or(0),
                         p->get(keys::pixelHeight).integer().value_or(0)};
    }
    // Pixels at the stored orientation, reduced by at least `scaleHint` where the codec can do
    // it cheaply (the caller finishes the reduction).
    virtual Result<graphics::Bitmap> decode(std::size_t index, int scaleHint) const = 0;
    virtual std::vector<AuxiliaryType> auxiliaryTypes(std::size_t) const { return {}; }
    virtual Result<std::optional<AuxiliaryData>> auxiliaryData(std::size_t, AuxiliaryType) const {
        return std::optional<AuxiliaryData>{};
    }
    // The EXIF TIFF blob ("II*\0…"/"MM\0*…") of image i, empty when none.
    virtual Bytes exifBlob(std::size_t index) const = 0;
};

struct ImageSource::Impl {
    std::shared_ptr<const Bytes> data;
    std::string type;
    std::unique_ptr<Reader> reader;
};

// Readers; each checks its container and fails with a clear error.
Result<std::unique_ptr<Reader>> openJpeg(std::shared_ptr<const Bytes> data);
Result<std::unique_ptr<Reader>> openPng(std::shared_ptr<const Bytes> data);
Result<std::unique_ptr<Reader>> openHeif(std::shared_ptr<const Bytes> data);
Result<std::unique_ptr<Reader>> openTiff(std::shared_ptr<const Bytes> data, bool dng);

// Writers. `exif` is a TIFF blob (may be empty).
Result<Bytes> encodeJpeg(const graphics::Bitmap& bitmap, double quality, const Bytes& exif);
Result<Bytes> encodePng(const graphics::Bitmap& bitmap, const Bytes& exif);
Result<Bytes> encodeHeif(const graphics::Bitmap& bitmap, double quality, const Bytes& exif);
// The HEVC encoder at an explicit quality (0…100) and x265 preset (the benchmark's table).
Result<Bytes> encodeHeifWith(const graphics::Bitmap& bitmap, int x265Quality, const char* preset, const Bytes& exif);
// A HEIC whose primary image carries auxiliary images (Gray8 gain map, depth or disparity),
// EXIF and the orientation as the container's rotation and mirror.
Result<Bytes> encodeHeifWithAuxiliaries(const graphics::Bitmap& picture, int x265Quality, const char* preset,
                                        const Bytes& exif, int orientation, const std::vector<AuxiliaryData>& aux);
Result<Bytes> encodeTiff(const graphics::Bitmap& bitmap, const Dict& properties, bool dng);
// Same coded pixels, new EXIF (empty removes it).
Result<Bytes> jpegReplaceExif(const Bytes& file, const Bytes& exif);
Result<Bytes> pngReplaceExif(const Bytes& file, const Bytes& exif);
Result<Bytes> heifReplaceExif(const Bytes& file, const Bytes& exif);
// The display orientation each HEIF item's irot/imir properties give, as EXIF values.
std::map<std::uint32_t, int> heifOrientations(const Bytes& file);
// TIFF and DNG (exiv2): the photo's descriptive tags, EXIF and GPS replaced; pixels and layout kept.
Result<Bytes> tiffReplaceMetadata(const Bytes& file, const Dict& properties);

// Metadata (exiv2): the EXIF blob into "{TIFF}", "{Exif}", "{GPS}", "{DNG}", "{MakerApple}" and
// "Orientation" of `out`; and a property dictionary back into a blob. `makerNote`, when given,
// is carried over as the opaque maker note.
void exifToProperties(const Bytes& blob, Dict& out);
Bytes propertiesToExif(const Dict& properties, const Bytes* makerNote = nullptr);
// The opaque maker note bytes of a blob, if any.
std::optional<Bytes> makerNoteOf(const Bytes& blob);
// Simple XMP fields (attributes and leaf elements) by local name; numbers where they parse.
Dict xmpFields(const std::string& xmp);

// The phone maker note ("Apple iOS\0", big-endian IFD) as decimal-string keys; none when the
// bytes are not such a note.
std::optional<Dict> parseAppleMakerNote(const std::uint8_t* data, std::size_t size);
// The same kind of note from such a dictionary: integers as signed longs, other numbers as
// signed rationals, texts as ASCII; keys that are not tag numbers are left out. None when
// nothing is left.
std::optional<Bytes> makeAppleMakerNote(const Dict& values);

// Pixels.
// 8-bit straight-alpha RGBA (for the 8-bit encoders), unpremultiplying where needed.
graphics::Bitmap toRGBA8Straight(const graphics::Bitmap& src);
// 16-bit straight-alpha RGBA.
graphics::Bitmap toRGBA16Straight(const graphics::Bitmap& src);

// Colour: ICC bytes to describe a named space in a file (empty for sRGB); a profile's name.
Bytes iccFor(const graphics::ColorSpace& space);
std::string profileDescription(const Bytes& icc);

}  // namespace platform::imageio
