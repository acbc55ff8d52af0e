// Orientation tables and the metadata of a developed photo.
#include <array>
#include <cmath>

#include "engine/Develop.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageDestination.h"

namespace orvo {

using platform::foundation::dlog;
namespace imageio = platform::imageio;

namespace {

// Indexed by the shutter orientation code 1…7.
constexpr std::array<int, 8> kFrontOrientation = {1, 3, 6, 8, 2, 4, 5, 7};
// The two tables differ only at codes 2 and 3, where 6 and 8 swap; index 0 is never read because
// photoOrientation rejects codes below 1.
constexpr std::array<int, 8> kBackOrientation = {1, 3, 8, 6, 2, 4, 5, 7};

// GPS stores magnitudes with a hemisphere letter, so latitude −33.5 becomes 33.5 with "S". A
// non-finite latitude or longitude drops GPS entirely; a non-finite altitude drops only the
// altitude.
std::optional<Dict> gpsDictionary(const PhotoLocation& location) {
    if (!std::isfinite(location.latitude) || !std::isfinite(location.longitude)) {
        dlog("buildMetadata: location without a usable latitude or longitude, saved without GPS");
        return std::nullopt;
    }
    Dict gps;
    gps.set("Latitude", std::fabs(location.latitude));
    gps.set("Longitude", std::fabs(location.longitude));
    gps.set("LatitudeRef", location.latitude < 0 ? "S" : "N");
    gps.set("LongitudeRef", location.longitude < 0 ? "W" : "E");
    if (std::isfinite(location.altitude)) {
        // Truncated to whole metres, with AltitudeRef 1 below sea level: −12.7 gives 12 and 1.
        gps.set("Altitude", static_cast<long long>(std::fabs(location.altitude)));
        gps.set("AltitudeRef", location.altitude < 0 ? 1 : 0);
    } else {
        dlog("buildMetadata: altitude is not a finite number, saved without altitude");
    }
    gps.set("GPSVersion", kGPSVersion);
    return gps;
}

}  // namespace

// For example, code 2 gives 6 on the front camera and 8 on the back.
int photoOrientation(int o, bool frontCamera) {
    if (o < 1 || o > 7) return 1;
    return (frontCamera ? kFrontOrientation : kBackOrientation)[std::size_t(o)];
}

Dict buildMetadata(const platform::capture::CapturePhoto& photo, const std::string& lensModel,
                   std::optional<float> aperture, const std::string& shootingMode, const std::string& userComment,
                   const std::optional<PhotoLocation>& location) {
    // Works on a deep copy of the photo's metadata, so the edits below stay out of the photo's own
    // dictionary.
    Dict properties = photo.metadata.deepCopy();
    Dict exif;
    if (auto own = properties.get(imageio::keys::exif).dict()) {
        exif = own->copy();
    } else {
        dlog("buildMetadata: the photo has no EXIF dictionary, starting a fresh one");
    }
    const bool portrait = shootingMode == "portrait";
    exif.set("LensModel", lensModel);
    // FNumber is replaced only for portrait shots that have an aperture; other shots keep the
    // photo's own value.
    if (portrait && aperture) exif.set("FNumber", static_cast<double>(*aperture));
    exif.set("UserComment", userComment);
    exif.set("SceneType", portrait ? 2 : 1);
    properties.set(imageio::keys::exif, exif);
    // Removed because the saved pixels are already turned upright, so a reader must not turn them
    // again.
    properties.remove(imageio::keys::orientation);
    if (location) {
        if (auto gps = gpsDictionary(*location)) properties.set(imageio::keys::gps, *gps);
    }
    return properties;
}

// Writes the file again through a source and a one-image destination of the same type, with
// properties as the metadata; any failing step gives nothing.
std::optional<Bytes> embedMetadata(const Dict& properties, const Bytes& data) {
    auto source = imageio::ImageSource::fromData(data);
    if (!source) return std::nullopt;
    auto destination = imageio::ImageDestination::toData(source->type(), 1);
    if (!destination) return std::nullopt;
    if (!destination->addImageFromSource(*source, 0, properties)) return std::nullopt;
    if (!destination->finalize()) return std::nullopt;
    return destination->data();
}

}  // namespace orvo
