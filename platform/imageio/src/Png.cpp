// PNG through libpng; the eXIf and cICP chunks are read and written here.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "Codecs.h"
#include "Internal.h"
#include "platform/foundation/Log.h"

namespace platform::imageio {
namespace {

using foundation::dlog;
using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;

// Reads and writes PNG in memory through libpng and edits its eXIf chunk without re-encoding.
// openPng walks the chunk chain, requires IHDR first and at least one IDAT, and lets libpng parse
// only the header. It then hands the bytes, the header and the chunk list to PngReader, which
// keeps the first eXIf payload and any 4-byte cICP. Each decode reruns readPng in full and copies
// its rows into a Bitmap. encodePng converts the bitmap to a gray or RGBA layout libpng accepts
// and calls writePng. Both libpng paths return from errors through setjmp, and errorFn stores
// libpng's message in the caller's string.
const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk occupies 12 + length bytes from start: 4 bytes of length, 4 of type, the payload at
// start + 8, then 4 of CRC. The type is NUL-terminated so strcmp works on it.
struct Chunk {
    std::size_t start;  // of the length field
    std::uint32_t length;
    char type[5];
};

// Every chunk up to IEND; false when the chain is broken (CRCs are libpng's business).
bool chunks(const Bytes& d, std::vector<Chunk>& out) {
    // Starts after the 8-byte signature and needs 12 bytes (length, type, CRC) for each step. A
    // missing signature, or data that runs out before IEND, gives false, with out still holding
    // whatever was already pushed.
    if (d.size() < 8 || std::memcmp(d.data(), kSignature, 8) != 0) return false;
    std::size_t p = 8;
    while (p + 12 <= d.size()) {
        ByteReader r(d, p, d.size());
        Chunk c{p, r.u32(), {}};
        r.copy(c.type, 4);
        c.type[4] = 0;
        // Written as a subtraction so a huge length cannot wrap, since the loop already guarantees
        // p + 12 <= size. In a 100-byte file, a chunk at 33 claiming 60 bytes fails because 100 -
        // 33 - 12 = 55.
        if (c.length > d.size() - p - 12) return false;
        out.push_back(c);
        // Anything after IEND is never listed, so it neither fails the walk nor survives
        // pngReplaceExif.
        if (std::strcmp(c.type, "IEND") == 0) return true;
        p += 12 + c.length;
    }
    return false;
}

// Read cursor handed to libpng as its io pointer; pos only moves forward through *data.
struct MemoryReader {
    const Bytes* data;
    std::size_t pos;
};

void readFn(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // The check keeps pos <= size, so the subtraction never underflows. png_error does not return;
    // it leaves through errorFn's longjmp.
    if (n > r->data->size() - r->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
}

// The error pointer is the caller's why string, given at png_create_*_struct. The message is
// copied there before jumping back to the setjmp in readPng or writePng.
void errorFn(png_structp png, png_const_charp msg) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    if (why) *why = msg;
    png_longjmp(png, 1);
}
void warningFn(png_structp, png_const_charp) {}

// Holds the values IHDR states, before any read transform. icc is a copy of the iCCP profile, so
// it outlives the png struct.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    bool hasTRNS = false;
    Bytes icc;
};

// rowBytes, channels and depth describe the rows after the transforms in readPng, not the file's
// own layout.
struct PngDecoded {
    PngHeader header;
    Bytes pixels;
    std::size_t rowBytes = 0;
    int channels = 0;
    int depth = 0;
};

// Given to png_set_user_limits, so libpng itself rejects a width or height above 65536 during
// png_read_info.
constexpr std::uint32_t kMaxDimension = 1u << 16;

// Reads the header and, unless headerOnly, the pixels in the layout we hand out.
// Only plain data lives in this frame: libpng leaves by longjmp on error.
bool readPng(const Bytes& data, bool headerOnly, PngDecoded& out, std::string& why) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, errorFn, warningFn);
    if (!png) {
        why = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&data, 0};
    std::vector<png_bytep> rows;
    // setjmp answers 0 when armed and non-zero when errorFn jumps back. That path frees whichever
    // structs exist and keeps libpng's message if it left one.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (why.empty()) why = "invalid PNG";
        return false;
    }
    png_set_read_fn(png, &reader, readFn);
    png_set_user_limits(png, kMaxDimension, kMaxDimension);
    png_read_info(png, info);
    auto& h = out.header;
    h.width = png_get_image_width(png, info);
    h.height = png_get_image_height(png, info);
    h.bitDepth = png_get_bit_depth(png, info);
    h.colorType = png_get_color_type(png, info);
    h.interlace = png_get_interlace_type(png, info);
    h.hasTRNS = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLen = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLen) && profile && profileLen > 0)
        h.icc.assign(profile, profile + profileLen);
    if (!headerOnly) {
        // The pixel-count limit applies only to a full decode, so the header of a huge image still
        // opens.
        if (tooManyPixels(h.width, h.height)) png_error(png, "image too large to decode");
        const int ct = h.colorType;
        // The transforms below turn every image into either one gray channel or four RGBA
        // channels: palette becomes RGB, 1/2/4-bit gray becomes 8-bit, and tRNS becomes a real
        // alpha channel.
        if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (ct == PNG_COLOR_TYPE_GRAY && h.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (h.hasTRNS) png_set_tRNS_to_alpha(png);
        // Only gray without tRNS stays one channel; gray with tRNS becomes gray+alpha and then
        // RGBA. Colour types without alpha get an opaque filler after RGB, so 8-bit RGB leaves as
        // RGBA8 with alpha all ones.
        const bool grayOnly = ct == PNG_COLOR_TYPE_GRAY && !h.hasTRNS;
        if (!grayOnly) {
            if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
            if (!(ct & PNG_COLOR_MASK_ALPHA) && !h.hasTRNS) png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
        }
        // PNG stores 16-bit samples big-endian. The swap hands them out in little-endian byte
        // order, which decode reads as uint16 values.
        if (h.bitDepth == 16) png_set_swap(png);
        // Makes png_read_image run all Adam7 passes, so interlaced files fill whole rows.
        png_set_interlace_handling(png);
        // Must follow the transform setup, so that the row size, channel count and depth read next
        // reflect the output layout.
        png_read_update_info(png, info);
        out.rowBytes = png_get_rowbytes(png, info);
        out.channels = png_get_channels(png, info);
        out.depth = png_get_bit_depth(png, info);
        // One contiguous buffer; rows[y] points at row y, so png_read_image writes straight into
        // it.
        out.pixels.resize(out.rowBytes * h.height);
        rows.resize(h.height);
        for (std::uint32_t y = 0; y < h.height; ++y) rows[y] = out.pixels.data() + out.rowBytes * y;
        png_read_image(png, rows.data());
        // Reads the chunks after the image data; with a null info struct they are read but not
        // stored.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Shares the file bytes with the caller and re-decodes them on each call. A PNG always yields one
// image, so indexes are ignored. Only the first eXIf is kept; a later 4-byte cICP replaces an
// earlier one, and its first two payload bytes are stored.
class PngReader final : public Reader {
public:
    PngReader(std::shared_ptr<const Bytes> d, PngHeader h, std::vector<Chunk> cs)
        : data_(std::move(d)), header_(std::move(h)) {
        for (const auto& c : cs) {
            const auto* payload = data_->data() + c.start + 8;
            if (std::strcmp(c.type, "eXIf") == 0 && exif_.empty()) exif_.assign(payload, payload + c.length);
            if (std::strcmp(c.type, "cICP") == 0 && c.length == 4) cicp_ = {payload[0], payload[1]};
        }
    }
    std::size_t count() const override { return 1; }
    Bytes exifBlob(std::size_t) const override { return exif_; }

    // Reports values from IHDR, not from decoded pixels. depth is the file's bit depth, gray means
    // colour types without the colour bit, and a tRNS chunk counts as alpha even for palette
    // images.
    Result<Dict> properties(std::size_t) const override {
        Dict p;
        p.set(keys::pixelWidth, static_cast<long long>(header_.width));
        p.set(keys::pixelHeight, static_cast<long long>(header_.height));
        p.set(keys::depth, header_.bitDepth);
        const bool gray = !(header_.colorType & PNG_COLOR_MASK_COLOR);
        p.set(keys::colorModel, gray ? "Gray" : "RGB");
        p.set(keys::hasAlpha, (header_.colorType & PNG_COLOR_MASK_ALPHA) != 0 || header_.hasTRNS);
        if (!header_.icc.empty()) p.set(keys::profileName, profileDescription(header_.icc));
        Dict png;
        png.set("InterlaceType", header_.interlace);
        if (cicp_) {
            png.set("ColourPrimaries", cicp_->first);
            png.set("TransferCharacteristics", cicp_->second);
        }
        p.set("{PNG}", png);
        exifToProperties(exif_, p);
        return p;
    }

    // Colour space: an ICC profile wins; otherwise the cICP pair 12/13 selects Display P3;
    // otherwise gray or sRGB is chosen by channel count.
    Result<Bitmap> decode(std::size_t, int) const override {
        PngDecoded d;
        std::string why;
        if (!readPng(*data_, false, d, why)) return ioError(kCorrupt, "PNG data is corrupt: " + why);
        const bool gray = d.channels == 1;
        const bool hasAlpha = (header_.colorType & PNG_COLOR_MASK_ALPHA) || header_.hasTRNS;
        graphics::ColorSpace space = gray ? graphics::ColorSpace::gray() : graphics::ColorSpace::sRGB();
        if (!header_.icc.empty())
            space = graphics::ColorSpace::icc(header_.icc);
        else if (cicp_ && cicp_->first == 12 && cicp_->second == 13)
            space = graphics::ColorSpace::displayP3();
        const int w = int(header_.width), h = int(header_.height);
        const AlphaMode alpha = hasAlpha ? AlphaMode::Straight : AlphaMode::Opaque;
        // One channel only arises for gray without tRNS. 8-bit output, including expanded
        // 1/2/4-bit gray, copies w bytes per row.
        if (gray && d.depth == 8) {
            Bitmap out = Bitmap::allocate(w, h, PixelFormat::Gray8, space, alpha);
            if (!out.valid()) return ioError(kCorrupt, "PNG too large");
            for (int y = 0; y < h; ++y) std::memcpy(out.row(y), d.pixels.data() + d.rowBytes * y, std::size_t(w));
            return out;
        }
        if (gray) {  // 16-bit grey keeps its precision as float
            Bitmap out = Bitmap::allocate(w, h, PixelFormat::Grayf, space, alpha);
            if (!out.valid()) return ioError(kCorrupt, "PNG too large");
            for (int y = 0; y < h; ++y) {
                const auto* src = reinterpret_cast<const std::uint16_t*>(d.pixels.data() + d.rowBytes * y);
                float* dst = out.rowAs<float>(y);
                // Scales to 0..1; for example, 32768 becomes about 0.500008.
                for (int x = 0; x < w; ++x) dst[x] = src[x] / 65535.0f;
            }
            return out;
        }
        // After the transforms, every other colour type has four channels at 8 or 16 bits;
        // anything else is refused.
        if (d.channels != 4) return ioError(kCorrupt, "unexpected PNG layout");
        Bitmap out = Bitmap::allocate(w, h, d.depth == 16 ? PixelFormat::RGBA16 : PixelFormat::RGBA8, space, alpha);
        if (!out.valid()) return ioError(kCorrupt, "PNG too large");
        // Copies the shorter of the two row sizes, since the Bitmap's rows may be padded beyond
        // libpng's 40 bytes for a 10-pixel RGBA8 row.
        const std::size_t n = std::min(out.bytesPerRow(), d.rowBytes);
        for (int y = 0; y < h; ++y) std::memcpy(out.row(y), d.pixels.data() + d.rowBytes * y, n);
        return out;
    }

private:
    std::shared_ptr<const Bytes> data_;
    PngHeader header_;
    Bytes exif_;
    std::optional<std::pair<int, int>> cicp_;
};

// writeFn appends each block libpng emits to *out; flushing has nothing to do for a memory buffer.
struct MemoryWriter {
    Bytes* out;
};
void writeFn(png_structp png, png_bytep data, png_size_t n) {
    auto* w = static_cast<MemoryWriter*>(png_get_io_ptr(png));
    w->out->insert(w->out->end(), data, data + n);
}
void flushFn(png_structp) {}

// src rows must already match colorType and depth: either one gray sample per pixel, or four RGBA
// samples that the RGB case strips to three. Output is appended to out, which may be partly filled
// when writing fails.
bool writePng(const Bitmap& src, int colorType, int depth, const Bytes& icc, const Bytes& exif, Bytes& out,
              std::string& why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, errorFn, warningFn);
    if (!png) {
        why = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    MemoryWriter writer{&out};
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (why.empty()) why = "PNG encoding failed";
        return false;
    }
    png_set_write_fn(png, &writer, writeFn, flushFn);
    png_set_IHDR(png, info, png_uint_32(src.width()), png_uint_32(src.height()), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty()) png_set_iCCP(png, info, "ICC profile", 0, icc.data(), png_uint_32(icc.size()));
    // libpng writes eXIf together with the other pre-image chunks in png_write_info.
    if (!exif.empty()) png_set_eXIf_1(png, info, png_uint_32(exif.size()), const_cast<png_bytep>(exif.data()));
    png_write_info(png, info);
    // 16-bit source samples are in little-endian byte order and are swapped to PNG's big-endian
    // order.
    if (depth == 16) png_set_swap(png);
    // RGBA input for RGB output: drop the filler byte.
    if (colorType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0, PNG_FILLER_AFTER);
    rows.resize(std::size_t(src.height()));
    // Rows point into the bitmap itself; no copy of the pixels is made.
    for (int y = 0; y < src.height(); ++y) rows[std::size_t(y)] = const_cast<png_bytep>(src.row(y));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// zlib's CRC-32, starting from 0, over the type and data bytes, which is the span a PNG chunk CRC
// covers.
std::uint32_t chunkCrc(const std::uint8_t* typeAndData, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0, typeAndData, static_cast<uInt>(n)));
}

}  // namespace

// Checks run in increasing cost: chunk chain, IHDR first, at least one IDAT anywhere, then a
// libpng header-only parse. No pixels are decoded here.
Result<std::unique_ptr<Reader>> openPng(foundation::SharedBytes shared) {
    std::shared_ptr<const Bytes> data = shared.asOwned();
    std::vector<Chunk> cs;
    if (!chunks(*data, cs)) return ioError(kCorrupt, "PNG is truncated or its chunks are damaged");
    if (cs.empty() || std::strcmp(cs[0].type, "IHDR") != 0) return ioError(kCorrupt, "PNG does not start with IHDR");
    bool idat = false;
    for (const auto& c : cs) idat = idat || std::strcmp(c.type, "IDAT") == 0;
    if (!idat) return ioError(kCorrupt, "PNG has no image data");
    PngDecoded d;
    std::string why;
    if (!readPng(*data, true, d, why)) return ioError(kCorrupt, "PNG header is invalid: " + why);
    return std::unique_ptr<Reader>(new PngReader(std::move(data), std::move(d.header), std::move(cs)));
}

// Gray colour spaces are written without an ICC profile. Gray formats stay gray with no alpha
// whatever the alpha mode; other formats become RGB when opaque and RGBA otherwise.
Result<Bytes> encodePng(const Bitmap& bitmap, const Bytes& exif) {
    if (!bitmap.valid()) return ioError(kBadArgument, "no pixels to encode");
    const Bytes icc =
        bitmap.colorSpace().name() == graphics::ColorSpace::Name::Gray ? Bytes{} : iccFor(bitmap.colorSpace());
    const bool opaque = bitmap.alphaMode() == AlphaMode::Opaque;
    Bitmap src;
    int colorType = 0, depth = 8;
    switch (bitmap.format()) {
        case PixelFormat::Gray8:
            src = bitmap;
            colorType = PNG_COLOR_TYPE_GRAY;
            break;
        case PixelFormat::Grayf: {
            // Reuses a Grayf bitmap as scratch: each row holds 4 bytes per pixel, and the first 2
            // × width bytes receive the 16-bit samples that writePng reads.
            src = Bitmap::allocate(bitmap.width(), bitmap.height(), PixelFormat::Grayf);
            if (!src.valid()) return ioError(kEncode, "out of memory");
            // 16-bit grey samples, two bytes each, in the float bitmap's rows.
            for (int y = 0; y < bitmap.height(); ++y) {
                const float* in = bitmap.rowAs<float>(y);
                auto* o = src.rowAs<std::uint16_t>(y);
                for (int x = 0; x < bitmap.width(); ++x)
                    o[x] = std::uint16_t(std::lround(std::clamp(in[x], 0.0f, 1.0f) * 65535.0f));
            }
            colorType = PNG_COLOR_TYPE_GRAY;
            depth = 16;
            break;
        }
        case PixelFormat::RGBA16:
        case PixelFormat::RGBAf:
            src = toRGBA16Straight(bitmap);
            depth = 16;
            colorType = opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
            break;
        default:
            src = toRGBA8Straight(bitmap);
            colorType = opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
            break;
    }
    // Catches a failed conversion from any branch above.
    if (!src.valid()) return ioError(kEncode, "out of memory");
    Bytes out;
    std::string why;
    if (!writePng(src, colorType, depth, icc, exif, out, why)) return ioError(kEncode, "PNG encoding failed: " + why);
    return out;
}

// Copies every chunk byte for byte, CRCs included, drops all eXIf chunks, and places the new one
// right after IHDR. An empty exif just removes them. Pixels are never decoded.
Result<Bytes> pngReplaceExif(const Bytes& file, const Bytes& exif) {
    std::vector<Chunk> cs;
    if (!chunks(file, cs) || cs.empty() || std::strcmp(cs[0].type, "IHDR") != 0)
        return ioError(kCorrupt, "PNG chunks are damaged");
    // PNG chunk lengths are limited to 2^31 - 1.
    if (exif.size() > 0x7FFFFFFF) return ioError(kEncode, "EXIF too large");
    Bytes out(file.begin(), file.begin() + 8);
    for (const auto& c : cs) {
        if (std::strcmp(c.type, "eXIf") == 0) continue;
        out.insert(out.end(), file.begin() + std::ptrdiff_t(c.start),
                   file.begin() + std::ptrdiff_t(c.start + 12 + c.length));
        if (std::strcmp(c.type, "IHDR") == 0 && !exif.empty()) {
            putBe32(out, std::uint32_t(exif.size()));
            // Keeps an offset, not a pointer, because the inserts below may reallocate out. The
            // CRC is taken over the 4 type bytes plus the payload once they are all in place.
            const std::size_t typeAt = out.size();
            out.insert(out.end(), {'e', 'X', 'I', 'f'});
            out.insert(out.end(), exif.begin(), exif.end());
            putBe32(out, chunkCrc(out.data() + typeAt, 4 + exif.size()));
        }
    }
    return out;
}

namespace {
// Recognises a PNG by its 8-byte signature alone.
bool sniffPng(const std::uint8_t* d, std::size_t n) { return n >= 8 && std::memcmp(d, kSignature, 8) == 0; }
Result<Bytes> encodePngEntry(const Bitmap& bitmap, const Dict& properties, const Bytes* makerNote) {
    return encodePng(bitmap, propertiesToExif(properties, makerNote));
}
// Only the EXIF part of the change is applied.
Result<Bytes> replacePngMetadata(const Bytes& file, const MetadataChange& change) {
    return pngReplaceExif(file, change.exif());
}
}  // namespace

extern const Codec kPngCodec{types::png, "PNG", "png", sniffPng, openPng, encodePngEntry, replacePngMetadata};

}  // namespace platform::imageio
