#pragma once
// Lateral colour fringing: the red, green and blue channels shifted by the same distance in
// three directions about a third of a turn apart, then recombined.
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "filters/RGBChannelCompositing.h"

namespace orvo {

class ChromaticAberration final : public ImageFilter {
public:
    // Added to the angle for each channel (green and blue: 0.666·π and 1.332·π, as tuned).
    static constexpr double kRedPhase = 6.283185307179586;
    static constexpr double kGreenPhase = 2.092300707290802;
    static constexpr double kBluePhase = 4.184601414581604;

    ChromaticAberration() = default;
    explicit ChromaticAberration(const platform::foundation::Dict& archive);

    const std::optional<platform::image::Image>& inputImage() const { return inputImage_; }
    void setInputImage(std::optional<platform::image::Image> image) { inputImage_ = std::move(image); }
    // Radians from +y towards +x: where the red channel moves.
    double inputAngle() const { return inputAngle_; }
    void setInputAngle(double v) { inputAngle_ = v; }
    // Pixels; 0 turns the filter off.
    double inputRadius() const { return inputRadius_; }
    void setInputRadius(double v) { inputRadius_ = v; }

    std::string name() const override { return "ChromaticAberration"; }
    void setValue(const std::string& key, const platform::image::FilterValue& value) override;
    platform::image::FilterValue value(const std::string& key) const override;
    // Angle 0, then radius 2; the input image stays.
    void setDefaults() override;
    // Radius 0 answers the input image itself. Rewrites the owned compositing filter's images:
    // one output at a time per instance.
    std::optional<platform::image::Image> outputImage() const override;
    std::unique_ptr<ImageFilter> clone() const override { return std::make_unique<ChromaticAberration>(*this); }
    platform::foundation::Dict attributes() const;
    platform::foundation::Dict archived() const;

    // The translation of the channel with that phase offset for the current angle and radius.
    platform::image::Affine shift(double phase) const;

private:
    // The three shifts and their recombination as one stage computed once per render; none
    // when the picture or the shifts need the general path.
    std::optional<platform::image::Image> fusedOutput() const;

    std::optional<platform::image::Image> inputImage_;
    double inputAngle_ = 0;
    double inputRadius_ = 2;
    mutable RGBChannelCompositing rgbChannelCompositing_;
};

// Where the fringe direction of each development comes from: uniform over [0, 2π], ends
// included. Tests inject a fixed generator. Safe to share between threads.
class AngleSource {
public:
    // A generator answering values in [0, 1]; they are scaled to [0, 2π].
    using UnitGenerator = std::function<double()>;

    AngleSource();  // random, seeded from the system
    explicit AngleSource(UnitGenerator unit);
    double next();

private:
    std::mutex mutex_;
    UnitGenerator unit_;
    std::mt19937_64 engine_;
};

}  // namespace orvo
