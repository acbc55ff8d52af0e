#pragma once
// The gain-map halation's glow as one stage.
#include "platform/image/Image.h"

namespace platform::image {

// The numbers of the glow, as the filters of the chain take them.
struct GainMapGlowSettings {
    double imageScale = 1;  // the picture's reduction (CILanczosScaleTransform scale, at most 1)
    double headroom = 0;    // CIExposureAdjust EV up before the product with the grey, down after
    double firstBlur = 0;   // CIBoxBlur radius
    double spread = 0;      // CIMorphologyMaximum radius
    double bloomRadius = 0; // CIBloom radius (intensity 1)
    double lastBlur = 0;    // CIBoxBlur radius
    double upscale = 1;     // back to full size (CILanczosScaleTransform scale, at least 1)
    double opacity = 1;     // the glow's alpha factor: 1 and more keep it, 0 and below (or NaN) hide it
};

// The gain-map glow added over the picture: `gainSmall` (the gain map at the reduced size)
// exposed up by the headroom, times the grey 0.4 R + 0.3 G + 0.3 B + A − 1 of the picture
// reduced by imageScale, exposed back down and cubed; clamped, box-blurred, dilated, bloomed
// and box-blurred again; coloured through the middle row of `gradient`; faded where the
// grey is bright (times 1 − grey²); scaled back up and added over the picture (a linear
// dodge) with the opacity. The reduced glow is worked out once per render on one grey value
// and its alpha per pixel (the chain's four channels are equal there), and the full-size
// work is one pass; the pixels stay within 1/255 of the chain's on 8-bit output.
//
// `chain` is the same result from the filters one by one: it is returned when the sizes do
// not fit this stage, and rendered instead where the picture turns out not to be opaque or
// the gain map not grey.
Image gainMapGlowDodge(const Image& picture, const Image& gainSmall, const Image& gradient,
                       const GainMapGlowSettings& settings, const Image& chain);

}  // namespace platform::image
