/*
 * Declares the per-channel brightness and contrast filter: six numeric settings with typed
 * accessors, key-based access through the ImageFilter interface, and an input image. The typed
 * accessors and setValue write the same values_ array, indexed by the private Input enum.
 * outputImage works through a mutable RGBChannelCompositing member, so even a const instance
 * changes state when it renders.
 */
#pragma once
// A separate brightness and contrast for each colour channel: three renditions of the input
// recombined channel by channel.
#include <array>
#include <optional>
#include <string>

#include "filters/RGBChannelCompositing.h"

namespace orvo {

class RGBChannelBrightnessAndContrast final : public ImageFilter {
public:
    // Starts with the defaults and no image.
    RGBChannelBrightnessAndContrast();
    // Defaults are set first and each archive entry then goes through setValue, so keys the
    // archive lacks keep their defaults.
    explicit RGBChannelBrightnessAndContrast(const platform::foundation::Dict& archive);

    const std::optional<platform::image::Image>& inputImage() const { return inputImage_; }
    void setInputImage(std::optional<platform::image::Image> image) { inputImage_ = std::move(image); }
    double inputRedBrightness() const { return values_[kRedBrightness]; }
    double inputRedContrast() const { return values_[kRedContrast]; }
    double inputGreenBrightness() const { return values_[kGreenBrightness]; }
    double inputGreenContrast() const { return values_[kGreenContrast]; }
    double inputBlueBrightness() const { return values_[kBlueBrightness]; }
    double inputBlueContrast() const { return values_[kBlueContrast]; }
    void setInputRedBrightness(double v) { values_[kRedBrightness] = v; }
    void setInputRedContrast(double v) { values_[kRedContrast] = v; }
    void setInputGreenBrightness(double v) { values_[kGreenBrightness] = v; }
    void setInputGreenContrast(double v) { values_[kGreenContrast] = v; }
    void setInputBlueBrightness(double v) { values_[kBlueBrightness] = v; }
    void setInputBlueContrast(double v) { values_[kBlueContrast] = v; }

    std::string name() const override { return "RGBChannelBrightnessAndContrast"; }
    void setValue(const std::string& key, const platform::image::FilterValue& value) override;
    platform::image::FilterValue value(const std::string& key) const override;
    // Brightness 0 and contrast 1 on every channel; the input image stays.
    void setDefaults() override;
    // Rewrites the owned compositing filter's images: one output at a time per instance.
    std::optional<platform::image::Image> outputImage() const override;
    // Each copy holds its own compositing member, so setting images on one copy does not touch
    // another.
    std::unique_ptr<ImageFilter> clone() const override {
        return std::make_unique<RGBChannelBrightnessAndContrast>(*this);
    }
    platform::foundation::Dict attributes() const;
    platform::foundation::Dict archived() const;

private:
    // kInputCount sizes values_, and the order matches the key and attribute tables.
    enum Input {
        kRedBrightness,
        kRedContrast,
        kGreenBrightness,
        kGreenContrast,
        kBlueBrightness,
        kBlueContrast,
        kInputCount
    };

    std::optional<platform::image::Image> inputImage_;
    // Zero until the constructor's setDefaults runs.
    std::array<double, kInputCount> values_{};
    mutable RGBChannelCompositing rgbChannelCompositing_;
};

}  // namespace orvo
