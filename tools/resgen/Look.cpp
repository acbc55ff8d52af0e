/*
 * Maps sRGB to sRGB as film looks. `Look::render` applies exposure, white balance, saturation and
 * per-hue tweaks in Oklab, then softens each channel into range and passes it through a logistic
 * film curve stretched between print black and white. Mono looks mix to one grey first.
 * `SkinTones` gives a membership weight and a reshaped colour for the skin overlay. Each
 * `fromParams` reads every key, then reports the file's problem or a range check through `error`.
 */
#include "tools/resgen/Look.h"

namespace orvo::resgen {

namespace {

double logit(double v) {
    // The clamp keeps the log finite. `filmCurve` already returns early at 0 and 1.
    v = std::clamp(v, 1e-6, 1.0 - 1e-6);
    return std::log(v / (1.0 - v));
}
double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// The sRGB encoding continued beyond 0…1 (linear below 0, the power curve above 1).
double encodeExtended(double v) { return v < 0.0 ? v * 12.92 : linearToSrgb(v); }

// All reals into 0…1: unchanged in the middle, rolled off smoothly (value and slope) within
// kEdge of either end.
double softRange(double v) {
    // Value and slope match at the joins. For example, 1.0 → 0.94 + 0.06 × tanh(1) ≈ 0.986, and 0
    // → about 0.014.
    constexpr double kEdge = 0.06;
    if (v > 1.0 - kEdge) return 1.0 - kEdge + kEdge * std::tanh((v - (1.0 - kEdge)) / kEdge);
    if (v < kEdge) return kEdge - kEdge * std::tanh((kEdge - v) / kEdge);
    return v;
}
double degrees(double rad) { return rad * 180.0 / kPi; }
double radians(double deg) { return deg * kPi / 180.0; }

Vec3 curveAndPrint(const Vec3& display, const Vec3& contrast, double pivot, const Vec3& balance, const Vec3& black,
                   const Vec3& white) {
    Vec3 out;
    // Each channel gets its own curve, then is stretched from 0…1 to its black…white range.
    for (int c = 0; c < 3; ++c)
        out[c] = black[c] + (white[c] - black[c]) * filmCurve(display[c], contrast[c], pivot, balance[c]);
    return out;
}

}  // namespace

// Works in logit space, so the pivot maps to itself when balance is 0, and balance shifts in logit
// units. With pivot 0.5, contrast 2 and v = 0.75: logit 1.099 × 2 = 2.197, and the sigmoid gives
// 0.9.
double filmCurve(double v, double contrast, double pivot, double balance) {
    if (v <= 0.0) return 0.0;
    if (v >= 1.0) return 1.0;
    const double p = logit(pivot);
    return sigmoid(contrast * (logit(v) - p) + p + balance);
}

std::optional<Look> Look::fromParams(const ParamFile& p, std::string& error) {
    Look l;
    const std::string kind = p.word("kind", "colour");
    if (kind != "colour" && kind != "mono") {
        error = "\"kind\" must be colour or mono, not \"" + kind + "\"";
        return std::nullopt;
    }
    l.mono = kind == "mono";
    l.exposure = p.number("exposure", 0);
    // Keys left out keep the Look's own member defaults.
    l.whiteBalance = p.triple("white_balance", l.whiteBalance);
    l.crosstalk = p.number("crosstalk", 0);
    l.saturation = p.number("saturation", 1);
    l.highlightSaturation = p.number("highlight_saturation", 1);
    l.shadowSaturation = p.number("shadow_saturation", 1);
    for (const auto& r : p.rows("hue", 5)) l.hues.push_back({r[0], r[1], r[2], r[3], r[4]});
    l.mix = p.triple("mix", l.mix);
    l.contrast = p.triple("contrast", l.contrast);
    l.pivot = p.number("pivot", l.pivot);
    l.balance = p.triple("balance", l.balance);
    l.black = p.triple("black", l.black);
    l.white = p.triple("white", l.white);
    // Read errors are checked only after every key has been read, and they win over the range
    // checks.
    if (auto why = p.problem()) {
        error = *why;
        return std::nullopt;
    }
    for (int c = 0; c < 3; ++c) {
        // The negated tests also reject NaN values.
        if (!(l.black[c] >= 0 && l.white[c] <= 1 && l.black[c] < l.white[c]) || !(l.contrast[c] > 0)) {
            error = "\"black\" and \"white\" must satisfy 0 ≤ black < white ≤ 1 and \"contrast\" be positive";
            return std::nullopt;
        }
    }
    // The mix sum is checked only for mono, the only path that divides by it.
    if (!(l.pivot > 0 && l.pivot < 1) || (l.mono && !(l.mix[0] + l.mix[1] + l.mix[2] > 0))) {
        error = "\"pivot\" must lie inside 0…1 and \"mix\" must have a positive sum";
        return std::nullopt;
    }
    return l;
}

Vec3 Look::render(const Vec3& srgb) const {
    Vec3 lin = srgbToLinear(srgb);
    // Exposure is in stops: +1 doubles linear light.
    const double gain = std::exp2(exposure);
    for (int c = 0; c < 3; ++c) lin[c] *= whiteBalance[c] * gain;

    if (mono) {
        const double y = (mix[0] * lin[0] + mix[1] * lin[1] + mix[2] * lin[2]) / (mix[0] + mix[1] + mix[2]);
        const double v = linearToSrgb(std::clamp(y, 0.0, 1.0));
        // Mono uses the second channel's contrast, balance, black and white.
        const double t = filmCurve(v, contrast[1], pivot, balance[1]);
        const double g = black[1] + (white[1] - black[1]) * t;
        return {g, g, g};
    }

    const Vec3 lab = linearToOklab(lin);
    double L = lab[0];
    double C = std::hypot(lab[1], lab[2]);
    double h = degrees(std::atan2(lab[2], lab[1]));
    double scale = saturation * (1.0 + crosstalk);
    // Highlight saturation blends in over L 0.6…1, and shadow saturation over L 0.4 down to 0.
    scale *= 1.0 + (highlightSaturation - 1.0) * smoothstep(0.6, 1.0, L);
    scale *= 1.0 + (shadowSaturation - 1.0) * (1.0 - smoothstep(0.0, 0.4, L));
    // Hue is unstable near grey: tweaks fade in with chroma.
    const double coloured = smoothstep(0.005, 0.04, C);
    double dh = 0, dL = 0;
    for (const auto& t : hues) {
        const double w = hueWindow(h, t.centre, t.halfWidth) * coloured;
        dh += w * t.shift;
        scale *= 1.0 + w * (t.chroma - 1.0);
        // The lightness shift grows with chroma up to C = 0.12, so near-neutrals barely move.
        dL += w * t.lightness * std::min(C / 0.12, 1.0);
    }
    h += dh;
    C *= scale;
    L += dL;
    // Channels may now leave 0…1; each dye layer's curve rolls them off on its own, so an
    // overexposed saturated colour fades toward white with a slight hue turn, as on film.
    const Vec3 shaped = oklabToLinear({L, C * std::cos(radians(h)), C * std::sin(radians(h))});
    Vec3 display;
    // `encodeExtended` keeps values below 0 and above 1 unclamped, so `softRange` can roll them
    // into 0…1 before the curve.
    for (int c = 0; c < 3; ++c) display[c] = softRange(encodeExtended(shaped[c]));
    return curveAndPrint(display, contrast, pivot, balance, black, white);
}

std::optional<SkinTones> SkinTones::fromParams(const ParamFile& p, std::string& error) {
    SkinTones s;
    if (p.word("kind", "") != "skin") {
        error = "\"kind\" must be skin";
        return std::nullopt;
    }
    s.hueCentre = p.number("hue_centre", s.hueCentre);
    s.hueHalfWidth = p.number("hue_half_width", s.hueHalfWidth);
    s.chromaWindow = p.triple("chroma_window", s.chromaWindow);
    s.lightnessWindow = p.triple("lightness_window", s.lightnessWindow);
    s.opacity = p.number("opacity", s.opacity);
    s.huePull = p.number("hue_pull", s.huePull);
    s.chromaScale = p.number("chroma_scale", s.chromaScale);
    s.contrast = p.number("contrast", s.contrast);
    s.balance = p.triple("balance", s.balance);
    if (auto why = p.problem()) {
        error = *why;
        return std::nullopt;
    }
    if (!(s.opacity >= 0 && s.opacity <= 1)) {
        error = "\"opacity\" must lie in 0…1";
        return std::nullopt;
    }
    return s;
}

// The product of opacity, the hue window, a chroma band and a lightness band. Each band rises
// between its first two values and falls over 0.07 above its third.
double SkinTones::membership(const Vec3& srgb) const {
    const Vec3 lab = linearToOklab(srgbToLinear(srgb));
    const double C = std::hypot(lab[1], lab[2]);
    const double h = degrees(std::atan2(lab[2], lab[1]));
    const double hue = hueWindow(h, hueCentre, hueHalfWidth);
    const double chroma = smoothstep(chromaWindow[0], chromaWindow[1], C) *
                          (1.0 - smoothstep(chromaWindow[2], chromaWindow[2] + 0.07, C));
    const double light = smoothstep(lightnessWindow[0], lightnessWindow[1], lab[0]) *
                         (1.0 - smoothstep(lightnessWindow[2], lightnessWindow[2] + 0.07, lab[0]));
    return opacity * hue * chroma * light;
}

Vec3 SkinTones::render(const Vec3& srgb) const {
    const Vec3 lab = linearToOklab(srgbToLinear(srgb));
    const double C = std::hypot(lab[1], lab[2]);
    double h = degrees(std::atan2(lab[2], lab[1]));
    const double cmax = maxChroma(lab[0], h);
    // Chroma is taken as a fraction of the gamut edge, so hue changes keep the colour's relative
    // saturation. A zero edge gives 0.
    const double relative = cmax > 1e-9 ? std::min(C / cmax, 1.0) : 0.0;
    // Moves the hue part of the way to the centre: pull 0.5, hue 40° and centre 60° give 40 + 0.5
    // × 20 = 50°.
    h += huePull * hueDistance(hueCentre, h);
    const Vec3 mapped = fromRelativeLCh(lab[0], relative * chromaScale, h);
    // Pivot 0.46 and a full 0…1 print range. Only contrast and balance shape the curve here.
    return curveAndPrint(linearToSrgb(mapped), {contrast, contrast, contrast}, 0.46, balance, {0, 0, 0}, {1, 1, 1});
}

}  // namespace orvo::resgen
