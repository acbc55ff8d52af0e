// Per-pixel colour adjustments: colour matrix, colour controls, exposure, gamma, threshold,
// invert, hue, minimum component, and the constant-colour generator.
#include <algorithm>
#include <array>
#include <cmath>

#include "Color.h"
#include "FilterRegistry.h"
#include "PointStage.h"

namespace platform::image::detail {

// Only alpha scaled by k (a fade); made beside the compositing, which can lay such a fade over
// in the same pass.
Image alphaScaledImage(const Image& in, float k);

namespace {

// Pixels taken apart into channel planes a chunk at a time: loops over planes vectorise where
// loops over interleaved pixels do not. f sees every lane of a chunk (the unused tail zeroed).
constexpr std::size_t kChunk = 64;
// One chunk as four separate planes of kChunk floats, colour channels in c and alpha in a, so that
// loops over each plane can run four lanes at a time.
struct Planes {
    float c[3][kChunk], a[kChunk];
};
// Walks n interleaved RGBA pixels in chunks of 64: copies each chunk out into planes, pads the
// tail, calls f once, then writes back only the m real pixels. Example: n = 100 gives a chunk of
// 64 and one of 36, the second with lanes 36…63 padded and never stored.
template <class F>
[[gnu::always_inline]] inline void inPlanes(float* px, std::size_t n, F&& f) {
    Planes p;
    for (std::size_t i0 = 0; i0 < n; i0 += kChunk) {
        const std::size_t m = std::min(kChunk, n - i0);
        float* q = px + i0 * 4;
        for (std::size_t i = 0; i < m; ++i)
            p.c[0][i] = q[i * 4], p.c[1][i] = q[i * 4 + 1], p.c[2][i] = q[i * 4 + 2], p.a[i] = q[i * 4 + 3];
        // The padded lanes have alpha 0, so unpremultiplyPlanes divides them by 1 and
        // repremultiplyPlanes turns them to 0; none of them reaches px.
        for (std::size_t i = m; i < kChunk; ++i) p.c[0][i] = p.c[1][i] = p.c[2][i] = p.a[i] = 0;
        f(p);
        for (std::size_t i = 0; i < m; ++i)
            q[i * 4] = p.c[0][i], q[i * 4 + 1] = p.c[1][i], q[i * 4 + 2] = p.c[2][i], q[i * 4 + 3] = p.a[i];
    }
}

// unpremultiplier() and repremultiplied() on four lanes (the division made safe before it is
// done, so that nothing is left to a branch).
inline void unpremultiplyPlanes(Planes& p) {
    for (std::size_t i = 0; i < kChunk; i += 4) {
        const Floats4 a = load4(p.a + i), one = splat4(1.0f);
        // Alpha 0 or 1 is replaced by 1 before dividing, so transparent lanes keep their stored
        // colour instead of becoming infinite or NaN, and opaque ones are multiplied by exactly 1.
        // For a = 0.5 the factor is 2.
        const Floats4 inv = one / ((a == 0.0f) | (a == 1.0f) ? one : a);
        for (auto& c : p.c) store4(c + i, load4(c + i) * inv);
    }
}
inline void repremultiplyPlanes(Planes& p) {
    for (std::size_t i = 0; i < kChunk; i += 4) {
        const Floats4 a = load4(p.a + i);
        for (auto& c : p.c) {
            const Floats4 v = load4(c + i);
            // Mirrors the two cases unpremultiplyPlanes did not divide: alpha 0 forces colour to
            // 0, alpha 1 leaves it as is, any other alpha multiplies back.
            store4(c + i, a == 0.0f ? splat4(0.0f) : (a == 1.0f ? v : v * a));
        }
    }
}

// Saturation about the pixel's luma, brightness, then contrast about middle grey, on
// unpremultiplied colour.
ORVO_HOT void colorControlsRun(float* px, std::size_t n, float s, float b, float c) {
    // Each channel x becomes ((grey + s·(x − grey)) + b − 0.5)·c + 0.5. With s = 1 the first step
    // returns x; then x = 0.6, b = 0.1, c = 2 gives (0.7 − 0.5)·2 + 0.5 = 0.9.
    inPlanes(px, n, [s, b, c](Planes& p) {
        unpremultiplyPlanes(p);
        for (std::size_t i = 0; i < kChunk; i += 4) {
            const Floats4 r = load4(p.c[0] + i), g = load4(p.c[1] + i), bl = load4(p.c[2] + i);
            const Floats4 grey = kLumaRed * r + kLumaGreen * g + kLumaBlue * bl;
            store4(p.c[0] + i, ((grey + s * (r - grey)) + b - 0.5f) * c + 0.5f);
            store4(p.c[1] + i, ((grey + s * (g - grey)) + b - 0.5f) * c + 0.5f);
            store4(p.c[2] + i, ((grey + s * (bl - grey)) + b - 0.5f) * c + 0.5f);
        }
        repremultiplyPlanes(p);
    });
}

// Exposure scales linear light: encoded working values go through the curve and back, all
// on unpremultiplied colour.
ORVO_HOT void exposureEncodedRun(float* px, std::size_t n, float k) {
    // Each lane is decoded with the mirrored sRGB curve, scaled by k and encoded again, so
    // negative values keep their sign through both steps.
    inPlanes(px, n, [k](Planes& p) {
        unpremultiplyPlanes(p);
        for (auto& c : p.c)
            for (std::size_t i = 0; i < kChunk; i += 4)
                store4(c + i, srgbEncodeVector(k * srgbDecodeVector(load4(c + i))));
        repremultiplyPlanes(p);
    });
}
// In a linear working space exposure is a plain multiply, and (c/a·k)·a equals c·k, so
// premultiplied colour is scaled directly and alpha is untouched.
ORVO_HOT void exposureLinearRun(float* px, std::size_t n, float k) {
    for (std::size_t i = 0; i < n; ++i) px[i * 4] *= k, px[i * 4 + 1] *= k, px[i * 4 + 2] *= k;
}

// Squares and cubes as products (as exact as powf); other powers through fastPow.
ORVO_HOT void gammaWholeRun(float* px, std::size_t n, bool cube) {
    // v·v·v already carries the sign of v, but v·v does not, so the square takes the sign bit of
    // v. Example: v = −0.5 gives −0.25 for power 2 and −0.125 for power 3.
    inPlanes(px, n, [cube](Planes& p) {
        unpremultiplyPlanes(p);
        for (auto& c : p.c)
            for (std::size_t i = 0; i < kChunk; i += 4) {
                const Floats4 v = load4(c + i), sq = v * v;
                store4(c + i, cube ? sq * v : withSignOf(sq, v));  // mirrored below 0
            }
        repremultiplyPlanes(p);
    });
}
ORVO_HOT void gammaRun(float* px, std::size_t n, float e) {
    inPlanes(px, n, [e](Planes& p) {
        unpremultiplyPlanes(p);
        for (auto& c : p.c)
            for (std::size_t i = 0; i < kChunk; i += 4) {
                const Floats4 v = load4(c + i);
                // fastPow gets |v| and the sign is put back after, so −0.25 with e = 0.5 gives
                // about −0.5.
                store4(c + i, withSignOf(fastPow(std::bit_cast<Floats4>(std::bit_cast<Bits4>(v) & 0x7fffffffu), e), v));
            }
        repremultiplyPlanes(p);
    });
}

// m: four rows of four weights, then the bias. Colour is unpremultiplied by division, as
// the matrix is defined on straight colour.
ORVO_HOT void colorMatrixRun(float* px, std::size_t n, const std::array<float, 20>& m) {
    inPlanes(px, n, [&m](Planes& p) {
        for (std::size_t i = 0; i < kChunk; i += 4) {
            const Floats4 a = load4(p.a + i), zero = splat4(0.0f);
            const Floats4 d = (a == 0.0f) | (a == 1.0f) ? splat4(1.0f) : a;
            Floats4 s[3];
            // d is alpha with 0 and 1 replaced by 1; lanes with alpha 0 take straight colour 0
            // rather than their stored value.
            for (int c = 0; c < 3; ++c) s[c] = a == 0.0f ? zero : load4(p.c[c] + i) / d;
            Floats4 o[4];
            for (int c = 0; c < 4; ++c)
                o[c] = m[c * 4] * s[0] + m[c * 4 + 1] * s[1] + m[c * 4 + 2] * s[2] + m[c * 4 + 3] * a + m[16 + c];
            // Row c of m weights straight r, g, b and alpha and adds bias m[16 + c]; the new
            // colour is premultiplied by the new alpha o[3], which is stored as computed.
            for (int c = 0; c < 3; ++c) store4(p.c[c] + i, o[c] * o[3]);
            store4(p.a + i, o[3]);
        }
    });
}
// True when the first three rows are the identity and the alpha row is (0, 0, 0, k) with finite k
// and no bias, so the matrix only multiplies alpha by k. The loop compares indices 0…14; m[15] is
// k and only tested for finiteness.
bool isAlphaScale(const std::array<float, 20>& m) {
    static constexpr std::array<float, 16> kIdentity3{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 15; ++i)
        if (m[i] != kIdentity3[i]) return false;
    return std::isfinite(m[15]) && m[16] == 0 && m[17] == 0 && m[18] == 0 && m[19] == 0;
}

struct ColorMatrixParams {
    Image image;
    Vector r, g, b, a, bias;
};
std::optional<Image> colorMatrix(const ColorMatrixParams& p) {
    std::array<float, 20> m{};
    const Vector* rows[5] = {&p.r, &p.g, &p.b, &p.a, &p.bias};
    // m is filled row after row: m[k·4 + j] is component j of the k-th vector, so the bias lands
    // in m[16…19].
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 4; ++j)
            m[static_cast<std::size_t>(k * 4 + j)] = static_cast<float>(rows[k]->at(static_cast<std::size_t>(j)));
    // A pure alpha scale becomes a fade through alphaScaledImage, which the compositing can lay
    // over in its own pass, instead of a per-pixel matrix.
    if (isAlphaScale(m)) return alphaScaledImage(p.image, m[15]);
    return pointImage(p.image, [m](const Eval&, float* px, std::size_t n) { colorMatrixRun(px, n, m); });
}

struct ColorControlsParams {
    Image image;
    double saturation, brightness, contrast;
};
std::optional<Image> colorControls(const ColorControlsParams& p) {
    const float s = float(p.saturation), b = float(p.brightness), c = float(p.contrast);
    return pointImage(p.image, [s, b, c](const Eval&, float* px, std::size_t n) { colorControlsRun(px, n, s, b, c); });
}

struct ExposureParams {
    Image image;
    double ev;
};
std::optional<Image> exposure(const ExposureParams& p) {
    // ev is clamped to ±64 before exp2, so k stays a finite float; ev = 1 gives k = 2, ev = −1
    // gives 0.5.
    const float k = static_cast<float>(std::exp2(std::clamp(p.ev, -64.0, 64.0)));
    return pointImage(p.image, [k](const Eval& ev, float* px, std::size_t n) {
        // The run is chosen per evaluation from the working space of that evaluation, not when the
        // filter is built.
        if (ev.working.linear)
            exposureLinearRun(px, n, k);
        else
            exposureEncodedRun(px, n, k);
    });
}

struct GammaParams {
    Image image;
    double power;
};
std::optional<Image> gamma(const GammaParams& p) {
    const float e = static_cast<float>(p.power);
    // Only exactly 2 and 3 use plain products; every other power, 1 included, goes through
    // fastPow.
    if (e == 2.0f || e == 3.0f)
        return pointImage(p.image, [cube = e == 3.0f](const Eval&, float* px, std::size_t n) { gammaWholeRun(px, n, cube); });
    return pointImage(p.image, [e](const Eval&, float* px, std::size_t n) { gammaRun(px, n, e); });
}

struct ThresholdParams {
    Image image;
    double threshold;
};
std::optional<Image> threshold(const ThresholdParams& p) {
    const float t = static_cast<float>(p.threshold);
    return pointImage(p.image, [t](const Eval&, float* px, std::size_t n) {
        unpremultiplied(px, n, [&](float* q) {
            // Each unpremultiplied channel becomes 1 above t and 0 otherwise; a channel equal to
            // t, or NaN, gives 0.
            for (int k = 0; k < 3; ++k) q[k] = q[k] > t ? 1.0f : 0.0f;
        });
    });
}

struct ImageOnlyParams {
    Image image;
};
std::optional<Image> invert(const ImageOnlyParams& p) {
    return pointImage(p.image, [](const Eval&, float* px, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            float* q = px + i * 4;
            // On premultiplied colour a − c equals (1 − straight colour)·a, so inversion needs no
            // unpremultiply and alpha is kept.
            q[0] = q[3] - q[0], q[1] = q[3] - q[1], q[2] = q[3] - q[2];
        }
    });
}
std::optional<Image> minimumComponent(const ImageOnlyParams& p) {
    return pointImage(p.image, [](const Eval&, float* px, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            float* q = px + i * 4;
            // The smallest channel goes to all three; for positive alpha, scaling by the same
            // alpha keeps the same channel smallest, so the result matches straight colour.
            q[0] = q[1] = q[2] = std::min({q[0], q[1], q[2]});
        }
    });
}

struct HueParams {
    Image image;
    double angle;
};
std::optional<Image> hue(const HueParams& p) {
    const double th = p.angle;
    // t is (1 − c)/3 because every entry of kkᵀ is 1/3; the off-diagonal ±s·k terms come from the
    // cross-product matrix. The angle is in radians, and 0 gives the identity.
    const double c = std::cos(th), s = std::sin(th), k = 1.0 / std::sqrt(3.0), t = (1 - c) / 3.0;
    // Rodrigues about (1,1,1)/√3: R = c·I + s·[k]× + (1−c)·kkᵀ.
    const std::array<float, 9> m{float(c + t),     float(t - s * k), float(t + s * k), float(t + s * k), float(c + t),
                                 float(t - s * k), float(t - s * k), float(t + s * k), float(c + t)};
    return pointImage(p.image, [m](const Eval&, float* px, std::size_t n) {
        // Linear in the colour, so premultiplied values rotate the same way.
        for (std::size_t i = 0; i < n; ++i) {
            float* q = px + i * 4;
            const float r = q[0], g = q[1], b = q[2];
            q[0] = m[0] * r + m[1] * g + m[2] * b;
            q[1] = m[3] * r + m[4] * g + m[5] * b;
            q[2] = m[6] * r + m[7] * g + m[8] * b;
        }
    });
}

struct ConstantColorParams {
    Color color;
};

}  // namespace

void registerColorAdjustmentFilters(FilterTable& table) {
    using M = ColorMatrixParams;
    // The default rows are the identity with zero bias, for which isAlphaScale holds with k = 1.
    define<M>(table, "CIColorMatrix",
              {image(&M::image), vector(&M::r, "inputRVector", {1, 0, 0, 0}, "Red Vector"),
               vector(&M::g, "inputGVector", {0, 1, 0, 0}, "Green Vector"),
               vector(&M::b, "inputBVector", {0, 0, 1, 0}, "Blue Vector"),
               vector(&M::a, "inputAVector", {0, 0, 0, 1}, "Alpha Vector"),
               vector(&M::bias, "inputBiasVector", {0, 0, 0, 0}, "Bias Vector")},
              colorMatrix);
    using C = ColorControlsParams;
    // The defaults saturation 1, brightness 0 and contrast 1 leave colour unchanged in
    // colorControlsRun: (x + 0 − 0.5)·1 + 0.5 = x.
    define<C>(table, "CIColorControls",
              {image(&C::image), number(&C::saturation, "inputSaturation", 1, "Saturation", {0}),
               number(&C::brightness, "inputBrightness", 0, "Brightness", {-1}),
               number(&C::contrast, "inputContrast", 1, "Contrast", {0})},
              colorControls);
    // The default EV of 0 gives k = 1.
    define<ExposureParams>(table, "CIExposureAdjust",
                           {image(&ExposureParams::image), number(&ExposureParams::ev, "inputEV", 0, "EV")}, exposure);
    // The default power 1 is neither 2 nor 3, so it takes gammaRun.
    define<GammaParams>(table, "CIGammaAdjust",
                        {image(&GammaParams::image), number(&GammaParams::power, "inputPower", 1, "Power")}, gamma);
    define<ThresholdParams>(
        table, "CIColorThreshold",
        {image(&ThresholdParams::image), number(&ThresholdParams::threshold, "inputThreshold", 0.5, "Threshold")},
        threshold);
    define<ImageOnlyParams>(table, "CIColorInvert", {image(&ImageOnlyParams::image)}, invert);
    define<ImageOnlyParams>(table, "CIMinimumComponent", {image(&ImageOnlyParams::image)}, minimumComponent);
    define<HueParams>(table, "CIHueAdjust",
                      {image(&HueParams::image), number(&HueParams::angle, "inputAngle", 0, "Angle")}, hue);
    // The generator has no image input; its function returns Image::constantColor directly rather
    // than going through pointImage.
    define<ConstantColorParams>(
        table, "CIConstantColorGenerator",
        {color(&ConstantColorParams::color, "inputColor", Color{0, 0, 0, 1, {}}, "Color")},
        [](const ConstantColorParams& p) -> std::optional<Image> { return Image::constantColor(p.color); });
}

}  // namespace platform::image::detail
