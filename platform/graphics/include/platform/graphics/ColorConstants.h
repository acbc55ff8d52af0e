#pragma once
// Colour constants shared by the image engine and the RAW decoder.

namespace platform::graphics {

// Relative luminance of linear sRGB primaries (rounded so that they sum to exactly 1): the
// weights of grey in saturation, colour maps, luma curves and the decoder's luminance.
inline constexpr float kLumaRed = 0.2125f;
inline constexpr float kLumaGreen = 0.7154f;
inline constexpr float kLumaBlue = 0.0721f;

inline constexpr float luma(float r, float g, float b) { return kLumaRed * r + kLumaGreen * g + kLumaBlue * b; }

}  // namespace platform::graphics
