// TIFF through libtiff; DNG pixels through LibRaw (metadata for both through exiv2).
#include <libraw/libraw.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Codecs.h"
#include "Internal.h"
#include "platform/imageio/TiffMemory.h"
#include "platform/foundation/Log.h"

namespace platform::imageio {
namespace {

using foundation::dlog;
using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;

// Whether the main image's strips or tiles (the full-size directory: NewSubfileType 0, in IFD 0
// or a SubIFD) lie inside the file. LibRaw reads past the end as zeros without complaint.
bool mainImageComplete(const Bytes& data) {
    // Reads and writes TIFF and DNG through one reader class and one encoder, chosen by a dng
    // flag. openTiff only checks that libtiff can parse the bytes; TiffReader keeps them shared
    // and reparses on each call. Properties come from IFD 0's tags, or from LibRaw for a DNG, and
    // then from exifToProperties over the whole file. TIFF pixels go through libtiff's RGBA
    // interface; DNG pixels go through LibRaw's processing, after mainImageComplete. encodeTiff
    // writes straight RGBA pixels as uncompressed strips into memory, adding either linear-raw DNG
    // tags or an ICC profile, and optionally an EXIF directory.
    TiffMemory file(data);
    TIFF* t = file.handle();
    if (!t) return false;
    // SubIFD offsets are copied out of IFD 0, at most 16, before TIFFSetSubDirectory moves to
    // another directory.
    std::vector<toff_t> subIfds;
    std::uint16_t n = 0;
    toff_t* offsets = nullptr;
    if (TIFFGetField(t, TIFFTAG_SUBIFD, &n, &offsets) && offsets)
        subIfds.assign(offsets, offsets + std::min<std::uint16_t>(n, 16));
    // Checks the current directory; one without a SubfileType tag counts as 0 and is checked. Each
    // strip or tile must end inside data, tested by subtraction so at + len cannot overflow. In a
    // 1000-byte file, a strip at 900 of 200 bytes fails since 200 > 100.
    auto complete = [&]() {
        std::uint32_t type = 0;
        TIFFGetField(t, TIFFTAG_SUBFILETYPE, &type);
        if (type != 0) return true;  // previews and masks do not matter here
        const std::uint32_t striles = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        for (std::uint32_t i = 0; i < striles; ++i) {
            const std::uint64_t at = TIFFGetStrileOffset(t, i), len = TIFFGetStrileByteCount(t, i);
            if (at > data.size() || len > data.size() - at) return false;
        }
        return true;
    };
    if (!complete()) return false;
    // A SubIFD that libtiff cannot select is skipped rather than treated as a failure.
    for (auto off : subIfds)
        if (TIFFSetSubDirectory(t, off) && !complete()) return false;
    return true;
}

class TiffReader final : public Reader {
public:
    TiffReader(std::shared_ptr<const Bytes> d, bool dng) : data_(std::move(d)), dng_(dng) {}
    std::size_t count() const override { return 1; }
    Bytes exifBlob(std::size_t) const override { return *data_; }  // the file is the TIFF blob

    // For a DNG, only LibRaw supplies the sizes, and depth is always reported as 16. Colour model
    // and alpha are fixed even when LibRaw cannot open the buffer.
    Result<Dict> properties(std::size_t) const override {
        Dict p;
        if (dng_) {
            LibRaw raw;
            if (raw.open_buffer(const_cast<std::uint8_t*>(data_->data()), data_->size()) == LIBRAW_SUCCESS) {
                p.set(keys::pixelWidth, static_cast<int>(raw.imgdata.sizes.width));
                p.set(keys::pixelHeight, static_cast<int>(raw.imgdata.sizes.height));
                p.set(keys::depth, 16);
            }
            p.set(keys::colorModel, "RGB");
            p.set(keys::hasAlpha, false);
        } else {
            TiffMemory file(*data_);
            TIFF* t = file.handle();
            if (!t) return ioError(kCorrupt, "TIFF is unreadable");
            std::uint32_t w = 0, h = 0;
            // These defaults hold when a tag is absent: width and height stay 0, and a missing
            // Photometric counts as RGB.
            std::uint16_t bits = 8, spp = 1, photometric = PHOTOMETRIC_RGB, extra = 0;
            std::uint16_t* extraTypes = nullptr;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
            TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
            TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
            p.set(keys::pixelWidth, static_cast<long long>(w));
            p.set(keys::pixelHeight, static_cast<long long>(h));
            p.set(keys::depth, bits);
            // MinIsWhite and MinIsBlack are Gray, Separated is CMYK, and every other
            // interpretation, such as palette or YCbCr, is reported as RGB.
            p.set(keys::colorModel, photometric <= PHOTOMETRIC_MINISBLACK  ? "Gray"
                                    : photometric == PHOTOMETRIC_SEPARATED ? "CMYK"
                                                                           : "RGB");
            p.set(keys::hasAlpha, extra > 0);
            std::uint32_t iccLen = 0;
            void* icc = nullptr;
            if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen)
                p.set(keys::profileName, profileDescription(Bytes(static_cast<std::uint8_t*>(icc),
                                                                  static_cast<std::uint8_t*>(icc) + iccLen)));
        }
        exifToProperties(*data_, p);
        // A DNG's IFD 0 usually holds the preview: its sizes are not the image's.
        if (dng_ && !p.contains(keys::pixelWidth)) {
            // Reached only when no width was set above; the TIFF dictionary's ImageWidth and
            // ImageLength are then used.
            if (auto tiff = p.get(keys::tiff).dict()) {
                p.set(keys::pixelWidth, tiff->get("ImageWidth"));
                p.set(keys::pixelHeight, tiff->get("ImageLength"));
            }
        }
        return p;
    }

    // Only the DNG path uses the size hint.
    Result<Bitmap> decode(std::size_t, int hint) const override { return dng_ ? decodeDng(hint) : decodeTiff(); }

private:
    Result<Bitmap> decodeTiff() const {
        TiffMemory file(*data_);
        TIFF* t = file.handle();
        if (!t) return ioError(kCorrupt, "TIFF is unreadable");
        std::uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        // Reads IFD 0's dimensions only; oversize images are refused before any allocation.
        if (tooManyPixels(w, h)) return ioError(kUnsupported, "TIFF dimensions are invalid or too large to decode");
        char message[1024] = {};
        // TIFFRGBAImageOK rejects layouts that libtiff's RGBA reader cannot convert; every
        // accepted layout arrives as 8-bit RGBA.
        if (!TIFFRGBAImageOK(t, message))
            return ioError(kUnsupported, std::string("TIFF layout not supported: ") + message);
        std::uint16_t extra = 0;
        std::uint16_t* extraTypes = nullptr;
        TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
        // Left default-constructed when there is no ICC profile.
        graphics::ColorSpace space;
        std::uint32_t iccLen = 0;
        void* icc = nullptr;
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen)
            space = graphics::ColorSpace::icc(
                Bytes(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccLen));
        // libtiff hands out premultiplied colour for associated alpha and straight otherwise.
        const AlphaMode mode = extra == 0                                                ? AlphaMode::Opaque
                               : (extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA) ? AlphaMode::Premultiplied
                                                                                         : AlphaMode::Straight;
        Bitmap out = Bitmap::allocate(int(w), int(h), PixelFormat::RGBA8, space, mode);
        if (!out.valid()) return ioError(kCorrupt, "TIFF too large");
        // Packed ABGR words are R, G, B, A bytes on a little-endian host.
        if (!TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<std::uint32_t*>(out.data()), ORIENTATION_TOPLEFT, 0))
            return ioError(kCorrupt, "TIFF pixel data is damaged");
        return out;
    }

    Result<Bitmap> decodeDng(int hint) const {
        // Checked first, because LibRaw would otherwise decode missing strips as zeros.
        if (!mainImageComplete(*data_)) return ioError(kCorrupt, "DNG image data is truncated");
        auto raw = std::make_unique<LibRaw>();
        auto& params = raw->imgdata.params;
        params.output_bps = 16;
        params.use_camera_wb = 1;
        params.no_auto_bright = 1;
        params.user_flip = 0;  // orientation stays a property
        // A hint of 2 or more makes LibRaw produce a half-size image.
        params.half_size = hint >= 2 ? 1 : 0;
        int rc = raw->open_buffer(const_cast<std::uint8_t*>(data_->data()), data_->size());
        // The size limit uses the raw dimensions reported by open_buffer, before unpack works on
        // them.
        if (rc == LIBRAW_SUCCESS && tooManyPixels(raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height))
            return ioError(kUnsupported, "DNG is too large to decode");
        // Each stage runs only if every earlier one succeeded, so rc names the first failure.
        if (rc == LIBRAW_SUCCESS) rc = raw->unpack();
        if (rc == LIBRAW_SUCCESS) rc = raw->dcraw_process();
        if (rc != LIBRAW_SUCCESS)
            return ioError(kCorrupt, std::string("DNG cannot be decoded: ") + libraw_strerror(rc));
        int err = 0;
        libraw_processed_image_t* img = raw->dcraw_make_mem_image(&err);
        if (!img || err != LIBRAW_SUCCESS) {
            if (img) LibRaw::dcraw_clear_mem(img);
            return ioError(kCorrupt, std::string("DNG cannot be decoded: ") + libraw_strerror(err));
        }
        Bitmap out;
        // Only 16-bit bitmaps with three colours or one are accepted. Anything else, or a failed
        // allocation, leaves out invalid and yields the layout error after the memory image is
        // freed.
        if (img->type == LIBRAW_IMAGE_BITMAP && img->bits == 16 && (img->colors == 3 || img->colors == 1)) {
            out = Bitmap::allocate(img->width, img->height, PixelFormat::RGBA16, graphics::ColorSpace::sRGB(),
                                   AlphaMode::Opaque);
            if (out.valid()) {
                const auto* src = reinterpret_cast<const std::uint16_t*>(img->data);
                for (int y = 0; y < img->height; ++y) {
                    auto* dst = out.rowAs<std::uint16_t>(y);
                    for (int x = 0; x < img->width; ++x) {
                        // LibRaw's samples are packed with no row padding, so pixel (x, y) starts
                        // at (y × width + x) × colors. One-colour output is copied into R, G and
                        // B, and alpha is opaque.
                        const auto* s = src + (std::size_t(y) * img->width + x) * img->colors;
                        dst[x * 4] = s[0];
                        dst[x * 4 + 1] = s[img->colors == 3 ? 1 : 0];
                        dst[x * 4 + 2] = s[img->colors == 3 ? 2 : 0];
                        dst[x * 4 + 3] = 0xFFFF;
                    }
                }
            }
        }
        LibRaw::dcraw_clear_mem(img);
        if (!out.valid()) return ioError(kUnsupported, "DNG output layout not supported");
        return out;
    }

    std::shared_ptr<const Bytes> data_;
    bool dng_;
};

// Keeps numbers only: [1, "x", 2] gives {1, 2}, and a single number gives one element. An empty or
// non-numeric value gives fallback.
std::vector<float> floats(const Value& v, std::vector<float> fallback) {
    if (auto a = v.array()) {
        std::vector<float> out;
        for (const auto& x : a->items())
            if (auto n = x.number()) out.push_back(float(*n));
        if (!out.empty()) return out;
    } else if (auto n = v.number()) {
        return {float(*n)};
    }
    return fallback;
}

// The "{Exif}" entries libtiff knows by name, as single numbers or texts (ISO as its one-value
// list); the rest (arrays, undefined bytes) are left out.
void setExifFields(TIFF* tif, const Dict& exif) {
    for (const auto& [name, value] : exif.entries()) {
        // Names are looked up in the directory libtiff currently has open, so after
        // TIFFCreateEXIFDirectory they resolve to EXIF tags. Unknown names are skipped.
        const TIFFField* field = TIFFFieldWithName(tif, name.c_str());
        if (!field) continue;
        const std::uint32_t tag = TIFFFieldTag(field);
        const TIFFDataType type = TIFFFieldDataType(field);
        const auto number = value.number();
        if (type == TIFF_ASCII) {
            if (const auto* text = value.string()) TIFFSetField(tif, tag, text->c_str());
        } else if (!number || !std::isfinite(*number)) {
            continue;
        } else if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) {
            // Only fixed-count rationals are set, and a negative value is kept only for signed
            // rationals.
            if (!TIFFFieldPassCount(field) && (type == TIFF_SRATIONAL || *number >= 0)) TIFFSetField(tif, tag, *number);
        } else if (type == TIFF_SHORT && *number >= 0 && *number <= 65535) {
            const auto v = static_cast<std::uint16_t>(*number);
            if (TIFFFieldPassCount(field))
                TIFFSetField(tif, tag, 1, &v);
            else
                TIFFSetField(tif, tag, int(v));
        } else if (type == TIFF_LONG && *number >= 0 && *number <= 4294967295.0 && !TIFFFieldPassCount(field)) {
            TIFFSetField(tif, tag, static_cast<std::uint32_t>(*number));
        }
    }
}

}  // namespace

Result<std::unique_ptr<Reader>> openTiff(std::shared_ptr<const Bytes> data, bool dng) {
    // The TiffMemory temporary only proves the bytes parse; each reader call opens its own.
    if (!TiffMemory(*data)) return ioError(kCorrupt, "TIFF structure is invalid");
    return std::unique_ptr<Reader>(new TiffReader(std::move(data), dng));
}

Result<Bytes> encodeTiff(const Bitmap& bitmap, const Dict& properties, bool dng) {
    if (!bitmap.valid()) return ioError(kBadArgument, "no pixels to encode");
    // DNG is always 16 bits. Other formats are 16 bits only for the 16-bit and float formats, so
    // Gray8 and 8-bit RGBA stay 8 bits.
    const bool sixteen = dng || bitmap.format() == PixelFormat::RGBA16 || bitmap.format() == PixelFormat::RGBAf ||
                         bitmap.format() == PixelFormat::Grayf;
    Bitmap src = sixteen ? toRGBA16Straight(bitmap) : toRGBA8Straight(bitmap);
    if (!src.valid()) return ioError(kEncode, "out of memory");
    // A DNG never carries alpha; samples per pixel are 3, or 4 with alpha.
    const bool alpha = !dng && bitmap.alphaMode() != AlphaMode::Opaque;
    const int spp = alpha ? 4 : 3;
    const int bps = sixteen ? 16 : 8;

    Bytes out;
    // The pixels are most of the file: one allocation instead of a growing buffer.
    out.reserve(std::size_t(src.width()) * std::size_t(src.height()) * std::size_t(spp * bps / 8) + (1u << 16));
    // libtiff writes into out through file, and finish() at the end completes it.
    TiffMemory file(out);
    TIFF* tif = file.handle();
    if (!tif) return ioError(kEncode, "TIFF writer unavailable");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(src.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(src.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);  // LibRaw reads only uncompressed linear DNGs
    // Aims at about 1 MiB per strip, with at least one row: a 4000-pixel RGB8 row of 12,000 bytes
    // gives 1,048,576 / 12,001 = 87 rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 std::uint32_t(std::max(1, (1 << 20) / int(src.width() * spp * bps / 8 + 1))));
    if (alpha) {
        // Unassociated alpha matches the straight pixels produced by the conversion above.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Only orientations 1 to 8 are written.
    if (auto o = properties.get(keys::orientation).integer(); o && *o >= 1 && *o <= 8)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(*o));
    const Dict tiffDict = properties.get(keys::tiff).dict().value_or(Dict{});
    // find() points into the dictionary; get() would answer a temporary.
    const std::pair<const char*, int> textTags[] = {{"Make", TIFFTAG_MAKE},
                                                    {"Model", TIFFTAG_MODEL},
                                                    {"Software", TIFFTAG_SOFTWARE},
                                                    {"DateTime", TIFFTAG_DATETIME}};
    for (const auto& [name, tag] : textTags)
        if (const Value* v = tiffDict.find(name); v && v->string()) TIFFSetField(tif, tag, v->string()->c_str());
    if (dng) {
        const Dict d = properties.get(keys::dng).dict().value_or(Dict{});
        static const std::uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
        // SubfileType 0 marks this directory as the full-size image, the one mainImageComplete
        // checks.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);  // LinearRaw
        TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
        const Value* modelValue = d.find("UniqueCameraModel");
        const std::string model = modelValue && modelValue->string() ? *modelValue->string() : "Orvo linear";
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, model.c_str());
        // XYZ to linear sRGB unless given: the pixels are then linear sRGB.
        auto matrix = floats(d.get("ColorMatrix1"),
                             {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f});
        auto neutral = floats(d.get("AsShotNeutral"), {1.0f, 1.0f, 1.0f});
        // Rejected before any pixels are written; a ColorMatrix1 with 6 values, or given as a
        // single number, fails here.
        if (matrix.size() != 9 || neutral.size() != 3)
            return ioError(kBadArgument, "DNG ColorMatrix1 needs 9 values and AsShotNeutral 3");
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, std::uint16_t(9), matrix.data());
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, std::uint16_t(3), neutral.data());
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1,
                     std::uint16_t(d.get("CalibrationIlluminant1").integer().value_or(21)));
        // WhiteLevel defaults to 65535, the largest 16-bit sample.
        const std::uint32_t white = std::uint32_t(d.get("WhiteLevel").integer().value_or(65535));
        TIFFSetField(tif, TIFFTAG_WHITELEVEL, std::uint16_t(1), &white);
        // BlackLevel is written with however many values it has.
        auto black = floats(d.get("BlackLevel"), {0.0f});
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, std::uint16_t(black.size()), black.data());
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        // Written only when iccFor produces a profile.
        const Bytes icc = iccFor(bitmap.colorSpace());
        if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
    }
    // src always holds four samples per pixel, and copying the first spp of each drops alpha when
    // spp is 3: 8-bit RGB copies 3 of every 4 bytes. Scanlines go out in order from row 0.
    std::vector<std::uint8_t> row(std::size_t(src.width()) * spp * (bps / 8));
    for (int y = 0; y < src.height(); ++y) {
        const std::uint8_t* in = src.row(y);
        const std::size_t px = std::size_t(bps / 8) * 4, outPx = std::size_t(bps / 8) * spp;
        for (int x = 0; x < src.width(); ++x) std::memcpy(row.data() + x * outPx, in + x * px, outPx);
        if (TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) < 0) return ioError(kEncode, "TIFF write failed");
    }
    // EXIF: its own directory after IFD 0, which then points at it.
    if (const auto exif = properties.get(keys::exif).dict(); exif && !exif->empty()) {
        std::uint64_t exifAt = 0;
        // TIFFCreateEXIFDirectory answers 0 on success.
        if (!TIFFWriteDirectory(tif) || TIFFCreateEXIFDirectory(tif) != 0)
            return ioError(kEncode, "TIFF EXIF could not be written");
        setExifFields(tif, *exif);
        if (!TIFFWriteCustomDirectory(tif, &exifAt) || !TIFFSetDirectory(tif, 0) ||
            !TIFFSetField(tif, TIFFTAG_EXIFIFD, exifAt))
            return ioError(kEncode, "TIFF EXIF could not be written");
    }
    if (!file.finish()) return ioError(kEncode, "TIFF write failed");
    return out;
}

namespace {

// "II*\0" / "MM\0*" (or BigTIFF's 43) at the start.
std::optional<Endian> tiffByteOrder(const std::uint8_t* d, std::size_t n) {
    // 42 marks classic TIFF and 43 marks BigTIFF, in either byte order.
    if (n < 4) return std::nullopt;
    if (d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) return Endian::Little;
    if (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43)) return Endian::Big;
    return std::nullopt;
}

// A DNG is a classic TIFF whose IFD 0 holds the DNGVersion tag.
bool hasDngVersion(const std::uint8_t* d, std::size_t n) {
    const auto order = tiffByteOrder(d, n);
    if (!order) return false;
    const ByteReader file(d, n, *order);
    // The magic number must read 42 in the file's byte order.
    if (file.u16At(2) != 42) return false;  // BigTIFF is never a DNG
    const auto ifd = file.u32At(4);
    // An IFD offset of 0, or one whose entry count cannot be read, means no IFD 0 and therefore no
    // DNG.
    const auto entries = ifd ? file.u16At(*ifd) : std::nullopt;
    if (!entries) return false;
    // Entries are 12 bytes each, starting at ifd + 2. The scan stops at the first entry not wholly
    // inside the data, so a count larger than the file does not overrun.
    for (std::size_t i = 0; i < *entries; ++i) {
        const auto tag = file.u16At(*ifd + 2 + i * 12);
        if (!tag || !file.contains(*ifd + 2 + i * 12, 12)) break;
        // Only the tag number is checked, not its value.
        if (*tag == 0xC612) return true;
    }
    return false;
}

// DNG files are kept out of the TIFF codec, so each file matches only one of the two; BigTIFF
// passes as TIFF.
bool sniffTiff(const std::uint8_t* d, std::size_t n) { return tiffByteOrder(d, n) && !hasDngVersion(d, n); }
bool sniffDng(const std::uint8_t* d, std::size_t n) { return hasDngVersion(d, n); }
Result<std::unique_ptr<Reader>> openPlainTiff(std::shared_ptr<const Bytes> data) {
    return openTiff(std::move(data), false);
}
Result<std::unique_ptr<Reader>> openDng(std::shared_ptr<const Bytes> data) { return openTiff(std::move(data), true); }
// The maker note pointer is ignored for both TIFF and DNG.
Result<Bytes> encodePlainTiff(const Bitmap& bitmap, const Dict& properties, const Bytes*) {
    return encodeTiff(bitmap, properties, false);
}
Result<Bytes> encodeDng(const Bitmap& bitmap, const Dict& properties, const Bytes*) {
    return encodeTiff(bitmap, properties, true);
}
// The file's own tags and layout stay; IFD 0's descriptive tags, EXIF and GPS are replaced.
Result<Bytes> replaceTiffMetadata(const Bytes& file, const MetadataChange& change) {
    // Without new properties, the file is returned unchanged.
    if (!change.properties) return file;
    return tiffReplaceMetadata(file, *change.properties);
}

}  // namespace

// TIFF and DNG share replaceTiffMetadata.
extern const Codec kTiffCodec{types::tiff,        "TIFF", "tiff", sniffTiff, openPlainTiff, encodePlainTiff,
                              replaceTiffMetadata};
extern const Codec kDngCodec{types::dng, "DNG", "dng", sniffDng, openDng, encodeDng, replaceTiffMetadata};

}  // namespace platform::imageio
