#pragma once
// A separate five-point tone curve for each colour channel: three curved renditions of the
// input recombined channel by channel.
#include <array>
#include <optional>
#include <string>

#include "filters/RGBChannelCompositing.h"

namespace orvo {

class RGBChannelToneCurve final : public ImageFilter {
public:
    RGBChannelToneCurve();
    explicit RGBChannelToneCurve(const platform::foundation::Dict& archive);

    using Vector = platform::image::Vector;
    static Vector identityValues() { return Vector{0, 0.25, 0.5, 0.75, 1}; }

    const std::optional<platform::image::Image>& inputImage() const { return inputImage_; }
    void setInputImage(std::optional<platform::image::Image> image) { inputImage_ = std::move(image); }
    const Vector& inputRedXvalues() const { return curves_[kRedX]; }
    const Vector& inputGreenXvalues() const { return curves_[kGreenX]; }
    const Vector& inputBlueXvalues() const { return curves_[kBlueX]; }
    const Vector& inputRedYvalues() const { return curves_[kRedY]; }
    const Vector& inputGreenYvalues() const { return curves_[kGreenY]; }
    const Vector& inputBlueYvalues() const { return curves_[kBlueY]; }
    void setInputRedXvalues(Vector v) { setCurve(kRedX, std::move(v)); }
    void setInputGreenXvalues(Vector v) { setCurve(kGreenX, std::move(v)); }
    void setInputBlueXvalues(Vector v) { setCurve(kBlueX, std::move(v)); }
    void setInputRedYvalues(Vector v) { setCurve(kRedY, std::move(v)); }
    void setInputGreenYvalues(Vector v) { setCurve(kGreenY, std::move(v)); }
    void setInputBlueYvalues(Vector v) { setCurve(kBlueY, std::move(v)); }

    std::string name() const override { return "RGBChannelToneCurve"; }
    void setValue(const std::string& key, const platform::image::FilterValue& value) override;
    platform::image::FilterValue value(const std::string& key) const override;
    // Every curve back to the identity; the input image stays.
    void setDefaults() override;
    // Rewrites the owned compositing filter's images: one output at a time per instance.
    std::optional<platform::image::Image> outputImage() const override;
    std::unique_ptr<ImageFilter> clone() const override { return std::make_unique<RGBChannelToneCurve>(*this); }
    platform::foundation::Dict attributes() const;
    platform::foundation::Dict archived() const;

private:
    // In the order the curves are reset: red x, green x, blue x, red y, green y, blue y.
    enum Curve { kRedX, kGreenX, kBlueX, kRedY, kGreenY, kBlueY, kCurveCount };
    void setCurve(int index, Vector v);

    std::optional<platform::image::Image> inputImage_;
    std::array<Vector, kCurveCount> curves_;
    mutable RGBChannelCompositing rgbChannelCompositing_;
};

}  // namespace orvo
