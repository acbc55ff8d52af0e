// ICC profiles for the named colour spaces we tag files with (lcms2).
#include <lcms2.h>

#include <mutex>

#include "Internal.h"

namespace platform::imageio {
namespace {

// Stamps the description into an en-US description tag, asks lcms2 for the serialised size with a
// null buffer, then writes into a buffer of that size. It closes any non-null profile it is given,
// so callers hand the profile over. An empty result means there was no profile or saving failed.
Bytes save(cmsHPROFILE p, const char* description) {
    Bytes out;
    if (!p) return out;
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(p, out.data(), &size)) out.clear();
    }
    cmsCloseProfile(p);
    return out;
}

cmsToneCurve* srgbCurve() {
    // lcms2 parametric type 4 is the IEC 61966-2-1 piecewise curve: (aX + b)^2.4 when X is at or
    // above 0.04045, and X / 12.92 below.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

Bytes rgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve, const char* description) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    white.x = 0.3127;
    white.y = 0.3290;
    white.Y = 1.0;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes out = save(cmsCreateRGBProfile(&white, &primaries, curves), description);
    // The curve is freed once the profile is built, so each call needs a curve of its own, as
    // iccFor passes.
    cmsFreeToneCurve(curve);
    return out;
}

const cmsCIExyYTRIPLE kSRGB = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
const cmsCIExyYTRIPLE kP3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};

}  // namespace

Bytes iccFor(const graphics::ColorSpace& space) {
    using N = graphics::ColorSpace::Name;
    static std::once_flag once;
    static Bytes p3, linear, gray;
    switch (space.name()) {
        case N::ICC:
            return space.iccProfile() ? *space.iccProfile() : Bytes{};
        case N::DisplayP3:
        case N::LinearSRGB:
        case N::ExtendedLinearSRGB:
        case N::Gray:
        case N::ExtendedGray:
            // All three profiles are built together the first time any of these spaces is asked
            // for. Every later call returns the cached bytes.
            std::call_once(once, [] {
                p3 = rgbProfile(kP3, srgbCurve(), "Display P3");
                linear = rgbProfile(kSRGB, cmsBuildGamma(nullptr, 1.0), "Linear sRGB");
                cmsCIExyY white{0.3127, 0.3290, 1.0};
                cmsToneCurve* curve = srgbCurve();
                gray = save(cmsCreateGrayProfile(&white, curve), "Gray");
                cmsFreeToneCurve(curve);
            });
            // Spaces for which isGray() holds get the gray profile. LinearSRGB and
            // ExtendedLinearSRGB share the linear one.
            if (space.name() == N::DisplayP3) return p3;
            if (space.isGray()) return gray;
            return linear;
        default:
            return {};
    }
}

std::string profileDescription(const Bytes& icc) {
    if (icc.empty()) return {};
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!p) return {};
    // Descriptions longer than 255 characters are cut short. A failed lookup leaves the zeroed
    // buffer, which reads back as an empty string.
    char text[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(p);
    return text;
}

}  // namespace platform::imageio
