// The files a capture delivers, written through imageio: HEIC with its auxiliary images for the
// processed photo, a linear DNG for the RAW one.
#include "platform/capture/PhotoFile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <tuple>

#include "platform/foundation/Log.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"

namespace platform::capture {

using foundation::Bytes;
using foundation::Dict;
using foundation::Error;
using foundation::Result;
using graphics::Bitmap;
using graphics::PixelFormat;
namespace keys = imageio::keys;

namespace {

constexpr const char* kDomain = "PhotoFile";
constexpr int kBadRequest = 1;
constexpr int kWriteFailed = 2;
// The gain map is this many times smaller than the picture on each side.
constexpr int kGainMapReduction = 4;
constexpr long long kGainMapVersion = 131072;

// Wraps a code and text in this file's error domain.
Error failure(int code, std::string what) { return Error{kDomain, code, std::move(what)}; }

// Luma of an 8-bit RGB(A) pixel, 0…1 (Rec. 709 weights on the coded values).
float luma(const std::uint8_t* p) { return (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) * (1.0f / 255.0f); }

std::string exifDate(foundation::Date date) {
    // A default-constructed Date means unset and is replaced by the current time.
    if (date == foundation::Date{}) date = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    // Converted in UTC, matching the "+00:00" offset written with the dates.
    gmtime_r(&t, &tm);
    char text[32];
    // The EXIF form "YYYY:MM:DD HH:MM:SS" is 19 characters plus a terminator, so it fits in 32.
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
    return text;
}

// Every reader here assumes 4 bytes per pixel, so only 8-bit RGBA is accepted.
bool usablePicture(const Bitmap& b) { return b.valid() && b.format() == PixelFormat::RGBA8; }

// The picture's properties as the phone writes them: orientation, device, exposure, lens and
// the maker values.
Dict photoProperties(const PhotoFileRequest& r, int width, int height) {
    const std::string date = exifDate(r.captureDate);
    Dict tiff{{"DateTime", date}, {"XResolution", 72}, {"YResolution", 72}, {"ResolutionUnit", 2}};
    // A value that is zero or negative falls back to 1/60 s; likewise the f-number falls back to
    // 1.8.
    const double exposure = r.exposureTime > 0 ? r.exposureTime : 1.0 / 60.0;
    const double fNumber = r.fNumber > 0 ? r.fNumber : 1.8;
    const bool p3 = r.picture.colorSpace().name() == graphics::ColorSpace::Name::DisplayP3;
    Dict exif{{"ExposureTime", exposure},
              {"FNumber", fNumber},
              {"ExposureProgram", 2},
              {"ISOSpeedRatings", static_cast<long long>(std::lround(std::clamp(r.iso, 1.0, 65535.0)))},
              {"DateTimeOriginal", date},
              {"DateTimeDigitized", date},
              {"OffsetTimeOriginal", "+00:00"},
              {"ShutterSpeedValue", -std::log2(exposure)},
              {"ApertureValue", 2.0 * std::log2(fNumber)},
              {"ExposureBiasValue", 0.0},
              {"MeteringMode", 5},
              {"Flash", 16},
              {"FocalLength", r.focalLength},
              {"ColorSpace", p3 ? 65535 : 1},
              {"PixelXDimension", width},
              {"PixelYDimension", height},
              {"SensingMethod", 2},
              {"ExposureMode", 0},
              {"WhiteBalance", 0},
              {"FocalLengthIn35mmFilm", r.focalLengthIn35mmFilm}};
    // Texts the request leaves empty are left out rather than written empty.
    for (const auto& [dict, key, value] : {std::tuple{&tiff, "Make", &r.make}, std::tuple{&tiff, "Model", &r.model},
                                           std::tuple{&tiff, "Software", &r.software},
                                           std::tuple{&exif, "LensMake", &r.lensMake},
                                           std::tuple{&exif, "LensModel", &r.lensModel}})
        if (!value->empty()) dict->set(key, *value);
    // Computed from the picture when the request gives no maker values, the same fallback
    // makeProcessedPhotoFile uses.
    const PhotoMakerValues maker = r.makerValues.value_or(makerValuesForPicture(r.picture));
    Dict makerApple{{"33", maker.tag33}, {"48", maker.tag48}};
    // Orientation is clamped to 1…8, the EXIF range.
    return Dict{{keys::orientation, std::clamp(r.exifOrientation, 1, 8)},
                {keys::tiff, tiff},
                {keys::exif, exif},
                {keys::makerApple, makerApple}};
}

// The headroom development reads from the maker values (kept in step with it).
double headroomOf(const PhotoMakerValues& m) {
    // Two straight lines per branch, meeting at tag48 = 0.01 (1.6 and 2.3 there). For example,
    // tag33 0.8 with tag48 0 gives 1.8; with tag48 0.5 it gives about 1.55.
    if (m.tag33 < 1) return m.tag48 <= 0.01 ? -20 * m.tag48 + 1.8 : -0.101 * m.tag48 + 1.601;
    return m.tag48 <= 0.01 ? -70 * m.tag48 + 3 : -0.303 * m.tag48 + 2.303;
}

// The gain map: how much brighter than the SDR picture each area may be shown, from the
// picture's highlights, averaged over blocks of kGainMapReduction² pixels.
imageio::AuxiliaryData gainMapOf(const Bitmap& picture, double headroom) {
    // At least 1 × 1, so even a tiny picture gets a map.
    const int w = std::max(1, picture.width() / kGainMapReduction), h = std::max(1, picture.height() / kGainMapReduction);
    std::array<std::uint8_t, 256> curve{};
    for (int i = 0; i < 256; ++i) {
        const float l = i / 255.0f;
        // Luma up to 0.55 maps to 0, then rises as a square root to 255 at white. For example, i =
        // 200 gives 0.784, which is 0.521 of the way, and its square root 0.722 gives 184.
        const float over = std::clamp((l - 0.55f) / 0.45f, 0.0f, 1.0f);
        curve[std::size_t(i)] = std::uint8_t(std::lround(255.0f * std::sqrt(over)));
    }
    imageio::AuxiliaryData aux;
    aux.type = imageio::AuxiliaryType::HDRGainMap;
    aux.data.resize(std::size_t(w) * std::size_t(h));
    // Every other row and column of a block is enough for a map this coarse.
    for (int gy = 0; gy < h; ++gy) {
        // Integer bounds tile the picture exactly; the max keeps each block at least one pixel
        // wide and tall.
        const int y0 = gy * picture.height() / h, y1 = std::max(y0 + 1, (gy + 1) * picture.height() / h);
        for (int gx = 0; gx < w; ++gx) {
            const int x0 = gx * picture.width() / w, x1 = std::max(x0 + 1, (gx + 1) * picture.width() / w);
            unsigned sum = 0, n = 0;
            for (int y = y0; y < y1; y += 2) {
                const std::uint8_t* row = picture.row(y);
                for (int x = x0; x < x1; x += 2, ++n)
                    sum += curve[std::size_t(std::lround(luma(row + std::size_t(x) * 4) * 255.0f))];
            }
            // Each block has at least one sample; the zero check only guards the division.
            aux.data[std::size_t(gy) * std::size_t(w) + std::size_t(gx)] = std::uint8_t(n ? sum / n : 0);
        }
    }
    aux.description = Dict{{"Width", w}, {"Height", h}, {"BytesPerRow", w}, {"BitsPerComponent", 8}};
    aux.metadata = Dict{{"HDRGainMapVersion", kGainMapVersion}, {"HDRGainMapHeadroom", headroom}};
    return aux;
}

// Depth goes into the file as 8-bit disparity spread over its own range (as the phone stores
// it); holes become 0.
std::optional<imageio::AuxiliaryData> disparityOf(const imageio::DepthData& depth) {
    // Invalid depth gives no data; makeProcessedPhotoFile turns that into a bad-request error.
    if (!depth.valid()) return std::nullopt;
    const imageio::DepthData disparity = depth.converted(imageio::DepthDataType::Disparity);
    float lo = INFINITY, hi = -INFINITY;
    for (int y = 0; y < disparity.height(); ++y)
        for (int x = 0; x < disparity.width(); ++x)
            if (const float v = disparity.at(x, y); std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    // With no finite value the range becomes 0…1; a constant map gets a tiny range, so the scale
    // below never divides by zero.
    if (!(lo <= hi)) lo = 0, hi = 1;
    if (hi == lo) hi = lo + 1e-3f;
    imageio::AuxiliaryData aux;
    aux.type = imageio::AuxiliaryType::Disparity;
    const int w = disparity.width(), h = disparity.height();
    aux.data.resize(std::size_t(w) * std::size_t(h));
    // For example, lo 0.2 and hi 1.0 give a scale of 318.75, so v = 0.6 gives 127.5, which rounds
    // away from zero to 128.
    const float scale = 255.0f / (hi - lo);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = disparity.at(x, y);
            aux.data[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                std::isfinite(v) ? std::uint8_t(std::lround(std::clamp((v - lo) * scale, 0.0f, 255.0f))) : 0;
        }
    aux.description = Dict{{"Width", w}, {"Height", h}, {"BytesPerRow", w}, {"BitsPerComponent", 8}};
    aux.metadata = Dict{{"DMin", double(lo)}, {"DMax", double(hi)}};
    return aux;
}

// 8-bit sRGB-coded samples as 16-bit linear ones: what the sensor's linear RAW would hold.
Bitmap linearSamples(const Bitmap& picture) {
    std::array<std::uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        // Inverse of the sRGB transfer curve. For example, i = 128 gives about 0.216 linear,
        // stored as about 14146.
        const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        table[std::size_t(i)] = std::uint16_t(std::lround(linear * 65535.0));
    }
    Bitmap out = Bitmap::allocateUninitialized(picture.width(), picture.height(), PixelFormat::RGBA16,
                                               graphics::ColorSpace::linearSRGB(), graphics::AlphaMode::Opaque);
    // A failed allocation is returned invalid; makeRawPhotoFile reports it as a write failure.
    if (!out.valid()) return out;
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint16_t* o = out.rowAs<std::uint16_t>(y);
        for (int x = 0; x < picture.width() * 4; x += 4) {
            o[x] = table[in[x]];
            o[x + 1] = table[in[x + 1]];
            o[x + 2] = table[in[x + 2]];
            // Alpha is written opaque whatever the input held.
            o[x + 3] = 65535;
        }
    }
    return out;
}

}  // namespace

PhotoMakerValues makerValuesForPicture(const Bitmap& picture) {
    if (!usablePicture(picture)) return {};
    // About 64 000 samples on a grid, whatever the size.
    const std::int64_t pixels = std::int64_t(picture.width()) * picture.height();
    // For example, 4032 × 3024 is about 12.2 million pixels; the square root of that over 65536
    // gives a step of 13, about 310 × 233 samples, and the grid starts half a step in.
    const int step = std::max(1, int(std::sqrt(double(pixels) / 65536.0)));
    double sum = 0;
    std::int64_t n = 0, bright = 0;
    for (int y = step / 2; y < picture.height(); y += step) {
        const std::uint8_t* row = picture.row(y);
        for (int x = step / 2; x < picture.width(); x += step, ++n) {
            const float l = luma(row + std::size_t(x) * 4);
            sum += l;
            bright += l > 0.9f;
        }
    }
    if (n == 0) return {};
    const double mean = sum / double(n), highlights = double(bright) / double(n);
    PhotoMakerValues v;
    v.tag33 = std::clamp(0.5 + mean, 0.3, 1.6);
    // Clipped highlights call for the large headroom (tag 48 at or below 0.01).
    v.tag48 = highlights >= 0.01 ? 0.01 * (1.0 - std::min(1.0, highlights * 5.0)) : 0.02 + 0.5 * (1.0 - mean);
    return v;
}

Result<Bytes> makeProcessedPhotoFile(const PhotoFileRequest& request) {
    if (!usablePicture(request.picture)) return failure(kBadRequest, "the picture must be an 8-bit RGBA bitmap");
    const Bitmap& picture = request.picture;
    Dict properties = photoProperties(request, picture.width(), picture.height());
    // Quality is clamped to 0…1 before it reaches the encoder.
    properties.set(keys::lossyCompressionQuality, std::clamp(request.quality, 0.0, 1.0));
    properties.set(keys::fastestEncoding, request.fastEncode);
    const PhotoMakerValues maker = request.makerValues.value_or(makerValuesForPicture(picture));

    auto destination = imageio::ImageDestination::toData(imageio::types::heic);
    if (!destination) return destination.error();
    if (auto s = destination->addImage(picture, properties); !s) return s.error();
    // The gain map is added after the main image, with headroom from the same maker values written
    // into the properties.
    if (auto s = destination->addAuxiliaryData(gainMapOf(picture, headroomOf(maker))); !s) return s.error();
    if (request.depth) {
        auto disparity = disparityOf(*request.depth);
        // Depth that is present but invalid fails the whole file rather than being left out.
        if (!disparity) return failure(kBadRequest, "the depth map is empty");
        if (auto s = destination->addAuxiliaryData(std::move(*disparity)); !s) return s.error();
    }
    if (auto s = destination->finalize(); !s) return s.error();
    return destination->takeData();
}

Result<Bytes> makeRawPhotoFile(const PhotoFileRequest& request) {
    if (!usablePicture(request.picture)) return failure(kBadRequest, "the picture must be an 8-bit RGBA bitmap");
    // The RAW file holds only the linear samples: it has no gain map and no depth.
    const Bitmap linear = linearSamples(request.picture);
    if (!linear.valid()) return failure(kWriteFailed, "no memory for the RAW samples");
    Dict properties = photoProperties(request, linear.width(), linear.height());
    // Joined with a space even when make or model is empty.
    properties.set(keys::dng, Dict{{"UniqueCameraModel", request.make + " " + request.model}});

    auto file = imageio::ImageDestination::toData(imageio::types::dng);
    if (!file) return file.error();
    if (auto s = file->addImage(linear, properties); !s) return s.error();
    if (auto s = file->finalize(); !s) return s.error();
    return file->takeData();
}

Result<CapturePhoto> capturePhotoFromFile(const PhotoFileRequest& request, Bytes file, bool raw) {
    auto source = imageio::ImageSource::fromData(file);
    if (!source) return source.error();
    // Metadata is read back from the written file's first image, so it shows what the encoder
    // stored.
    auto properties = source->properties(0);
    if (!properties) return properties.error();
    CapturePhoto photo;
    photo.metadata = *properties;
    photo.isRawPhoto = raw;
    photo.requestUniqueID = request.requestUniqueID;
    // The capture hands over its own float depth and mattes, not the file's 8-bit copies.
    if (request.depth && request.depth->valid()) photo.depthData = request.depth;
    photo.portraitEffectsMatte = request.portraitEffectsMatte;
    photo.hairSegmentationMatte = request.hairSegmentationMatte;
    photo.fileData = std::move(file);
    return photo;
}

Result<CapturePhoto> makeCapturePhoto(const PhotoFileRequest& request, bool raw) {
    // Errors from either writer pass through unchanged.
    auto file = raw ? makeRawPhotoFile(request) : makeProcessedPhotoFile(request);
    if (!file) return file.error();
    return capturePhotoFromFile(request, std::move(*file), raw);
}

}  // namespace platform::capture
