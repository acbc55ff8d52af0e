#include "filters/ChromaticAberration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "filters/FilterArchive.h"
#include "filters/FilterAttributes.h"
#include "platform/foundation/Log.h"

namespace orvo {

using platform::foundation::Dict;
using platform::foundation::dlog;
using platform::image::Affine;
using platform::image::FilterValue;
using platform::image::Image;

ChromaticAberration::ChromaticAberration(const Dict& archive) { restoreFromArchive(*this, archive); }

void ChromaticAberration::setValue(const std::string& key, const FilterValue& value) {
    if (key == "inputImage") {
        inputImage_ = value.image() ? std::optional<Image>(*value.image()) : std::nullopt;
        return;
    }
    if (key == "inputAngle" || key == "inputRadius") {
        double& target = key == "inputAngle" ? inputAngle_ : inputRadius_;
        if (auto n = value.number())
            target = *n;
        else
            dlog("ChromaticAberration: ", key, " needs a number; unchanged");
        return;
    }
    dlog("Invalid key: ", key);
}

FilterValue ChromaticAberration::value(const std::string& key) const {
    if (key == "inputImage") return inputImage_ ? FilterValue(*inputImage_) : FilterValue();
    if (key == "inputAngle") return inputAngle_;
    if (key == "inputRadius") return inputRadius_;
    return {};
}

void ChromaticAberration::setDefaults() {
    inputAngle_ = 0;
    inputRadius_ = 2;
}

Affine ChromaticAberration::shift(double phase) const {
    const double theta = inputAngle_ + phase;
    return Affine::translation(inputRadius_ * std::sin(theta), inputRadius_ * std::cos(theta));
}

std::optional<Image> ChromaticAberration::outputImage() const {
    if (!inputImage_) return std::nullopt;
    if (inputRadius_ == 0) return inputImage_;
    const Image& image = *inputImage_;
    auto shifted = [&](double phase) -> std::optional<Image> {
        auto filter = platform::image::makeFilter("CIAffineTransform");
        if (!filter) return std::nullopt;
        filter->setValue("inputImage", image);
        filter->setValue("inputTransform", shift(phase));
        auto out = filter->outputImage();
        if (!out) return std::nullopt;
        return out->cropped(image.extent());
    };
    rgbChannelCompositing_.setInputRedImage(shifted(kRedPhase));
    rgbChannelCompositing_.setInputGreenImage(shifted(kGreenPhase));
    rgbChannelCompositing_.setInputBlueImage(shifted(kBluePhase));
    auto out = rgbChannelCompositing_.outputImage();
    // A shift past the picture's size leaves a rendition empty and the union short of the
    // input's extent; the output still covers it, opaque, with those channels at 0.
    if (out && out->extent() != image.extent())
        out = out->composited(Image::constantColor({0, 0, 0, 1, {}}).cropped(image.extent()));
    return out;
}

Dict ChromaticAberration::attributes() const {
    return Dict{{std::string(kCIAttributeFilterDisplayName), "Chromatic Abberation"},
                {"inputImage", attributes::imageInput("Image")},
                {"inputAngle", attributes::scalarInput({"Angle", 0, 0, 0, 6.283185307179586})},
                {"inputRadius", attributes::scalarInput({"Radius", 2, 0, 0, 25})}};
}

Dict ChromaticAberration::archived() const { return archiveInputs(*this, {"inputAngle", "inputRadius"}); }

AngleSource::AngleSource() : engine_(std::random_device{}()) {}

AngleSource::AngleSource(UnitGenerator unit) : unit_(std::move(unit)) {}

double AngleSource::next() {
    constexpr double kTurn = 2 * std::numbers::pi;
    std::lock_guard lock(mutex_);
    if (unit_) return std::clamp(unit_(), 0.0, 1.0) * kTurn;
    // The upper end is included.
    std::uniform_real_distribution<double> d(0.0, std::nextafter(kTurn, std::numeric_limits<double>::infinity()));
    return std::min(d(engine_), kTurn);
}

}  // namespace orvo
