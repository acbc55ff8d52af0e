// The library's default image codec: properties and pixels through imageio.
#include <algorithm>

#include "platform/imageio/ImageSource.h"
#include "platform/photos/ImageManager.h"

namespace platform::photos {

ImageDecoder codecImageDecoder() {
    ImageDecoder d;
    // The image source reads the shared bytes in place: properties touch only the metadata.
    d.readProperties = [](const foundation::SharedBytes& data) -> foundation::Result<ImageProperties> {
        auto source = imageio::ImageSource::fromData(data);
        if (!source) return source.error();
        auto props = source->properties(0);
        if (!props) return props.error();
        ImageProperties p;
        p.width = static_cast<int>(props->get(imageio::keys::pixelWidth).integer().value_or(0));
        p.height = static_cast<int>(props->get(imageio::keys::pixelHeight).integer().value_or(0));
        p.orientation = static_cast<int>(props->get(imageio::keys::orientation).integer().value_or(1));
        if (p.orientation < 1 || p.orientation > 8) p.orientation = 1;
        return p;
    };
    d.decode = [](const foundation::SharedBytes& data, int maxPixelSize) -> foundation::Result<graphics::Bitmap> {
        auto source = imageio::ImageSource::fromData(data);
        if (!source) return source.error();
        // The codec may shrink by a power of two as long as the longer side stays ≥ maxPixelSize.
        imageio::DecodeOptions options;
        if (maxPixelSize > 0) {
            if (auto props = source->properties(0)) {
                const auto longer = std::max(props->get(imageio::keys::pixelWidth).integer().value_or(0),
                                             props->get(imageio::keys::pixelHeight).integer().value_or(0));
                while (options.scaleDenominator < 8 && longer / (options.scaleDenominator * 2) >= maxPixelSize)
                    options.scaleDenominator *= 2;
            }
        }
        return source->decode(0, options);
    };
    return d;
}

}  // namespace platform::photos
