/*
 * Applies a separate five-point tone curve to each colour channel. Six vectors in curves_, indexed
 * by the Curve enum and reached from string keys through kCurveKeys, hold the x and y values of
 * the three curves. outputImage runs the input through the platform tone-curve filter three times,
 * once per channel's curve, and hands the three results to the owned RGBChannelCompositing, which
 * takes red from the first, green from the second and blue from the third. setValue, value,
 * attributes and archived all work from the same six keys.
 */
#include "filters/RGBChannelToneCurve.h"

#include "filters/FilterArchive.h"
#include "filters/FilterAttributes.h"
#include "platform/foundation/Log.h"

namespace orvo {

using platform::foundation::Dict;
using platform::foundation::dlog;
using platform::image::FilterValue;
using platform::image::Image;

namespace {

// One row per curve key: the key that setValue and value accept, plus the label and description
// that attributes() publishes.
struct CurveKey {
    const char* key;
    const char* displayName;
    const char* description;
};
// Indexed like the curves: red x, green x, blue x, red y, green y, blue y.
constexpr CurveKey kCurveKeys[] = {
    {"inputRedXvalues", "Red 'x' values", "Red tone curve 'x' values"},
    {"inputGreenXvalues", "Green 'x' values", "Green tone curve 'x' values"},
    {"inputBlueXvalues", "Blue 'x' values", "Blue tone curve 'x' values"},
    {"inputRedYvalues", "Red 'y' values", "Red tone curve 'y' values"},
    {"inputGreenYvalues", "Green 'y' values", "Green tone curve 'y' values"},
    {"inputBlueYvalues", "Blue 'y' values", "Blue tone curve 'y' values"},
};
// Points per curve, matching the five values of identityValues(); curved() reads only these five,
// so a longer vector's extra values are ignored.
constexpr int kPoints = 5;

// The position in kCurveKeys equals the Curve enum value: "inputBlueYvalues" gives 5, which is
// kBlueY. Any other key, "inputImage" included, gives -1.
int curveIndex(const std::string& key) {
    for (int i = 0; i < 6; ++i)
        if (key == kCurveKeys[i].key) return i;
    return -1;
}

// The channel's curve through "CIToneCurve"; a point a short vector lacks is the identity's.
std::optional<Image> curved(const Image& image, const platform::image::Vector& xs, const platform::image::Vector& ys) {
    // If no filter has that name, this rendition is none, and the compositing step then gives no
    // image either.
    auto filter = platform::image::makeFilter("CIToneCurve");
    if (!filter) return std::nullopt;
    const auto identity = RGBChannelToneCurve::identityValues();
    filter->setValue("inputImage", image);
    // Point i pairs the i-th x with the i-th y. A missing entry takes identityValues()[i], so a
    // three-value x vector gets 0.75 for point 3 and 1 for point 4.
    for (int i = 0; i < kPoints; ++i) {
        const auto k = static_cast<std::size_t>(i);
        filter->setValue("inputPoint" + std::to_string(i),
                         platform::image::Vector{xs.at(k, identity.values[k]), ys.at(k, identity.values[k])});
    }
    return filter->outputImage();
}

}  // namespace

// Every curve starts as the identity points (0,0), (0.25,0.25), (0.5,0.5), (0.75,0.75) and (1,1).
RGBChannelToneCurve::RGBChannelToneCurve() { curves_.fill(identityValues()); }

// Delegating first means every curve already holds the identity before the archive's values are
// applied.
RGBChannelToneCurve::RGBChannelToneCurve(const Dict& archive) : RGBChannelToneCurve() {
    restoreFromArchive(*this, archive);
}

// A short vector is kept as given and only logged; curved() fills in its missing points when
// rendering. index must be a Curve value, because it indexes kCurveKeys and curves_ unchecked.
void RGBChannelToneCurve::setCurve(int index, Vector v) {
    if (v.count() < kPoints)
        dlog("RGBChannelToneCurve: ", kCurveKeys[index].key, " has ", v.count(),
             " values; the missing points follow the identity curve");
    curves_[static_cast<std::size_t>(index)] = std::move(v);
}

void RGBChannelToneCurve::setValue(const std::string& key, const FilterValue& value) {
    if (key == "inputImage") {
        // A value that holds no image clears the input rather than being refused.
        inputImage_ = value.image() ? std::optional<Image>(*value.image()) : std::nullopt;
        return;
    }
    if (const int i = curveIndex(key); i >= 0) {
        // A value that is not a vector leaves the curve as it was.
        if (const Vector* v = value.vector())
            setCurve(i, *v);
        else
            dlog("RGBChannelToneCurve: ", key, " needs a numeric vector; unchanged");
        return;
    }
    dlog("Invalid key: ", key);
}

FilterValue RGBChannelToneCurve::value(const std::string& key) const {
    // An absent image and an unknown key both read back as an empty FilterValue.
    if (key == "inputImage") return inputImage_ ? FilterValue(*inputImage_) : FilterValue();
    if (const int i = curveIndex(key); i >= 0) return curves_[static_cast<std::size_t>(i)];
    return {};
}

void RGBChannelToneCurve::setDefaults() {
    for (Vector& v : curves_) v = identityValues();
}

// With no input there are no renditions. Otherwise all three curved copies are made first and then
// set on the mutable compositing member, which each call overwrites.
std::optional<Image> RGBChannelToneCurve::outputImage() const {
    if (!inputImage_) return std::nullopt;
    auto red = curved(*inputImage_, curves_[kRedX], curves_[kRedY]);
    auto green = curved(*inputImage_, curves_[kGreenX], curves_[kGreenY]);
    auto blue = curved(*inputImage_, curves_[kBlueX], curves_[kBlueY]);
    rgbChannelCompositing_.setInputRedImage(red);
    rgbChannelCompositing_.setInputGreenImage(green);
    rgbChannelCompositing_.setInputBlueImage(blue);
    return rgbChannelCompositing_.outputImage();
}

// Each of the six curve keys is published with the identity values as its default.
Dict RGBChannelToneCurve::attributes() const {
    Dict d{{std::string(kCIAttributeFilterDisplayName), "RGB Tone Curve"},
           {"inputImage", attributes::imageInput("Image")}};
    for (const CurveKey& k : kCurveKeys)
        d.set(k.key, attributes::vectorOffsetInput(k.displayName, k.description, identityValues().values));
    return d;
}

// Only the six curve keys are archived; the input image is not among them.
Dict RGBChannelToneCurve::archived() const {
    return archiveInputs(*this, {"inputRedXvalues", "inputGreenXvalues", "inputBlueXvalues", "inputRedYvalues",
                                 "inputGreenYvalues", "inputBlueYvalues"});
}

}  // namespace orvo
