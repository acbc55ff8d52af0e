/*
 * Turns encoded photo bytes into a CapturePhoto: the bytes open as an image source, image 0's
 * properties become the metadata, DNG files are marked raw, and depth is taken from image 0's
 * auxiliary data when present.
 */
#include "platform/capture/CapturePhotoReader.h"

#include "platform/foundation/Log.h"
#include "platform/imageio/ImageSource.h"

namespace platform::capture {

using foundation::dlog;
namespace imageio = platform::imageio;

namespace {

// Tries disparity first, then depth. A lookup error or an unparsable item is logged and the next
// type tried, and an absent item is skipped quietly.
std::optional<imageio::DepthData> depthOf(const imageio::ImageSource& source) {
    for (auto type : {imageio::AuxiliaryType::Disparity, imageio::AuxiliaryType::Depth}) {
        auto aux = source.auxiliaryData(0, type);
        if (!aux) {
            dlog("readCapturePhoto: ", aux.error().message());
            continue;
        }
        if (!*aux) continue;
        auto depth = imageio::DepthData::fromAuxiliaryData(**aux);
        if (depth) return std::move(*depth);
        dlog("readCapturePhoto: ", depth.error().message());
    }
    return std::nullopt;
}

}  // namespace

foundation::Result<CapturePhoto> readCapturePhoto(foundation::Bytes data) {
    auto source = imageio::ImageSource::fromData(data);
    // Failing to open the bytes or read properties fails the whole read, while missing depth does
    // not.
    if (!source) return source.error();
    auto properties = source->properties(0);
    if (!properties) return properties.error();
    CapturePhoto photo;
    photo.metadata = *properties;
    photo.isRawPhoto = source->type() == imageio::types::dng;
    photo.depthData = depthOf(*source);
    photo.fileData = std::move(data);
    return photo;
}

}  // namespace platform::capture
