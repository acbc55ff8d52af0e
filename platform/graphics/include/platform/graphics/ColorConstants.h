#pragma once
// Colour constants shared by the image engine and the RAW decoder.
#include <array>

namespace platform::graphics {

// Luma weights of sRGB primaries: grey in saturation, colour maps, luma curves, grey output and
// the decoder's luminance. These are the built-in filters' own grey weights (differing from
// Rec. 709's 0.2126/0.7152/0.0722 in the fourth decimal), so one set serves everything.
inline constexpr float kLumaRed = 0.2125f;
inline constexpr float kLumaGreen = 0.7154f;
inline constexpr float kLumaBlue = 0.0721f;

inline constexpr float luma(float r, float g, float b) { return kLumaRed * r + kLumaGreen * g + kLumaBlue * b; }

// Linear sRGB to CIE XYZ (D65 white), row-major.
inline constexpr std::array<double, 9> kLinearSrgbToXyz{0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                                                        0.0721750, 0.0193339, 0.1191920, 0.9503041};

}  // namespace platform::graphics
