// JPEG through TurboJPEG; markers (EXIF, ICC) are read and written here.
#include <turbojpeg.h>
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "Codecs.h"
#include "Internal.h"
#include "platform/imageio/JpegRowEncoder.h"
#include "platform/foundation/Log.h"

namespace platform::imageio {
namespace {

using foundation::dlog;
using graphics::Bitmap;
using graphics::PixelFormat;

constexpr std::uint8_t kSOI = 0xD8, kSOS = 0xDA, kEOI = 0xD9, kAPP0 = 0xE0, kAPP1 = 0xE1, kAPP2 = 0xE2;

struct Segment {
    std::uint8_t marker;
    std::size_t start;    // of the 0xFF
    std::size_t payload;  // first byte after the length
    std::size_t length;   // payload bytes
};

// The marker segments before the first scan; false when they do not chain up.
bool segments(std::span<const std::uint8_t> d, std::vector<Segment>& out, std::size_t& scanStart) {
    // Needs at least SOI plus one more marker, and the file must open with 0xFF 0xD8.
    if (d.size() < 4 || d[0] != 0xFF || d[1] != kSOI) return false;
    std::size_t p = 2;
    // Each step needs a marker's two bytes and its two length bytes, so four bytes from p.
    while (p + 4 <= d.size()) {
        // Any byte other than 0xFF where a marker should start means the previous segment's length
        // did not chain.
        if (d[p] != 0xFF) return false;
        while (p + 1 < d.size() && d[p + 1] == 0xFF) ++p;  // fill bytes
        // Skipping fill bytes may have moved p close to the end, so the bound is checked again.
        if (p + 4 > d.size()) return false;
        const std::uint8_t m = d[p + 1];
        // EOI before any SOS means there is no scan to decode, which counts as damage here.
        if (m == kEOI) return false;
        // 0x01 and 0xD0..0xD7 carry no length field, so only their two marker bytes are stepped
        // over.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        // The big-endian length counts its own two bytes. For example, len 16 with the 0xFF at
        // p=20 gives a payload at 24 of 14 bytes and the next marker at 38.
        const std::size_t len = ByteReader(d, p + 2, d.size()).u16();
        // A length below 2 would make the payload size negative.
        if (len < 2 || p + 2 + len > d.size()) return false;
        out.push_back({m, p, p + 4, len - 2});
        // SOS is recorded and ends the walk because entropy-coded data follows it. scanStart keeps
        // SOS's 0xFF so the scan can be copied verbatim later.
        if (m == kSOS) {
            scanStart = p;
            return true;
        }
        p += 2 + len;
    }
    // Running out of bytes before SOS is treated as a broken chain.
    return false;
}

// The signatures contain NULs, so their length is passed explicitly. The length check keeps memcmp
// inside the payload.
bool startsWith(std::span<const std::uint8_t> d, const Segment& s, const char* sig, std::size_t n) {
    return s.length >= n && std::memcmp(&d[s.payload], sig, n) == 0;
}

// Returns a copy of the first APP1 Exif payload with its 6-byte signature removed, or an empty
// result when there is none.
Bytes exifOf(std::span<const std::uint8_t> d, const std::vector<Segment>& segs) {
    for (const auto& s : segs)
        if (s.marker == kAPP1 && startsWith(d, s, "Exif\0\0", 6))
            return Bytes(d.begin() + std::ptrdiff_t(s.payload + 6), d.begin() + std::ptrdiff_t(s.payload + s.length));
    return {};
}

// ICC profiles longer than a segment are split into numbered chunks.
Bytes iccOf(std::span<const std::uint8_t> d, const std::vector<Segment>& segs) {
    // Keyed by sequence number, mapping to each chunk's (offset, length) after its 14-byte header:
    // the 12-byte signature, a sequence byte and a count byte.
    std::map<int, std::pair<std::size_t, std::size_t>> chunks;
    int total = 0;
    for (const auto& s : segs) {
        // Segments shorter than 14 bytes lack the sequence and count bytes.
        if (s.marker != kAPP2 || !startsWith(d, s, "ICC_PROFILE\0", 12) || s.length < 14) continue;
        const int seq = d[s.payload + 12];
        // total keeps the count byte of the last chunk seen.
        total = d[s.payload + 13];
        // A repeated sequence number replaces the earlier chunk.
        chunks[seq] = {s.payload + 14, s.length - 14};
    }
    // The number of distinct chunks must equal the count; for example, total 3 with chunks {1,2}
    // gives no profile.
    if (chunks.empty() || int(chunks.size()) != total) return {};
    Bytes out;
    // Chunks are joined in order 1..total whatever their order in the file. With keys {1,2,4} and
    // total 3, find(3) fails and the profile is dropped.
    for (int i = 1; i <= total; ++i) {
        auto it = chunks.find(i);
        if (it == chunks.end()) return {};
        out.insert(out.end(), d.begin() + std::ptrdiff_t(it->second.first),
                   d.begin() + std::ptrdiff_t(it->second.first + it->second.second));
    }
    return out;
}

// Owns a TurboJPEG handle and cannot be copied, so tjDestroy runs once. A null handle from a
// failed init is allowed, and callers test h.
struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

// Header facts come from openJpeg. EXIF and ICC are copied out once in the constructor, and each
// decode() decompresses the whole shared buffer again.
class JpegReader final : public Reader {
public:
    JpegReader(foundation::SharedBytes d, int w, int h, int cs, std::vector<Segment> segs)
        : data_(std::move(d)), width_(w), height_(h), colorspace_(cs) {
        exif_ = exifOf(data_, segs);
        icc_ = iccOf(data_, segs);
    }
    // A JPEG holds one image, so the index arguments below are ignored.
    std::size_t count() const override { return 1; }
    Bytes exifBlob(std::size_t) const override { return exif_; }
    std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(std::size_t) const override {
        return std::pair{width_, height_};
    }

    Result<Dict> properties(std::size_t) const override {
        Dict p;
        p.set(keys::pixelWidth, width_);
        p.set(keys::pixelHeight, height_);
        p.set(keys::depth, 8);
        // YCCK is reported as CMYK too, since both carry four inks.
        p.set(keys::colorModel, colorspace_ == TJCS_GRAY                                 ? "Gray"
                                : (colorspace_ == TJCS_CMYK || colorspace_ == TJCS_YCCK) ? "CMYK"
                                                                                         : "RGB");
        p.set(keys::hasAlpha, false);
        if (!icc_.empty()) p.set(keys::profileName, profileDescription(icc_));
        exifToProperties(exif_, p);
        return p;
    }

    // hint is the scale denominator. TJSCALED rounds up, so width 1001 with hint 2 gives 501.
    Result<Bitmap> decode(std::size_t, int hint) const override {
        // CMYK is refused before a handle or bitmap is made.
        if (colorspace_ == TJCS_CMYK || colorspace_ == TJCS_YCCK)
            return ioError(kUnsupported, "CMYK JPEG is not supported");
        TjHandle tj(tjInitDecompress());
        if (!tj.h) return ioError(kCorrupt, "JPEG decoder unavailable");
        const tjscalingfactor sf{1, hint};
        const int w = TJSCALED(width_, sf), h = TJSCALED(height_, sf);
        // The pixel limit is checked on the scaled size, so a reduced decode of a large file can
        // pass.
        if (tooManyPixels(std::uint64_t(w), std::uint64_t(h)))
            return ioError(kUnsupported, "JPEG is too large to decode");
        const bool gray = colorspace_ == TJCS_GRAY;
        // An embedded profile takes priority over both defaults, including for grey files.
        graphics::ColorSpace space = !icc_.empty() ? graphics::ColorSpace::icc(icc_)
                                     : gray        ? graphics::ColorSpace::gray()
                                                   : graphics::ColorSpace::sRGB();
        Bitmap out = Bitmap::allocateUninitialized(w, h, gray ? PixelFormat::Gray8 : PixelFormat::RGBA8, space,
                                                   graphics::AlphaMode::Opaque);
        if (!out.valid()) return ioError(kCorrupt, "JPEG dimensions too large");
        // The pitch is bytesPerRow, so any row padding in the bitmap is honoured. Fast DCT and
        // upsampling are used only for reduced decodes.
        if (tjDecompress2(tj.h, data_.data(), data_.size(), out.data(), w, int(out.bytesPerRow()), h,
                          gray ? TJPF_GRAY : TJPF_RGBA, hint > 1 ? TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE : 0) != 0) {
            // The message is copied while the handle still exists.
            const std::string message = tjGetErrorStr2(tj.h);
            // A cut file decodes with grey below the cut: that is lost data, not a picture.
            if (tjGetErrorCode(tj.h) == TJERR_FATAL || message.find("remature end") != std::string::npos)
                return ioError(kCorrupt, "JPEG data is corrupt: " + message);
            dlog("ImageIO: JPEG decoded with a warning: ", message);
        }
        return out;
    }

private:
    foundation::SharedBytes data_;
    int width_, height_, colorspace_;
    Bytes exif_, icc_;
};

// Writes 0xFF, the marker, a big-endian length of 2 + sigLen + n, the signature and then the data.
// Callers keep that sum within 16 bits.
void appendSegment(Bytes& out, std::uint8_t marker, const char* sig, std::size_t sigLen, const std::uint8_t* data,
                   std::size_t n) {
    out.push_back(0xFF);
    out.push_back(marker);
    putBe16(out, std::uint16_t(2 + sigLen + n));
    out.insert(out.end(), sig, sig + sigLen);
    out.insert(out.end(), data, data + n);
}

// The largest payload that a 16-bit length can describe once its own two bytes are counted: 65535
// − 2.
constexpr std::size_t kMaxSegment = 65533;

// `jpeg` with its EXIF and, when given, ICC segments replaced (placed after SOI/JFIF).
Result<Bytes> rewriteMarkers(const Bytes& jpeg, const Bytes& exif, const Bytes* icc) {
    std::vector<Segment> segs;
    std::size_t scan = 0;
    // The same walk gives the scan position; the scan and everything after it are appended
    // unchanged at the end.
    if (!segments(jpeg, segs, scan)) return ioError(kCorrupt, "JPEG markers are damaged");
    // EXIF is not split across segments, so it and its 6-byte signature must fit in one.
    if (exif.size() + 6 > kMaxSegment) return ioError(kEncode, "EXIF is too large for a JPEG segment");
    Bytes out;
    out.reserve(jpeg.size() + exif.size() + 64);
    out.push_back(0xFF);
    out.push_back(kSOI);
    std::size_t i = 0;
    // Leading APP0 segments are kept directly after SOI, ahead of any inserted metadata.
    for (; i < segs.size() && segs[i].marker == kAPP0; ++i)
        out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(segs[i].start),
                   jpeg.begin() + std::ptrdiff_t(segs[i].payload + segs[i].length));
    // With an empty exif no APP1 is written, and the old Exif segments are still skipped below, so
    // EXIF is removed.
    if (!exif.empty()) appendSegment(out, kAPP1, "Exif\0\0", 6, exif.data(), exif.size());
    if (icc && !icc->empty()) {
        // Each chunk holds 65519 profile bytes. A 200000-byte profile gives n = 4, and the last
        // chunk holds 200000 − 196557 = 3443 bytes.
        const std::size_t chunk = kMaxSegment - 14;
        const std::size_t n = (icc->size() + chunk - 1) / chunk;
        // The chunk count travels in a single byte.
        if (n > 255) return ioError(kEncode, "ICC profile too large");
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t len = std::min(chunk, icc->size() - k * chunk);
            Bytes payload(icc->begin() + std::ptrdiff_t(k * chunk), icc->begin() + std::ptrdiff_t(k * chunk + len));
            // The rest of the array is zeroed, so byte 11 is the NUL. Bytes 12 and 13 then get the
            // 1-based sequence and the count.
            char sig[14] = "ICC_PROFILE";
            sig[12] = char(k + 1);
            sig[13] = char(n);
            appendSegment(out, kAPP2, sig, 14, payload.data(), payload.size());
        }
    }
    // Continues after the leading APP0 run and stops at SOS, which is copied together with the
    // scan.
    for (; i < segs.size(); ++i) {
        const auto& s = segs[i];
        if (s.marker == kSOS) break;
        // Old Exif segments are always dropped. Old ICC chunks are dropped whenever icc is
        // non-null, even if it points at an empty profile.
        if (s.marker == kAPP1 && startsWith(jpeg, s, "Exif\0\0", 6)) continue;
        if (icc && s.marker == kAPP2 && startsWith(jpeg, s, "ICC_PROFILE\0", 12)) continue;
        out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(s.start),
                   jpeg.begin() + std::ptrdiff_t(s.payload + s.length));
    }
    // Copies from SOS's 0xFF to the end of the input, including EOI and any trailing bytes.
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(scan), jpeg.end());
    return out;
}

}  // namespace

// The marker walk runs first, so damaged or cut headers fail before TurboJPEG reads them. The
// segment list then moves into the reader for EXIF and ICC extraction.
Result<std::unique_ptr<Reader>> openJpeg(foundation::SharedBytes data) {
    std::vector<Segment> segs;
    std::size_t scan = 0;
    if (!segments(data, segs, scan)) return ioError(kCorrupt, "JPEG is truncated or its markers are damaged");
    TjHandle tj(tjInitDecompress());
    int w = 0, h = 0, sub = 0, cs = 0;
    if (!tj.h || tjDecompressHeader3(tj.h, data.data(), data.size(), &w, &h, &sub, &cs) != 0)
        return ioError(kCorrupt, std::string("JPEG header is unreadable: ") + (tj.h ? tjGetErrorStr2(tj.h) : ""));
    if (w <= 0 || h <= 0) return ioError(kCorrupt, "JPEG has no pixels");
    return std::unique_ptr<Reader>(new JpegReader(std::move(data), w, h, cs, std::move(segs)));
}

Result<Bytes> encodeJpeg(const Bitmap& bitmap, double quality, const Bytes& exif) {
    if (!bitmap.valid()) return ioError(kBadArgument, "no pixels to encode");
    const bool gray = bitmap.format() == PixelFormat::Gray8;
    // Every non-Gray8 bitmap goes through toRGBA8Straight, so TurboJPEG receives only Gray8 or
    // RGBA8.
    Bitmap src = gray ? bitmap : toRGBA8Straight(bitmap);
    if (!src.valid()) return ioError(kEncode, "out of memory");
    TjHandle tj(tjInitCompress());
    if (!tj.h) return ioError(kEncode, "JPEG encoder unavailable");
    // A null buffer lets tjCompress2 allocate the output; both paths below release it with tjFree.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int q = jpegQualityFor(quality);
    // 4:4:4 is used only at quality 100, and the row encoder's begin() makes the same choice.
    const int sub = gray ? TJSAMP_GRAY : q >= 100 ? TJSAMP_444 : TJSAMP_420;
    if (tjCompress2(tj.h, src.data(), src.width(), int(src.bytesPerRow()), src.height(), gray ? TJPF_GRAY : TJPF_RGBA,
                    &buf, &size, sub, q, 0) != 0) {
        // The error text is copied before the buffer is freed.
        std::string why = tjGetErrorStr2(tj.h);
        tjFree(buf);
        return ioError(kEncode, "JPEG encoding failed: " + why);
    }
    Bytes plain(buf, buf + size);
    tjFree(buf);
    const Bytes icc = iccFor(bitmap.colorSpace());
    // With no metadata, TurboJPEG's bytes are returned without rewriting.
    if (exif.empty() && icc.empty()) return plain;
    return rewriteMarkers(plain, exif, &icc);
}

// A null ICC pointer keeps the file's existing profile chunks. An empty exif strips EXIF.
Result<Bytes> jpegReplaceExif(const Bytes& file, const Bytes& exif) { return rewriteMarkers(file, exif, nullptr); }

int jpegQualityFor(double q) {
    if (!(q >= 0.0)) q = 0.0;  // NaN included
    return std::clamp(int(std::lround(q * 100.0)), 1, 100);
}

namespace {
// Checks for SOI followed by the 0xFF of the next marker.
bool sniffJpeg(const std::uint8_t* d, std::size_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }
Result<Bytes> encodeJpegEntry(const Bitmap& bitmap, const Dict& properties, const Bytes* makerNote) {
    // The quality and the EXIF, including any given maker note, are both taken from the property
    // dictionary.
    return encodeJpeg(bitmap, lossyQuality(properties), propertiesToExif(properties, makerNote));
}
Result<Bytes> replaceJpegMetadata(const Bytes& file, const MetadataChange& change) {
    // Only the EXIF of the change is applied; the ICC chunks in the file stay.
    return jpegReplaceExif(file, change.exif());
}
}  // namespace

extern const Codec kJpegCodec{types::jpeg, "JPEG", "jpeg", sniffJpeg, openJpeg, encodeJpegEntry, replaceJpegMetadata};

// ---- row by row ----

namespace {

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// entry point that made the call. No C++ object with a destructor lives across those calls.
struct JpegErrors {
    // mgr must stay the first member: libjpeg keeps a pointer to it, and jumpBack casts that
    // pointer back to JpegErrors.
    jpeg_error_mgr mgr;
    // Each entry point (begin, rows, end) refreshes this with setjmp before calling libjpeg.
    std::jmp_buf back;
    // Filled by jumpBack and read by Impl::error.
    char message[JMSG_LENGTH_MAX];
};

// Formats libjpeg's message into the buffer, then longjmps to the latest setjmp, so error_exit
// never returns.
void jumpBack(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->back, 1);
}

// The coded bytes in one growing malloc block that this side owns whatever happens.
struct GrowingDestination {
    // mgr comes first so that of() can cast cinfo->dest back to this struct.
    jpeg_destination_mgr mgr{};
    unsigned char* data = nullptr;
    // capacity is the allocated size, and used is the count of finished output bytes.
    std::size_t capacity = 0, used = 0;

    // Freed here whether compression finished, failed, or was left by a longjmp.
    ~GrowingDestination() { std::free(data); }

    static GrowingDestination& of(j_compress_ptr cinfo) { return *reinterpret_cast<GrowingDestination*>(cinfo->dest); }
    static void init(j_compress_ptr cinfo) {
        auto& d = of(cinfo);
        d.used = 0;
        // The first buffer is 1 MiB.
        d.grow(cinfo, std::size_t(1) << 20);
    }
    // libjpeg calls this only when the buffer is full, so all of it counts as written. Doubling
    // gives 1, 2, 4 MiB and so on. Returning TRUE tells libjpeg there is room again.
    static boolean empty(j_compress_ptr cinfo) {
        auto& d = of(cinfo);
        d.used = d.capacity;  // libjpeg hands the whole buffer over
        d.grow(cinfo, d.capacity * 2);
        return TRUE;
    }
    static void term(j_compress_ptr cinfo) {
        auto& d = of(cinfo);
        // For example, a 2 MiB buffer with 100 bytes free leaves used at 2 MiB − 100.
        d.used = d.capacity - d.mgr.free_in_buffer;
    }
    // realloc keeps the bytes already written. The output pointer is recomputed because the block
    // may move. On failure ERREXIT longjmps out, and data still owns the old block.
    void grow(j_compress_ptr cinfo, std::size_t bytes) {
        auto* bigger = static_cast<unsigned char*>(std::realloc(data, bytes));
        if (!bigger) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
        data = bigger;
        capacity = bytes;
        mgr.next_output_byte = data + used;
        mgr.free_in_buffer = capacity - used;
    }
    // The static callbacks find this object through cinfo->dest, so it must stay put while
    // compressing. Impl lives on the heap, and encoder moves only move the pointer.
    void attach(j_compress_ptr cinfo) {
        mgr.init_destination = init;
        mgr.empty_output_buffer = empty;
        mgr.term_destination = term;
        cinfo->dest = &mgr;
    }
};

}  // namespace

// Holds all libjpeg state for one JpegRowEncoder. failed latches after any error and after finish,
// so later calls are refused.
struct JpegRowEncoder::Impl {
    jpeg_compress_struct cinfo{};
    JpegErrors errors{};
    GrowingDestination destination;
    // begin() can fail before jpeg_create_compress, so created tells the destructor whether
    // teardown is needed.
    bool created = false, failed = false;
    // The profile is added after compression by rewriting the finished markers.
    Bytes icc;

    ~Impl() {
        if (created) jpeg_destroy_compress(&cinfo);
    }

    // The settings TurboJPEG's tjCompress2 makes for RGBA input at this quality with 4:2:0 (or
    // 4:4:4 at 100), so both ways give the same bytes.
    bool begin(int width, int height, int q) {
        // The error manager is installed before creation so that creation errors also jump back.
        cinfo.err = jpeg_std_error(&errors.mgr);
        errors.mgr.error_exit = jumpBack;
        // setjmp returns nonzero when jumpBack fires, and begin then reports failure.
        if (setjmp(errors.back)) return false;
        jpeg_create_compress(&cinfo);
        created = true;
        destination.attach(&cinfo);
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.in_color_space = JCS_EXT_RGBA;
        cinfo.input_components = 4;
        // jpeg_set_defaults derives its settings from in_color_space, so it must follow the input
        // settings and come before the overrides below.
        jpeg_set_defaults(&cinfo);
        // TRUE limits the quantisation tables to baseline 8-bit values.
        jpeg_set_quality(&cinfo, q, TRUE);
        cinfo.dct_method = q >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
        jpeg_set_colorspace(&cinfo, JCS_YCbCr);
        // Luma is sampled 2×2 against chroma for 4:2:0, or 1×1 for 4:4:4 at quality 100.
        const int factor = q >= 100 ? 1 : 2;
        cinfo.comp_info[0].h_samp_factor = factor;
        cinfo.comp_info[0].v_samp_factor = factor;
        for (int i = 1; i < 3; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
        // TRUE writes complete tables into the stream.
        jpeg_start_compress(&cinfo, TRUE);
        return true;
    }

    bool rows(JSAMPROW* pointers, int count) {
        if (setjmp(errors.back)) return false;
        // jpeg_write_scanlines may accept fewer rows than offered, so the loop continues until all
        // are taken.
        for (int done = 0; done < count;)
            done += int(jpeg_write_scanlines(&cinfo, pointers + done, JDIMENSION(count - done)));
        return true;
    }

    bool end() {
        if (setjmp(errors.back)) return false;
        jpeg_finish_compress(&cinfo);
        return true;
    }

    // Latches failed so that later write and finish calls are refused. The text is whatever
    // jumpBack formatted.
    Error error(const char* what) {
        failed = true;
        return ioError(kEncode, std::string(what) + ": " + errors.message);
    }
};

// Moves and the destructor are defined here, where Impl is a complete type.
JpegRowEncoder::JpegRowEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JpegRowEncoder::JpegRowEncoder(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder& JpegRowEncoder::operator=(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder::~JpegRowEncoder() = default;

// Sizes are checked against libjpeg's limit before libjpeg sees them. The ICC bytes are computed
// up front, and quality maps as in encodeJpeg.
Result<JpegRowEncoder> JpegRowEncoder::start(int width, int height, double quality, const graphics::ColorSpace& space) {
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return ioError(kBadArgument, "a JPEG cannot have that size");
    auto impl = std::make_unique<Impl>();
    impl->icc = iccFor(space);
    // On failure impl is destroyed, and its destructor tears down cinfo if it was created.
    if (!impl->begin(width, height, jpegQualityFor(quality))) return impl->error("JPEG encoding failed");
    return JpegRowEncoder(std::move(impl));
}

// Strips of any height are appended in order. With height 100 and 60 rows written, a 50-row strip
// is refused.
Status JpegRowEncoder::write(const Bitmap& rows) {
    Impl& s = *impl_;
    if (s.failed) return ioError(kBadArgument, "the JPEG encoder has failed");
    if (!rows.valid() || rows.format() != PixelFormat::RGBA8 || JDIMENSION(rows.width()) != s.cinfo.image_width)
        return ioError(kBadArgument, "rows for a JPEG must be RGBA8 of the picture's width");
    if (s.cinfo.next_scanline + JDIMENSION(rows.height()) > s.cinfo.image_height)
        return ioError(kBadArgument, "more rows than the JPEG has");
    // libjpeg reads RGBA rows and uses only the colour bytes, so a straight-alpha copy is passed.
    const Bitmap straight = toRGBA8Straight(rows);
    if (!straight.valid()) return ioError(kEncode, "out of memory");
    std::vector<JSAMPROW> pointers(std::size_t(straight.height()));
    // libjpeg's row type is non-const, but the rows are only read.
    for (int y = 0; y < straight.height(); ++y) pointers[std::size_t(y)] = const_cast<JSAMPROW>(straight.row(y));
    if (!s.rows(pointers.data(), straight.height())) return s.error("JPEG encoding failed");
    return {};
}

// Exactly image_height rows must have been written. After success the encoder latches, so a second
// finish is refused.
Result<Bytes> JpegRowEncoder::finish() {
    Impl& s = *impl_;
    if (s.failed) return ioError(kBadArgument, "the JPEG encoder has failed");
    if (s.cinfo.next_scanline != s.cinfo.image_height) return ioError(kBadArgument, "the JPEG is missing rows");
    if (!s.end()) return s.error("JPEG encoding failed");
    s.failed = true;  // nothing more to write
    // The output bytes are copied; the malloc block is freed when the encoder is destroyed.
    Bytes plain(s.destination.data, s.destination.data + s.destination.used);
    if (s.icc.empty()) return plain;
    // The profile is inserted with no EXIF.
    return rewriteMarkers(plain, {}, &s.icc);
}

}  // namespace platform::imageio
