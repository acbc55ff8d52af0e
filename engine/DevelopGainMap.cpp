// The photo's HDR gain map and its headroom, or a gain map made from the picture itself.
#include "engine/Develop.h"
#include "platform/foundation/Log.h"
#include "platform/image/Filter.h"
#include "platform/imageio/ImageSource.h"

namespace orvo {

using platform::foundation::dlog;
using platform::foundation::Value;
namespace graphics = platform::graphics;
namespace imageio = platform::imageio;

// Picks one of four lines by whether a is below 1 and whether b is at most 0.01. For example, a
// 0.5 and b 0.005 give −20 × 0.005 + 1.8 = 1.7, and a 2 and b 0.5 give −0.303 × 0.5 + 2.303 =
// 2.1515.
float headroomFromMakerTags(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return 0;
    double h = 0;
    if (*a < 1)
        h = *b <= 0.01 ? -20 * *b + 1.8 : -0.101 * *b + 1.601;
    else
        h = *b <= 0.01 ? -70 * *b + 3 : -0.303 * *b + 2.303;
    return static_cast<float>(h);
}

namespace {

// Reads tags "33" and "48" from the maker dictionary; a photo without that dictionary logs and
// gets headroom 0.
float headroomOf(const Dict& properties) {
    const auto maker = properties.get(imageio::keys::makerApple).dict();
    if (!maker) {
        dlog("No '{MakerApple}' data found in metadata.");
        return 0;
    }
    const float headroom = headroomFromMakerTags(maker->get("33").number(), maker->get("48").number());
    dlog("HEADROOM ", headroom);
    return headroom;
}

// Logs every gain-map metadata entry; only HDRGainMapVersion is compared, against the two version
// values.
void logGainMapTags(const Dict& metadata) {
    for (const auto& [name, value] : metadata.entries()) {
        dlog("extractHDRGainMap, tag name: ", name, ", value: ", value.toJson());
        if (name != "HDRGainMapVersion") continue;
        if (value.integer() == 131072) dlog("HDR Version 2");
        if (value.integer() == 65536) dlog("HDR Version 1");
    }
}

}  // namespace

std::optional<Image> gainMapImage(const imageio::AuxiliaryData& aux, int orientation) {
    graphics::Bitmap bitmap = aux.bitmap();  // empty when the description does not fit the data
    if (!bitmap.valid()) {
        dlog("extractHDRGainMap: the gain map's description does not fit its data");
        return std::nullopt;
    }
    // Labelled sRGB before wrapping, then turned by the photo's orientation so it lines up with
    // the developed picture.
    bitmap.setColorSpace(graphics::ColorSpace::sRGB());
    return Image::fromBitmap(bitmap).oriented(orientation);
}

GainMap extractGainMap(const Bytes& data) {
    auto source = imageio::ImageSource::fromData(data);
    // Any missing piece gives an empty GainMap: no image and headroom 0.
    if (!source) return {};
    auto aux = source->auxiliaryData(0, imageio::AuxiliaryType::HDRGainMap);
    if (!aux || !*aux) return {};
    auto properties = source->properties(0);
    const Dict props = properties ? *properties : Dict{};
    GainMap out;
    out.headroom = headroomOf(props);
    logGainMapTags((*aux)->metadata);
    // A photo without an orientation property counts as 1.
    const int orientation = static_cast<int>(props.get(imageio::keys::orientation).integer().value_or(1));
    out.image = gainMapImage(**aux, orientation);
    // An unusable gain-map bitmap also discards the headroom already read.
    if (!out.image) return {};
    return out;
}

Image syntheticGainMap(const Image& image) {
    Image out = image;
    // A filter that cannot be made or yields nothing is skipped, so at worst the picture comes
    // back as it was.
    if (auto f = platform::image::makeFilter("CIMinimumComponent")) {
        f->setValue("inputImage", out);
        if (auto o = f->outputImage()) out = *o;
    }
    if (auto f = platform::image::makeFilter("CIGammaAdjust")) {
        f->setValue("inputImage", out);
        f->setValue("inputPower", 5.0);
        if (auto o = f->outputImage()) out = *o;
    }
    return out;
}

}  // namespace orvo
