/*
 * Builds an image whose red, green and blue come from three separate input images, with alpha
 * forced to 1. A native function is registered once per process under the kernel source's function
 * name, and each instance then makes its own colour kernel from that source. outputImage applies
 * the kernel over the union of the three extents, and it needs all three images and a kernel.
 */
#include "filters/RGBChannelCompositing.h"

#include <cstddef>
#include <mutex>

#include "filters/FilterArchive.h"
#include "filters/FilterAttributes.h"
#include "platform/foundation/Log.h"

namespace orvo {

using platform::foundation::Dict;
using platform::foundation::dlog;
using platform::image::FilterValue;
using platform::image::Image;

namespace {

// Native body of the kernel source: the samples arrive premultiplied, as the kernel language
// hands them over, and the result is opaque.
void compositeChannels(std::span<const float* const> in, float* out, std::size_t n, std::span<const double>) {
    // Each of the n pixels has four floats, and only the channel's own component is read from each
    // input; for example, pixel i's green is g[4i+1].
    const float* __restrict r = in[0];
    const float* __restrict g = in[1];
    const float* __restrict b = in[2];
    for (std::size_t i = 0; i < n; ++i) {
        out[i * 4] = r[i * 4];
        out[i * 4 + 1] = g[i * 4 + 1];
        out[i * 4 + 2] = b[i * 4 + 2];
        out[i * 4 + 3] = 1.0f;
    }
}

std::optional<platform::image::ColorKernel> compileKernel() {
    static std::once_flag registered;
    // Registration happens once per process, before the first make, even when instances are built
    // on several threads at once.
    std::call_once(registered, [] {
        platform::image::registerColorKernel(platform::image::kernelFunctionName(RGBChannelCompositing::kKernelSource),
                                             compositeChannels);
    });
    return platform::image::ColorKernel::make(RGBChannelCompositing::kKernelSource);
}

std::optional<Image> imageOrNone(const FilterValue& v) {
    return v.image() ? std::optional<Image>(*v.image()) : std::nullopt;
}

}  // namespace

// A kernel that cannot be made is kept as none, and every outputImage call then returns none.
RGBChannelCompositing::RGBChannelCompositing() : kernel_(compileKernel()) {}

RGBChannelCompositing::RGBChannelCompositing(const Dict& archive) : RGBChannelCompositing() {
    restoreFromArchive(*this, archive);
}

void RGBChannelCompositing::setValue(const std::string& key, const FilterValue& value) {
    // A value that holds no image clears that channel.
    if (key == "inputRedImage")
        red_ = imageOrNone(value);
    else if (key == "inputGreenImage")
        green_ = imageOrNone(value);
    else if (key == "inputBlueImage")
        blue_ = imageOrNone(value);
    else if (key == "inputImage")
        return;  // accepted and ignored, without a word
    else
        dlog("Invalid key: ", key);
}

FilterValue RGBChannelCompositing::value(const std::string& key) const {
    // Only the three channel keys have values; inputImage and unknown keys read as no value.
    const std::optional<Image>* image = key == "inputRedImage"     ? &red_
                                        : key == "inputGreenImage" ? &green_
                                        : key == "inputBlueImage"  ? &blue_
                                                                   : nullptr;
    if (image && *image) return **image;
    return {};
}

std::optional<Image> RGBChannelCompositing::outputImage() const {
    if (!red_ || !green_ || !blue_ || !kernel_) return std::nullopt;
    // The union is used so that a channel smaller than the others still lies inside the result.
    const auto domain = red_->extent().unionWith(green_->extent().unionWith(blue_->extent()));
    return kernel_->apply(domain, {*red_, *green_, *blue_}, {});
}

Dict RGBChannelCompositing::attributes() const {
    return Dict{{std::string(kCIAttributeFilterDisplayName), "RGB Compositing"},
                {"inputRedImage", attributes::imageInput("Red Image")},
                {"inputGreenImage", attributes::imageInput("Green Image")},
                {"inputBlueImage", attributes::imageInput("Blue Image")}};
}

}  // namespace orvo
