/*
 * Declares the attribute key and type strings under the platform's own names, and the builders
 * that turn an input's description into an attribute dictionary. Filters assemble their
 * attributes() from these builders, keyed by input name.
 */
#pragma once
// The attribute dictionary our own filters describe their inputs with: the platform's key
// names, and small builders so each filter states its inputs once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace orvo {

// The one key that describes the whole filter rather than an input.
inline constexpr std::string_view kCIAttributeFilterDisplayName = "CIAttributeFilterDisplayName";
inline constexpr std::string_view kCIAttributeClass = "CIAttributeClass";
inline constexpr std::string_view kCIAttributeType = "CIAttributeType";
inline constexpr std::string_view kCIAttributeDisplayName = "CIAttributeDisplayName";
inline constexpr std::string_view kCIAttributeDescription = "CIAttributeDescription";
inline constexpr std::string_view kCIAttributeDefault = "CIAttributeDefault";
inline constexpr std::string_view kCIAttributeIdentity = "CIAttributeIdentity";
inline constexpr std::string_view kCIAttributeMin = "CIAttributeMin";
inline constexpr std::string_view kCIAttributeSliderMin = "CIAttributeSliderMin";
inline constexpr std::string_view kCIAttributeSliderMax = "CIAttributeSliderMax";

// Values for the type key, one for each builder below.
inline constexpr std::string_view kCIAttributeTypeImage = "CIAttributeTypeImage";
inline constexpr std::string_view kCIAttributeTypeScalar = "CIAttributeTypeScalar";
inline constexpr std::string_view kCIAttributeTypeOffset = "CIAttributeTypeOffset";

namespace attributes {

platform::foundation::Dict imageInput(std::string_view displayName);

// Describes one numeric input. Fields initialise in declaration order, so {"Name", 0, -1, -1, 1}
// sets default 0, minimum -1 and a slider range of -1 to 1; there is no maximum field.
struct Scalar {
    std::string_view displayName;
    double defaultValue = 0;
    std::optional<double> minimum, sliderMin, sliderMax;
};
platform::foundation::Dict scalarInput(const Scalar& s);

platform::foundation::Dict vectorOffsetInput(std::string_view displayName, std::string_view description,
                                             const std::vector<double>& defaultValue);

}  // namespace attributes
}  // namespace orvo
