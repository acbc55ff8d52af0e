// The photo's HDR gain map and its headroom, or a gain map made from the picture itself.
#include <cstring>

#include "engine/Develop.h"
#include "platform/foundation/Log.h"
#include "platform/image/Filter.h"
#include "platform/imageio/ImageSource.h"

namespace orvo {

using platform::foundation::dlog;
using platform::foundation::Value;
namespace graphics = platform::graphics;
namespace imageio = platform::imageio;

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

float headroomOf(const Dict& properties) {
    const auto maker = properties.get(imageio::keys::makerApple).dict();
    if (!maker) {
        dlog("No '{MakerApple}' data found in metadata.");
        return 0;
    }
    const float headroom = headroomFromMakerTags(maker->get("33").number(), maker->get("48").number());
    dlog("HEADROOM", headroom);
    return headroom;
}

void logGainMapTags(const Dict& metadata) {
    for (const auto& [name, value] : metadata.entries()) {
        dlog("extractHDRGainMap, tag name: ", name, ", value: ", value.toJson());
        if (name != "HDRGainMapVersion") continue;
        if (value.integer() == 131072) dlog("HDR Version 2");
        if (value.integer() == 65536) dlog("HDR Version 1");
    }
}

// The grey bitmap the description announces, when the data holds it.
std::optional<graphics::Bitmap> gainMapBitmap(const imageio::AuxiliaryData& aux) {
    const auto w = aux.description.get("Width").integer();
    const auto h = aux.description.get("Height").integer();
    const auto bpr = aux.description.get("BytesPerRow").integer();
    if (!w || !h || !bpr || *w <= 0 || *h <= 0 || *bpr < *w || *w > (1 << 16) || *h > (1 << 16) ||
        static_cast<std::uint64_t>(*bpr) * static_cast<std::uint64_t>(*h) > aux.data.size())
        return std::nullopt;
    auto bitmap = graphics::Bitmap::allocateUninitialized(int(*w), int(*h), graphics::PixelFormat::Gray8,
                                                          graphics::ColorSpace::sRGB(), graphics::AlphaMode::Opaque);
    if (!bitmap.valid()) return std::nullopt;
    for (int y = 0; y < int(*h); ++y)
        std::memcpy(bitmap.row(y), aux.data.data() + std::size_t(*bpr) * std::size_t(y), std::size_t(*w));
    return bitmap;
}

}  // namespace

GainMap extractGainMap(const Bytes& data) {
    auto source = imageio::ImageSource::fromData(data);
    if (!source) return {};
    auto aux = source->auxiliaryData(0, imageio::AuxiliaryType::HDRGainMap);
    if (!aux || !*aux) return {};
    auto properties = source->properties(0);
    const Dict props = properties ? *properties : Dict{};
    GainMap out;
    out.headroom = headroomOf(props);
    logGainMapTags((*aux)->metadata);
    auto bitmap = gainMapBitmap(**aux);
    if (!bitmap) {
        dlog("extractHDRGainMap: the gain map's description does not fit its data");
        return {};
    }
    const int orientation = static_cast<int>(props.get(imageio::keys::orientation).integer().value_or(1));
    out.image = Image::fromBitmap(*bitmap).oriented(orientation);
    return out;
}

Image syntheticGainMap(const Image& image) {
    Image out = image;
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
