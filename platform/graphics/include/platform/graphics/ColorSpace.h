#pragma once
// Colour spaces by name or ICC profile.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::graphics {

// A colour space by name, or an ICC profile. Conversions live in the image layer.
class ColorSpace {
public:
    enum class Name {
        SRGB,
        ExtendedSRGB,
        LinearSRGB,
        ExtendedLinearSRGB,
        DisplayP3,
        DeviceRGB,
        Gray,
        ExtendedGray,
        ICC
    };

    ColorSpace() = default;  // sRGB
    explicit ColorSpace(Name name) : name_(name) {}
    static ColorSpace sRGB() { return ColorSpace(Name::SRGB); }
    static ColorSpace extendedSRGB() { return ColorSpace(Name::ExtendedSRGB); }
    static ColorSpace linearSRGB() { return ColorSpace(Name::LinearSRGB); }
    static ColorSpace extendedLinearSRGB() { return ColorSpace(Name::ExtendedLinearSRGB); }
    static ColorSpace displayP3() { return ColorSpace(Name::DisplayP3); }
    static ColorSpace deviceRGB() { return ColorSpace(Name::DeviceRGB); }
    static ColorSpace gray() { return ColorSpace(Name::Gray); }
    static ColorSpace extendedGray() { return ColorSpace(Name::ExtendedGray); }
    // An embedded profile; empty bytes are not a profile (answers sRGB).
    static ColorSpace icc(std::vector<std::uint8_t> profile);

    Name name() const { return name_; }
    const std::vector<std::uint8_t>* iccProfile() const { return icc_.get(); }
    bool isGray() const { return name_ == Name::Gray || name_ == Name::ExtendedGray; }
    bool isLinear() const { return name_ == Name::LinearSRGB || name_ == Name::ExtendedLinearSRGB; }
    // Values outside 0…1 are meaningful (not clipped) in extended spaces.
    bool isExtended() const {
        return name_ == Name::ExtendedSRGB || name_ == Name::ExtendedLinearSRGB || name_ == Name::ExtendedGray;
    }
    std::string description() const;

    bool operator==(const ColorSpace& o) const;

private:
    Name name_ = Name::SRGB;
    std::shared_ptr<const std::vector<std::uint8_t>> icc_;
};

}  // namespace platform::graphics
