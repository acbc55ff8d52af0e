// HEIF/HEIC through libheif: images, EXIF, colour, gain map and depth; HEVC encoding.
#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Codecs.h"
#include "Internal.h"
#include "platform/foundation/Log.h"

namespace platform::imageio {
namespace {

using foundation::dlog;
using graphics::AlphaMode;
using graphics::Bitmap;
using graphics::PixelFormat;

constexpr const char* kGainMapURN = "urn:com:apple:photo:2020:aux:hdrgainmap";
constexpr const char* kDepthURN = "urn:mpeg:hevc:2015:auxid:2";
constexpr int kMaxDimension = 1 << 15;

// Flattens libheif's message to one line: CR and LF become spaces and trailing spaces are dropped.
// A null message reads "unknown error".
std::string why(const heif_error& e) {
    std::string m = e.message ? e.message : "unknown error";
    for (char& c : m)
        if (c == '\n' || c == '\r') c = ' ';
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
}

// Owns one image handle and releases it on scope exit. Copying is deleted, so no two owners
// release the same handle.
struct Handle {
    heif_image_handle* h = nullptr;
    Handle() = default;
    ~Handle() {
        if (h) heif_image_handle_release(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};
// Owns a decoded image in the same way and releases it when it goes out of scope.
struct Image {
    heif_image* img = nullptr;
    ~Image() {
        if (img) heif_image_release(img);
    }
};
// Decoding options that are freed with the wrapper. Transformations are ignored, so pixels come
// out as stored rather than rotated or mirrored.
struct Options {
    heif_decoding_options* o = heif_decoding_options_alloc();
    Options() { o->ignore_transformations = 1; }  // the caller orients (and crops)
    ~Options() { heif_decoding_options_free(o); }
};

// An embedded ICC profile ('prof' or 'rICC') wins, and name receives its description. Otherwise,
// nclx with EG 432-1 primaries gives Display P3. Any other nclx, or none, falls back to sRGB and
// leaves name untouched.
graphics::ColorSpace colorSpaceOf(const heif_image_handle* h, std::string* name) {
    const auto type = heif_image_handle_get_color_profile_type(h);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        Bytes icc(heif_image_handle_get_raw_color_profile_size(h));
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(h, icc.data()).code == heif_error_Ok) {
            if (name) *name = profileDescription(icc);
            return graphics::ColorSpace::icc(std::move(icc));
        }
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx) {
        const bool p3 = nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1;
        heif_nclx_color_profile_free(nclx);
        if (p3) {
            if (name) *name = "Display P3";
            return graphics::ColorSpace::displayP3();
        }
    }
    return graphics::ColorSpace::sRGB();
}

class HeifReader final : public Reader {
public:
    // Takes ownership of ctx and frees it in the destructor. data_ is kept alive because the
    // context reads it in place. orientations_ is worked out once from the file bytes, keyed by
    // item ID.
    HeifReader(foundation::SharedBytes d, heif_context* ctx, std::vector<heif_item_id> ids)
        : data_(std::move(d)), ctx_(ctx), ids_(std::move(ids)), orientations_(heifOrientations(data_)) {}
    ~HeifReader() override { heif_context_free(ctx_); }

    std::size_t count() const override { return ids_.size(); }

    Bytes exifBlob(std::size_t index) const override {
        std::lock_guard lock(mutex_);
        Handle h;
        if (!handle(index, h)) return {};
        heif_item_id id = 0;
        // Only the first Exif block of the image is read.
        if (heif_image_handle_get_list_of_metadata_block_IDs(h.h, "Exif", &id, 1) != 1) return {};
        const std::size_t n = heif_image_handle_get_metadata_size(h.h, id);
        // Fewer than 4 bytes cannot even hold the leading offset field.
        if (n < 4) return {};
        Bytes raw(n);
        if (heif_image_handle_get_metadata(h.h, id, raw.data()).code != heif_error_Ok) return {};
        // The block opens with a 32-bit offset to the TIFF header, counted from the end of that
        // field. Rejecting offset > n − 4 keeps 4 + offset within the block. For example, n 100
        // with offset 6 keeps the last 90 bytes.
        const std::size_t offset = ByteReader(raw, 0, n).u32();
        if (offset > n - 4) return {};
        Bytes blob(raw.begin() + std::ptrdiff_t(4 + offset), raw.end());
        if (blob.size() >= 6 && std::memcmp(blob.data(), "Exif\0\0", 6) == 0)
            blob.erase(blob.begin(), blob.begin() + 6);
        return blob;
    }

    Result<Dict> properties(std::size_t index) const override {
        Dict p;
        std::string profile;
        {
            // The lock covers only this block because exifBlob below takes the same non-recursive
            // mutex and would deadlock otherwise.
            std::lock_guard lock(mutex_);
            Handle h;
            if (!handle(index, h)) return ioError(kCorrupt, "HEIF image is missing");
            p.set(keys::pixelWidth, heif_image_handle_get_ispe_width(h.h));
            p.set(keys::pixelHeight, heif_image_handle_get_ispe_height(h.h));
            p.set(keys::depth, heif_image_handle_get_luma_bits_per_pixel(h.h));
            p.set(keys::colorModel, "RGB");
            p.set(keys::hasAlpha, heif_image_handle_has_alpha_channel(h.h) != 0);
            colorSpaceOf(h.h, &profile);
        }
        if (!profile.empty()) p.set(keys::profileName, profile);
        exifToProperties(exifBlob(index), p);
        // In HEIF the container's irot/imir decide how the picture is shown; EXIF is the fallback.
        if (auto it = orientations_.find(ids_[index]); it != orientations_.end()) p.set(keys::orientation, it->second);
        return p;
    }

    // The second argument is ignored; the full image is always decoded.
    Result<Bitmap> decode(std::size_t index, int) const override {
        std::lock_guard lock(mutex_);
        Handle h;
        if (!handle(index, h)) return ioError(kCorrupt, "HEIF image is missing");
        // The size is checked from the ispe header before decoding, so oversized images are
        // refused before any pixel buffer is made. Negative dimensions clamp to 0.
        if (tooManyPixels(std::uint64_t(std::max(0, heif_image_handle_get_ispe_width(h.h))),
                          std::uint64_t(std::max(0, heif_image_handle_get_ispe_height(h.h)))))
            return ioError(kUnsupported, "HEIF image is too large to decode");
        const bool alpha = heif_image_handle_has_alpha_channel(h.h) != 0;
        const int bits = heif_image_handle_get_luma_bits_per_pixel(h.h);
        const bool hdr = bits > 8;
        Options opts;
        Image img;
        // Images of more than 8 bits decode as 16-bit little-endian RRGGBBAA into RGBA16. All
        // others decode as 8-bit RGBA.
        const auto chroma = hdr ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA;
        auto err = heif_decode_image(h.h, &img.img, heif_colorspace_RGB, chroma, opts.o);
        if (err.code != heif_error_Ok) return ioError(kCorrupt, "HEIF image cannot be decoded: " + why(err));
        const int w = heif_image_get_width(img.img, heif_channel_interleaved);
        const int hh = heif_image_get_height(img.img, heif_channel_interleaved);
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(img.img, heif_channel_interleaved, &stride);
        if (!plane || w <= 0 || hh <= 0) return ioError(kCorrupt, "HEIF image has no pixels");
        const AlphaMode mode = !alpha                                          ? AlphaMode::Opaque
                               : heif_image_handle_is_premultiplied_alpha(h.h) ? AlphaMode::Premultiplied
                                                                               : AlphaMode::Straight;
        Bitmap out =
            Bitmap::allocate(w, hh, hdr ? PixelFormat::RGBA16 : PixelFormat::RGBA8, colorSpaceOf(h.h, nullptr), mode);
        if (!out.valid()) return ioError(kCorrupt, "HEIF image too large");
        if (!hdr) {
            // Rows are copied one at a time because libheif's stride may be wider than w × 4
            // bytes.
            for (int y = 0; y < hh; ++y) std::memcpy(out.row(y), plane + std::size_t(stride) * y, std::size_t(w) * 4);
        } else {
            const int shift = 16 - std::min(bits, 16);
            for (int y = 0; y < hh; ++y) {
                const auto* src = reinterpret_cast<const std::uint16_t*>(plane + std::size_t(stride) * y);
                auto* dst = out.rowAs<std::uint16_t>(y);
                // Widens to 16 bits by shifting up and copying the top bits into the vacated low
                // bits, so full scale stays full. With 10 bits the shift is 6, and 1023 becomes
                // 65472 | 63 = 65535. 16-bit samples pass through unchanged.
                for (int x = 0; x < w * 4; ++x) dst[x] = std::uint16_t((src[x] << shift) | (src[x] >> (bits - shift)));
            }
        }
        return out;
    }

    std::vector<AuxiliaryType> auxiliaryTypes(std::size_t index) const override {
        std::vector<AuxiliaryType> out;
        std::lock_guard lock(mutex_);
        Handle h;
        if (!handle(index, h)) return out;
        // A gain map is listed before depth, and each appears at most once.
        if (gainMapId(h.h)) out.push_back(AuxiliaryType::HDRGainMap);
        if (auto d = depthKind(h.h)) out.push_back(*d);
        return out;
    }

    // Returns an empty optional, not an error, when the image lacks the requested kind. Depth
    // requests must match depthKind exactly, so asking for Depth on a disparity map gives none.
    Result<std::optional<AuxiliaryData>> auxiliaryData(std::size_t index, AuxiliaryType type) const override {
        std::lock_guard lock(mutex_);
        Handle main;
        if (!handle(index, main)) return ioError(kCorrupt, "HEIF image is missing");
        AuxiliaryData aux;
        aux.type = type;
        Handle h;
        if (type == AuxiliaryType::HDRGainMap) {
            auto id = gainMapId(main.h);
            if (!id) return std::optional<AuxiliaryData>{};
            auto err = heif_image_handle_get_auxiliary_image_handle(main.h, *id, &h.h);
            if (err.code != heif_error_Ok) return ioError(kCorrupt, "gain map unreadable: " + why(err));
            aux.typeURN = kGainMapURN;
            // The gain map's metadata comes from its XMP block, if one exists.
            aux.metadata = xmpOf(h.h);
        } else {
            auto kind = depthKind(main.h);
            if (!kind || *kind != type) return std::optional<AuxiliaryData>{};
            heif_item_id id = 0;
            if (heif_image_handle_get_list_of_depth_image_IDs(main.h, &id, 1) != 1)
                return std::optional<AuxiliaryData>{};
            auto err = heif_image_handle_get_depth_image_handle(main.h, id, &h.h);
            if (err.code != heif_error_Ok) return ioError(kCorrupt, "depth image unreadable: " + why(err));
            aux.typeURN = kDepthURN;
            const heif_depth_representation_info* info = nullptr;
            // The representation fields are stored under the keys DepthData's sampleScale reads:
            // ZNear, ZFar, DMin, DMax and DepthRepresentationType.
            if (heif_image_handle_get_depth_image_representation_info(main.h, id, &info) && info) {
                if (info->has_z_near) aux.metadata.set("ZNear", info->z_near);
                if (info->has_z_far) aux.metadata.set("ZFar", info->z_far);
                if (info->has_d_min) aux.metadata.set("DMin", info->d_min);
                if (info->has_d_max) aux.metadata.set("DMax", info->d_max);
                aux.metadata.set("DepthRepresentationType", static_cast<int>(info->depth_representation_type));
                heif_depth_representation_info_free(info);
            }
        }
        if (tooManyPixels(std::uint64_t(std::max(0, heif_image_handle_get_ispe_width(h.h))),
                          std::uint64_t(std::max(0, heif_image_handle_get_ispe_height(h.h)))))
            return ioError(kUnsupported, "auxiliary image is too large to decode");
        Options opts;
        Image img;
        // Gain maps and depth maps both decode as a single luma plane.
        auto err = heif_decode_image(h.h, &img.img, heif_colorspace_monochrome, heif_chroma_monochrome, opts.o);
        if (err.code != heif_error_Ok) return ioError(kCorrupt, "auxiliary image cannot be decoded: " + why(err));
        const int w = heif_image_get_width(img.img, heif_channel_Y),
                  hh = heif_image_get_height(img.img, heif_channel_Y);
        const int bits = heif_image_get_bits_per_pixel_range(img.img, heif_channel_Y);
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(img.img, heif_channel_Y, &stride);
        if (!plane || w <= 0 || hh <= 0) return ioError(kCorrupt, "auxiliary image has no pixels");
        aux.data.resize(std::size_t(w) * std::size_t(hh));
        for (int y = 0; y < hh; ++y) {
            const std::uint8_t* row = plane + std::size_t(stride) * y;
            std::uint8_t* dst = aux.data.data() + std::size_t(w) * y;
            if (bits <= 8)
                std::memcpy(dst, row, std::size_t(w));
            else
                for (int x = 0; x < w; ++x)
                    dst[x] = std::uint8_t(reinterpret_cast<const std::uint16_t*>(row)[x] >> (bits - 8));
        }
        // Rows are packed tight, so BytesPerRow equals Width. This is the one-byte-per-sample
        // layout that DepthData::fromAuxiliaryData checks.
        aux.description = Dict{{"Width", w}, {"Height", hh}, {"BytesPerRow", w}, {"BitsPerComponent", 8}};
        return std::optional<AuxiliaryData>(std::move(aux));
    }

private:
    // An out-of-range index yields false before libheif is asked. On success, out owns the handle.
    bool handle(std::size_t index, Handle& out) const {
        return index < ids_.size() && heif_context_get_image_handle(ctx_, ids_[index], &out.h).code == heif_error_Ok;
    }

    // Skips alpha and depth auxiliaries and returns the first one whose type string equals the
    // gain-map URN. Handles that fail to open or have no type are passed over. The type string is
    // freed before a match is returned.
    std::optional<heif_item_id> gainMapId(const heif_image_handle* h) const {
        const int filter = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
        const int n = heif_image_handle_get_number_of_auxiliary_images(h, filter);
        if (n <= 0) return std::nullopt;
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        const int got = heif_image_handle_get_list_of_auxiliary_image_IDs(h, filter, ids.data(), n);
        for (int i = 0; i < got; ++i) {
            Handle aux;
            if (heif_image_handle_get_auxiliary_image_handle(h, ids[std::size_t(i)], &aux.h).code != heif_error_Ok)
                continue;
            const char* type = nullptr;
            if (heif_image_handle_get_auxiliary_type(aux.h, &type).code != heif_error_Ok || !type) continue;
            const bool match = std::strcmp(type, kGainMapURN) == 0;
            heif_image_handle_free_auxiliary_types(aux.h, &type);
            if (match) return ids[std::size_t(i)];
        }
        return std::nullopt;
    }

    std::optional<AuxiliaryType> depthKind(const heif_image_handle* h) const {
        if (!heif_image_handle_has_depth_image(h)) return std::nullopt;
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_depth_image_IDs(h, &id, 1) != 1) return std::nullopt;
        const heif_depth_representation_info* info = nullptr;
        // The kind is Depth unless the representation info names uniform or nonuniform disparity.
        // Missing info also means Depth.
        AuxiliaryType kind = AuxiliaryType::Depth;
        if (heif_image_handle_get_depth_image_representation_info(h, id, &info) && info) {
            const auto t = info->depth_representation_type;
            if (t == heif_depth_representation_type_uniform_disparity ||
                t == heif_depth_representation_type_nonuniform_disparity)
                kind = AuxiliaryType::Disparity;
            heif_depth_representation_info_free(info);
        }
        return kind;
    }

    // Parses the first 'mime' block whose content type is application/rdf+xml. Blocks that fail to
    // read are skipped, and no match gives an empty Dict.
    static Dict xmpOf(const heif_image_handle* h) {
        const int n = heif_image_handle_get_number_of_metadata_blocks(h, "mime");
        if (n <= 0) return {};
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        heif_image_handle_get_list_of_metadata_block_IDs(h, "mime", ids.data(), n);
        for (auto id : ids) {
            const char* ct = heif_image_handle_get_metadata_content_type(h, id);
            if (!ct || std::strcmp(ct, "application/rdf+xml") != 0) continue;
            std::string xmp(heif_image_handle_get_metadata_size(h, id), '\0');
            if (heif_image_handle_get_metadata(h, id, xmp.data()).code != heif_error_Ok) continue;
            return xmpFields(xmp);
        }
        return {};
    }

    foundation::SharedBytes data_;  // libheif reads it in place
    heif_context* ctx_;
    std::vector<heif_item_id> ids_;
    std::map<std::uint32_t, int> orientations_;
    // Every public method takes this lock before touching ctx_ or handles.
    mutable std::mutex mutex_;  // one libheif context serves one call at a time
};

// The libheif writer callback appends each chunk to the Bytes passed as userdata and always
// reports success.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Full-range BT.601 (the matrix the nclx box names), chroma averaged over 2 × 2 pixels.
void toYCbCr420(const Bitmap& rgba, heif_image* img) {
    int ys = 0, cbs = 0, crs = 0;
    std::uint8_t* Y = heif_image_get_plane(img, heif_channel_Y, &ys);
    std::uint8_t* Cb = heif_image_get_plane(img, heif_channel_Cb, &cbs);
    std::uint8_t* Cr = heif_image_get_plane(img, heif_channel_Cr, &crs);
    // The luma coefficients sum to 65536, and adding 32768 before the shift rounds to nearest, so
    // white (255, 255, 255) gives Y 255.
    const int w = rgba.width(), h = rgba.height();
    // 16-bit fixed point coefficients.
    constexpr int kYR = 19595, kYG = 38470, kYB = 7471;
    constexpr int kUR = -11059, kUG = -21709, kUB = 32768, kVR = 32768, kVG = -27439, kVB = -5329;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = rgba.row(y);
        std::uint8_t* out = Y + std::size_t(ys) * y;
        for (int x = 0; x < w; ++x, p += 4) out[x] = std::uint8_t((kYR * p[0] + kYG * p[1] + kYB * p[2] + 32768) >> 16);
    }
    // Each chroma sample comes from a 2 × 2 block; at an odd width or height, min reuses the last
    // column or row. The four-pixel sums carry a 2^16 scale, so a shift by 18 divides by both, and
    // 2 × 65536 is half of 2^18 for rounding. Any gray block, such as white, gives 0 before the
    // +128, so Cb = Cr = 128.
    for (int cy = 0; cy < (h + 1) / 2; ++cy) {
        const std::uint8_t* r0 = rgba.row(2 * cy);
        const std::uint8_t* r1 = rgba.row(std::min(2 * cy + 1, h - 1));
        std::uint8_t* cb = Cb + std::size_t(cbs) * cy;
        std::uint8_t* cr = Cr + std::size_t(crs) * cy;
        for (int cx = 0; cx < (w + 1) / 2; ++cx) {
            const int x0 = 2 * cx * 4, x1 = std::min(2 * cx + 1, w - 1) * 4;
            const int R = r0[x0] + r0[x1] + r1[x0] + r1[x1];
            const int G = r0[x0 + 1] + r0[x1 + 1] + r1[x0 + 1] + r1[x1 + 1];
            const int B = r0[x0 + 2] + r0[x1 + 2] + r1[x0 + 2] + r1[x1 + 2];
            cb[cx] = std::uint8_t(std::clamp(((kUR * R + kUG * G + kUB * B + 2 * 65536) >> 18) + 128, 0, 255));
            cr[cx] = std::uint8_t(std::clamp(((kVR * R + kVG * G + kVB * B + 2 * 65536) >> 18) + 128, 0, 255));
        }
    }
}

}  // namespace

Result<std::unique_ptr<Reader>> openHeif(foundation::SharedBytes data) {
    heif_context* ctx = heif_context_alloc();
    if (!ctx) return ioError(kCorrupt, "HEIF reader unavailable");
    // Caps the image size at kMaxDimension (2^15) before the container is parsed.
    heif_context_set_maximum_image_size_limit(ctx, kMaxDimension);
    // The context reads data without copying, which is why data is moved into the reader that
    // outlives it.
    auto err = heif_context_read_from_memory_without_copy(ctx, data.data(), data.size(), nullptr);
    if (err.code != heif_error_Ok) {
        auto e = ioError(kCorrupt, "HEIF container is invalid: " + why(err));  // the message lives in ctx
        heif_context_free(ctx);
        return e;
    }
    const int n = heif_context_get_number_of_top_level_images(ctx);
    std::vector<heif_item_id> ids(std::size_t(std::max(n, 0)));
    // The list is shrunk to the count libheif actually returned.
    if (n > 0) ids.resize(std::size_t(heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), n)));
    heif_item_id primary = 0;
    if (n <= 0 || heif_context_get_primary_image_ID(ctx, &primary).code != heif_error_Ok) {
        heif_context_free(ctx);
        return ioError(kCorrupt, "HEIF has no primary image");
    }
    // The primary image is image 0.
    auto it = std::find(ids.begin(), ids.end(), primary);
    // rotate moves the primary to the front and keeps the others in order: [5, 7, 9] with primary
    // 9 becomes [9, 5, 7].
    if (it != ids.end()) std::rotate(ids.begin(), it, it + 1);
    // The list can still be empty here if libheif returned no IDs despite a positive count.
    if (ids.empty()) {
        heif_context_free(ctx);
        return ioError(kNoImage, "HEIF holds no image");
    }
    return std::unique_ptr<Reader>(new HeifReader(std::move(data), ctx, std::move(ids)));
}

int heifQualityFor(double q) {
    // NaN and negatives become 0, and values above 1 are capped. q × 100 − 23 is then rounded, so
    // 1.0 gives 77 and anything below 0.23 gives 0.
    if (!(q >= 0.0)) q = 0.0;
    q = std::min(q, 1.0);
    // x265's quality runs higher than JPEG's: our 0.95 lands on 72, visually lossless at a
    // phone-like size (see bench/imageio).
    return std::clamp(int(std::lround(q * 100.0 - 23.0)), 0, 100);
}

Result<Bytes> encodeHeif(const Bitmap& bitmap, double quality, const Bytes& exif) {
    // The public entry always uses the ultrafast preset.
    return encodeHeifWith(bitmap, heifQualityFor(quality), "ultrafast", exif);
}

Result<Bytes> encodeHeifWith(const Bitmap& bitmap, int x265Quality, const char* preset, const Bytes& exif) {
    if (!bitmap.valid()) return ioError(kBadArgument, "no pixels to encode");
    // x265's first encoder fills libnuma's per-node CPU cache without a lock; encoders started
    // at the same moment would race on it. The first encode of the process runs alone.
    static std::mutex firstEncode;
    static std::atomic<bool> warmedUp{false};
    std::unique_lock<std::mutex> alone(firstEncode, std::defer_lock);
    // Only a caller that sees the flag unset takes the lock; once the flag is set, encodes start
    // without waiting.
    if (!warmedUp.load(std::memory_order_acquire)) alone.lock();
    struct MarkWarm {
        std::unique_lock<std::mutex>& lock;
        std::atomic<bool>& flag;
        ~MarkWarm() {
            if (lock.owns_lock()) flag.store(true, std::memory_order_release);
        }
    } markWarm{alone, warmedUp};
    const bool gray = bitmap.format() == PixelFormat::Gray8;
    // Gray8 keeps one plane and never carries alpha. Every other format becomes straight RGBA8,
    // and only non-opaque inputs keep their alpha.
    const bool alpha = !gray && bitmap.alphaMode() != AlphaMode::Opaque;
    Bitmap src = gray ? bitmap : toRGBA8Straight(bitmap);
    if (!src.valid()) return ioError(kEncode, "out of memory");
    const int w = src.width(), h = src.height();

    Image img;
    heif_error err{};
    // Gray and alpha images go in as a single luma or interleaved RGBA plane, copied row by row at
    // 1 or 4 bytes per pixel.
    if (gray || alpha) {
        err = gray ? heif_image_create(w, h, heif_colorspace_monochrome, heif_chroma_monochrome, &img.img)
                   : heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &img.img);
        if (err.code != heif_error_Ok) return ioError(kEncode, "HEIF image: " + why(err));
        const auto channel = gray ? heif_channel_Y : heif_channel_interleaved;
        err = heif_image_add_plane(img.img, channel, w, h, 8);
        if (err.code != heif_error_Ok) return ioError(kEncode, "HEIF image: " + why(err));
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(img.img, channel, &stride);
        for (int y = 0; y < h; ++y)
            std::memcpy(plane + std::size_t(stride) * y, src.row(y), std::size_t(w) * (gray ? 1 : 4));
    } else {
        // Opaque colour goes in as 4:2:0 YCbCr made here: libheif's own conversion is a
        // large share of the encode time.
        err = heif_image_create(w, h, heif_colorspace_YCbCr, heif_chroma_420, &img.img);
        if (err.code != heif_error_Ok) return ioError(kEncode, "HEIF image: " + why(err));
        // Chroma planes are half size, rounded up: a 5 × 3 image gives 3 × 2 planes.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (heif_image_add_plane(img.img, heif_channel_Y, w, h, 8).code != heif_error_Ok ||
            heif_image_add_plane(img.img, heif_channel_Cb, cw, ch, 8).code != heif_error_Ok ||
            heif_image_add_plane(img.img, heif_channel_Cr, cw, ch, 8).code != heif_error_Ok)
            return ioError(kEncode, "HEIF image: out of memory");
        toYCbCr420(src, img.img);
    }
    // Colour: nclx always (it also states the YCbCr matrix); an ICC profile besides when given.
    const auto& space = bitmap.colorSpace();
    // An ICC profile is attached only when the space is named ICC and actually carries profile
    // bytes.
    const bool icc = space.name() == graphics::ColorSpace::Name::ICC && space.iccProfile();
    if (icc) heif_image_set_raw_color_profile(img.img, "prof", space.iccProfile()->data(), space.iccProfile()->size());
    // Gray images get no nclx. Colour images get P3 or BT.709 primaries, linear or sRGB transfer,
    // and full-range BT.601, which is the matrix toYCbCr420 uses.
    if (!gray) {
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        nclx->color_primaries = space.name() == graphics::ColorSpace::Name::DisplayP3
                                    ? heif_color_primaries_SMPTE_EG_432_1
                                    : heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics =
            space.isLinear() ? heif_transfer_characteristic_linear : heif_transfer_characteristic_IEC_61966_2_1;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(img.img, nclx);
        heif_nclx_color_profile_free(nclx);
    }

    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    err = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    if (err.code != heif_error_Ok) {
        auto e = ioError(kEncode, "no HEVC encoder: " + why(err));
        heif_context_free(ctx);
        return e;
    }
    heif_encoder_set_lossy_quality(encoder, x265Quality);
    heif_encoder_set_parameter_string(encoder, "preset", preset);
    // x265 3.5 leaks its frame filter rows on every encode when SAO is off (as ultrafast has it).
    heif_encoder_set_parameter_string(encoder, "x265:sao", "1");
    Bytes out;
    heif_image_handle* handle = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    // When both an ICC profile and nclx are set, both colr boxes are written.
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    err = heif_context_encode_image(ctx, img.img, encoder, options, &handle);
    heif_encoding_options_free(options);
    // The encoder is released right after encoding. Adding EXIF and writing each run only if the
    // step before succeeded.
    heif_encoder_release(encoder);
    if (err.code == heif_error_Ok && !exif.empty())
        err = heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size()));
    if (err.code == heif_error_Ok) {
        // The file is gathered through appendTo into out.
        heif_writer writer{1, appendTo};
        err = heif_context_write(ctx, &writer, &out);
    }
    // The error is built before the handle and context are released. Both are freed on the success
    // and failure paths alike.
    std::optional<Error> failure;
    if (err.code != heif_error_Ok) failure = ioError(kEncode, "HEIF encoding failed: " + why(err));
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
    if (failure) return *failure;
    return out;
}

namespace {

// Which HEIF brands the 'ftyp' box names, major and compatible: HEVC-coded ones make the file
// HEIC, any other HEIF brand plain HEIF.
struct HeifBrands {
    bool hevc = false, other = false;
};
// Needs 'ftyp' at offset 4 and at least 12 bytes. The major brand sits at 8 and the minor version
// at 12 to 15. Compatible brands follow from 16 in 4-byte steps, up to the box's stated size
// capped at n.
HeifBrands heifBrands(const std::uint8_t* d, std::size_t n) {
    HeifBrands found;
    const ByteReader head(d, n);
    if (!head.matches(4, "ftyp", 4) || !head.has(12)) return found;
    static const char* hevcBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis"};
    static const char* otherBrands[] = {"mif1", "msf1", "avif", "avis"};
    auto check = [&](std::size_t at) {
        for (auto* b : hevcBrands) found.hevc = found.hevc || head.matches(at, b, 4);
        for (auto* b : otherBrands) found.other = found.other || head.matches(at, b, 4);
    };
    check(8);  // major brand; then the compatible ones after the minor version
    const std::size_t boxSize = std::min<std::size_t>(*head.u32At(0), n);
    for (std::size_t at = 16; at + 4 <= boxSize; at += 4) check(at);
    return found;
}
// A file is HEIC as soon as any HEVC brand appears.
bool sniffHeic(const std::uint8_t* d, std::size_t n) { return heifBrands(d, n).hevc; }
// Plain HEIF is claimed only when there is no HEVC brand, so a file naming both goes to the HEIC
// codec.
bool sniffHeif(const std::uint8_t* d, std::size_t n) {
    const HeifBrands b = heifBrands(d, n);
    return b.other && !b.hevc;
}
Result<Bytes> encodeHeifEntry(const Bitmap& bitmap, const Dict& properties, const Bytes* makerNote) {
    // A missing fastestEncoding counts as on and picks ultrafast; only an explicit 0 selects
    // veryfast.
    const bool fastest = properties.get(keys::fastestEncoding).number().value_or(1.0) != 0.0;
    return encodeHeifWith(bitmap, heifQualityFor(lossyQuality(properties)), fastest ? "ultrafast" : "veryfast",
                          propertiesToExif(properties, makerNote));
}
Result<Bytes> replaceHeifMetadata(const Bytes& file, const MetadataChange& change) {
    // Only the EXIF is rewritten, taken from the change.
    return heifReplaceExif(file, change.exif());
}

}  // namespace

// Both codecs share the reader, encoder and metadata rewrite, and differ only in type and sniffer.
extern const Codec kHeicCodec{types::heic, "HEIF", "heif", sniffHeic, openHeif, encodeHeifEntry, replaceHeifMetadata};
extern const Codec kHeifCodec{types::heif, "HEIF", "heif", sniffHeif, openHeif, encodeHeifEntry, replaceHeifMetadata};

}  // namespace platform::imageio
