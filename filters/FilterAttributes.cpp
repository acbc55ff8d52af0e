/*
 * Builds the dictionaries that each describe one input, keyed by the platform attribute names;
 * every builder names the input's class and type and sets identity to 0.
 */
#include "filters/FilterAttributes.h"

namespace orvo::attributes {

using platform::foundation::Array;
using platform::foundation::Dict;

namespace {
std::string s(std::string_view v) { return std::string(v); }
}  // namespace

Dict imageInput(std::string_view displayName) {
    return Dict{{s(kCIAttributeClass), "CIImage"},
                {s(kCIAttributeType), s(kCIAttributeTypeImage)},
                {s(kCIAttributeDisplayName), s(displayName)},
                {s(kCIAttributeIdentity), 0}};
}

Dict scalarInput(const Scalar& in) {
    Dict d{{s(kCIAttributeClass), "NSNumber"},
           {s(kCIAttributeType), s(kCIAttributeTypeScalar)},
           {s(kCIAttributeDisplayName), s(in.displayName)},
           {s(kCIAttributeDefault), in.defaultValue},
           {s(kCIAttributeIdentity), 0}};
    // Optional bounds appear only when set, so a Scalar without slider values yields a dictionary
    // with no slider keys.
    if (in.minimum) d.set(s(kCIAttributeMin), *in.minimum);
    if (in.sliderMin) d.set(s(kCIAttributeSliderMin), *in.sliderMin);
    if (in.sliderMax) d.set(s(kCIAttributeSliderMax), *in.sliderMax);
    return d;
}

Dict vectorOffsetInput(std::string_view displayName, std::string_view description,
                       const std::vector<double>& defaultValue) {
    // The default vector is stored as an array of numbers, the same form the archive uses for
    // vectors.
    Array def;
    for (double v : defaultValue) def.append(v);
    return Dict{{s(kCIAttributeClass), "CIVector"},
                {s(kCIAttributeType), s(kCIAttributeTypeOffset)},
                {s(kCIAttributeDisplayName), s(displayName)},
                {s(kCIAttributeDescription), s(description)},
                {s(kCIAttributeDefault), def},
                {s(kCIAttributeIdentity), 0}};
}

}  // namespace orvo::attributes
