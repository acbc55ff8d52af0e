#pragma once
// The files a capture delivers: the processed photo as HEIC (EXIF, the phone maker note, an
// HDR gain map and, for portraits, depth) and the RAW photo as a linear DNG.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/capture/CapturePhoto.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"
#include "platform/imageio/DepthData.h"

namespace platform::capture {

// The two maker-note values the phone writes for the picture's HDR headroom (tags 33 and 48).
struct PhotoMakerValues {
    double tag33 = 1.0;
    double tag48 = 0.05;
};

// Values a phone would write for this picture: a brighter picture with more highlights gets a
// larger headroom. Reads the pixels (RGBA8) sparsely.
PhotoMakerValues makerValuesForPicture(const graphics::Bitmap& picture);

struct PhotoFileRequest {
    // The picture at the chosen photo size, in sensor orientation: RGBA8, sRGB (or Display P3).
    graphics::Bitmap picture;
    // How the picture is to be turned for display (EXIF 1…8).
    int exifOrientation = 1;

    // Exposure and lens.
    double iso = 100;
    double exposureTime = 1.0 / 120.0;  // seconds
    double fNumber = 1.78;
    double focalLength = 6.86;  // millimetres
    int focalLengthIn35mmFilm = 24;
    std::string lensMake = "Apple";
    std::string lensModel;  // e.g. "iPhone 15 Pro back triple camera 6.86mm f/1.78"

    // The device.
    std::string make = "Apple";
    std::string model;     // e.g. "iPhone 15 Pro"
    std::string software;  // the system version, e.g. "18.1"
    foundation::Date captureDate{};  // the epoch: now

    // Maker values; none: makerValuesForPicture(picture).
    std::optional<PhotoMakerValues> makerValues;

    // Portrait captures: the depth (or disparity) map with its calibration, and the mattes
    // (Gray8); each at its own size, sensor-oriented like the picture.
    std::optional<imageio::DepthData> depth;
    std::optional<graphics::Bitmap> portraitEffectsMatte;
    std::optional<graphics::Bitmap> hairSegmentationMatte;

    // The HEVC encoder's fastest setting (what a shot with speed prioritised gets).
    bool fastEncode = true;
    // Lossy quality 0…1 of the processed photo.
    double quality = 0.9;

    // The capture request this photo answers.
    std::int64_t requestUniqueID = 0;
};

// The processed photo as HEIC bytes: the picture, EXIF (exposure, lens, device, date,
// orientation), the maker note with tags 33 and 48, an 8-bit grey HDR gain map at a quarter of
// the size per side made from the picture's bright areas, and depth as 8-bit disparity over its
// own range when the request has it (maps under 64 pixels a side are stored enlarged). The
// mattes travel with the delivered photo only. An error when the picture is not usable or
// encoding fails.
foundation::Result<foundation::Bytes> makeProcessedPhotoFile(const PhotoFileRequest& request);

// The RAW photo as a linear DNG: 16-bit linear sRGB samples with the colour tags LibRaw needs,
// the same EXIF and the orientation.
foundation::Result<foundation::Bytes> makeRawPhotoFile(const PhotoFileRequest& request);

// The delivered photo for a request: the file (RAW or processed), its properties as an image
// source reports them, the request's depth and mattes, and its unique id.
foundation::Result<CapturePhoto> makeCapturePhoto(const PhotoFileRequest& request, bool raw);

// The same, around file bytes already made by makeProcessedPhotoFile / makeRawPhotoFile.
foundation::Result<CapturePhoto> capturePhotoFromFile(const PhotoFileRequest& request, foundation::Bytes file,
                                                      bool raw);

}  // namespace platform::capture
