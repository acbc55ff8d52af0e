#pragma once
// A film look as a colour transform of display (sRGB-encoded) values, following how film
// renders: exposure and balance in linear light, dye crosstalk, chroma shaping by lightness and
// hue, then a per-channel characteristic curve with a soft toe and shoulder and the print's
// black and white. The curve works on the logit of the display value, so 0 and 1 stay fixed
// points before the black and white are applied and every channel stays monotone.
#include <optional>
#include <string>
#include <vector>

#include "tools/resgen/Colour.h"
#include "tools/resgen/ParamFile.h"

namespace orvo::resgen {

struct HueTweak {
    double centre = 0, halfWidth = 40;  // Oklab hue, degrees
    double shift = 0;                   // degrees
    double chroma = 1;                  // chroma scale at the centre
    double lightness = 0;               // Oklab L change for a fully coloured pixel
};

struct Look {
    bool mono = false;
    double exposure = 0;         // stops
    Vec3 whiteBalance{1, 1, 1};  // linear gains
    double crosstalk = 0;        // > 0 pushes channels apart from luminance
    double saturation = 1;       // chroma scale
    double highlightSaturation = 1, shadowSaturation = 1;
    std::vector<HueTweak> hues;
    Vec3 mix{0.2126, 0.7152, 0.0722};  // monochrome channel mix (linear)
    Vec3 contrast{1, 1, 1};
    double pivot = 0.46;    // display value the contrast turns about
    Vec3 balance{0, 0, 0};  // midtone shift per channel (logit units)
    Vec3 black{0, 0, 0}, white{1, 1, 1};

    static std::optional<Look> fromParams(const ParamFile& p, std::string& error);
    // Display RGB in 0…1 to display RGB in 0…1.
    Vec3 render(const Vec3& srgb) const;
};

// The per-channel curve: slope `contrast` at `pivot`, shifted by `balance`; 0 → 0, 1 → 1.
double filmCurve(double v, double contrast, double pivot, double balance);

// The skin-tone overlay: which inputs count as skin (alpha) and how skin is rendered.
struct SkinTones {
    double hueCentre = 55, hueHalfWidth = 40;
    Vec3 chromaWindow{0.02, 0.05, 0.15};    // rises from [0] to [1], falls to 0 at [2]+0.07
    Vec3 lightnessWindow{0.25, 0.45, 0.9};  // rises from [0] to [1], falls to 0 at [2]+0.07
    double opacity = 0.8;
    double huePull = 0.3;  // share of the way toward hueCentre
    double chromaScale = 0.95;
    double contrast = 1.03;
    Vec3 balance{0.02, 0, -0.01};

    static std::optional<SkinTones> fromParams(const ParamFile& p, std::string& error);
    double membership(const Vec3& srgb) const;
    Vec3 render(const Vec3& srgb) const;
};

}  // namespace orvo::resgen
