#pragma once
// One image from three: red of the first, green of the second, blue of the third, alpha 1.
#include <optional>
#include <string>
#include <string_view>

#include "filters/ImageFilter.h"
#include "platform/foundation/Value.h"
#include "platform/image/Kernel.h"

namespace orvo {

class RGBChannelCompositing final : public ImageFilter {
public:
    static constexpr std::string_view kKernelSource =
        "kernel vec4 rgbChannelCompositing(__sample red, __sample green, __sample blue)"
        "{   return vec4(red.r, green.g, blue.b, 1.0);}";

    RGBChannelCompositing();
    explicit RGBChannelCompositing(const platform::foundation::Dict& archive);

    const std::optional<platform::image::Image>& inputRedImage() const { return red_; }
    const std::optional<platform::image::Image>& inputGreenImage() const { return green_; }
    const std::optional<platform::image::Image>& inputBlueImage() const { return blue_; }
    void setInputRedImage(std::optional<platform::image::Image> image) { red_ = std::move(image); }
    void setInputGreenImage(std::optional<platform::image::Image> image) { green_ = std::move(image); }
    void setInputBlueImage(std::optional<platform::image::Image> image) { blue_ = std::move(image); }
    const std::optional<platform::image::ColorKernel>& rgbChannelCompositingKernel() const { return kernel_; }

    std::string name() const override { return "RGBChannelCompositing"; }
    void setValue(const std::string& key, const platform::image::FilterValue& value) override;
    platform::image::FilterValue value(const std::string& key) const override;
    void setDefaults() override {}  // images only: nothing has a default
    // Over the union of the three extents; none when an image or the kernel is missing.
    std::optional<platform::image::Image> outputImage() const override;
    std::unique_ptr<ImageFilter> clone() const override { return std::make_unique<RGBChannelCompositing>(*this); }
    platform::foundation::Dict attributes() const;

private:
    std::optional<platform::image::Image> red_, green_, blue_;
    std::optional<platform::image::ColorKernel> kernel_;
};

}  // namespace orvo
