/*
 * Gives each colour channel its own brightness and contrast by running the whole input through the
 * platform's CIColorControls filter three times, once with each channel's settings. The three
 * results go to an owned RGBChannelCompositing, which takes red from the first, green from the
 * second and blue from the third. The six settings live in values_, indexed like kKeys and
 * kInputs. They are read and written by key through setValue and value, or restored from an
 * archive.
 */
#include "filters/RGBChannelBrightnessAndContrast.h"

#include "filters/FilterArchive.h"
#include "filters/FilterAttributes.h"
#include "platform/foundation/Log.h"

namespace orvo {

using platform::foundation::Dict;
using platform::foundation::dlog;
using platform::image::FilterValue;
using platform::image::Image;

namespace {

// Indexed like the inputs; brightness and contrast alternate, red first.
const attributes::Scalar kInputs[] = {
    // The brightness minimum matches its slider's lower end.
    {"Red Brightness", 0, -1, -1, 1},     {"Red Contrast", 1, 0.25, 0.25, 4}, {"Green Brightness", 0, -1, -1, 1},
    {"Green Contrast", 1, 0.25, 0.25, 4}, {"Blue Brightness", 0, -1, -1, 1},  {"Blue Contrast", 1, 0.25, 0.25, 4},
};
// Key order must match kInputs and the Input enum, since one index serves all three.
constexpr const char* kKeys[] = {"inputRedBrightness", "inputRedContrast",    "inputGreenBrightness",
                                 "inputGreenContrast", "inputBlueBrightness", "inputBlueContrast"};

// Linear search over the six keys; any other key, including inputImage, gives -1.
int inputIndex(const std::string& key) {
    for (int i = 0; i < 6; ++i)
        if (key == kKeys[i]) return i;
    return -1;
}

// A fresh platform filter is made on each call, so calls share no state; the result is none if the
// platform lacks CIColorControls.
std::optional<Image> controlled(const Image& image, double brightness, double contrast) {
    auto filter = platform::image::makeFilter("CIColorControls");
    if (!filter) return std::nullopt;
    filter->setValue("inputImage", image);
    filter->setValue("inputBrightness", brightness);
    filter->setValue("inputContrast", contrast);
    return filter->outputImage();
}

}  // namespace

RGBChannelBrightnessAndContrast::RGBChannelBrightnessAndContrast() { setDefaults(); }

RGBChannelBrightnessAndContrast::RGBChannelBrightnessAndContrast(const Dict& archive)
    : RGBChannelBrightnessAndContrast() {
    restoreFromArchive(*this, archive);
}

void RGBChannelBrightnessAndContrast::setValue(const std::string& key, const FilterValue& value) {
    if (key == "inputImage") {
        inputImage_ = value.image() ? std::optional<Image>(*value.image()) : std::nullopt;
        return;
    }
    if (const int i = inputIndex(key); i >= 0) {
        // A value that is not a number keeps the old setting instead of resetting it.
        if (auto n = value.number())
            values_[static_cast<std::size_t>(i)] = *n;
        else
            dlog("RGBChannelBrightnessAndContrast: ", key, " needs a number; unchanged");
        return;
    }
    dlog("Invalid key: ", key);
}

FilterValue RGBChannelBrightnessAndContrast::value(const std::string& key) const {
    if (key == "inputImage") return inputImage_ ? FilterValue(*inputImage_) : FilterValue();
    if (const int i = inputIndex(key); i >= 0) return values_[static_cast<std::size_t>(i)];
    return {};
}

void RGBChannelBrightnessAndContrast::setDefaults() {
    for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = kInputs[i].defaultValue;
}

std::optional<Image> RGBChannelBrightnessAndContrast::outputImage() const {
    if (!inputImage_) return std::nullopt;
    // If one channel's rendition is none, the compositing filter lacks that channel and its output
    // is none too.
    rgbChannelCompositing_.setInputRedImage(controlled(*inputImage_, values_[kRedBrightness], values_[kRedContrast]));
    rgbChannelCompositing_.setInputGreenImage(
        controlled(*inputImage_, values_[kGreenBrightness], values_[kGreenContrast]));
    rgbChannelCompositing_.setInputBlueImage(
        controlled(*inputImage_, values_[kBlueBrightness], values_[kBlueContrast]));
    return rgbChannelCompositing_.outputImage();
}

Dict RGBChannelBrightnessAndContrast::attributes() const {
    Dict d{{std::string(kCIAttributeFilterDisplayName), "RGB Brightness And Contrast"},
           {"inputImage", attributes::imageInput("Image")}};
    // The display names, defaults and ranges come from kInputs at the matching index.
    for (int i = 0; i < 6; ++i) d.set(kKeys[i], attributes::scalarInput(kInputs[i]));
    return d;
}

Dict RGBChannelBrightnessAndContrast::archived() const {
    // The image is left out; only the six numbers are archived, and all six are always present
    // because value returns a number for each key.
    return archiveInputs(*this, {"inputRedBrightness", "inputRedContrast", "inputGreenBrightness", "inputGreenContrast",
                                 "inputBlueBrightness", "inputBlueContrast"});
}

}  // namespace orvo
