// Feeds arbitrary bytes to ImageSource (every reader, properties, pixels, auxiliary images) and
// to the metadata rewriters behind ImageDestination. Anything but a clean error is a finding.
#include <cstddef>
#include <cstdint>

#include "platform/imageio/ImageDestination.h"

using namespace platform::imageio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto source = ImageSource::fromData(Bytes(data, data + size));
    if (!source) return 0;
    const std::size_t images = std::min<std::size_t>(source->count(), 4);
    for (std::size_t i = 0; i < images; ++i) {
        auto props = source->properties(i);
        DecodeOptions small;
        small.scaleDenominator = 8;
        small.applyOrientation = true;
        (void)source->decode(i, small);
        for (auto type : source->auxiliaryTypes(i)) (void)source->auxiliaryData(i, type);
        // Rewriting the metadata walks the container again (no pixels are encoded for JPEG,
        // PNG and HEIF sources).
        if (auto out = ImageDestination::toData(source->type()); out.ok() && props.ok()) {
            if (out->addImageFromSource(*source, i, *props).ok()) (void)out->finalize();
        }
    }
    return 0;
}

// libx265 keeps about 1 KB per encoder it opens (not ours to free).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
