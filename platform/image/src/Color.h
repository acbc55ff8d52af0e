#pragma once
// Colour conversion between bitmap colour spaces and the working space.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/graphics/ColorSpace.h"

namespace platform::image::detail {

// The working space: sRGB primaries with a linear or the sRGB transfer curve, never clipped.
struct Working {
    bool linear = true;
};
Working workingFor(const graphics::ColorSpace& space);

// The sRGB curve, mirrored for negative values (extended range).
float srgbDecode(float v);
float srgbEncode(float v);
// Table-driven versions for hot loops (within 2e-6 of the exact curve).
float srgbDecodeFast(float v);
float srgbEncodeFast(float v);

// 8-bit level of the sRGB encoding of a linear value, rounded to nearest exactly as
// round(255·srgbEncode(clamp(v))) with the curve computed in double precision.
std::uint8_t linearToSrgb8(float v);

class LcmsLink;
// What a colour space means for conversion: a native curve on sRGB primaries, or an lcms2
// link to and from linear sRGB.
struct SpaceInfo {
    bool linear = false;  // native: transfer curve
    bool clip = true;     // values limited to 0…1
    bool gray = false;
    std::shared_ptr<const LcmsLink> lcms;  // set for Display P3 and ICC profiles
};
SpaceInfo describe(const graphics::ColorSpace& space);

// In place on n unpremultiplied RGBA pixels; alpha untouched.
void spaceToWorking(const SpaceInfo& s, const Working& w, float* rgba, std::size_t n);
void workingToSpace(const SpaceInfo& s, const Working& w, float* rgba, std::size_t n);
// Working values to and from linear light, in place on RGB of n pixels (alpha untouched).
void workingToLinear(const Working& w, float* rgba, std::size_t n);
void linearToWorking(const Working& w, float* rgba, std::size_t n);
// 256 working values for the 8-bit levels of a native space.
const float* decodeTable8(const SpaceInfo& s, const Working& w);

}  // namespace platform::image::detail
