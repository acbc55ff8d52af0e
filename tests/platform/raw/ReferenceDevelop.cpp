// The decoder's earlier whole-picture development, kept as the reference the tiled stages are
// measured against: exposure, noise and moiré reduction, local tone mapping at full size,
// boost, gamut mapping, unsharp masks and clipping, on whole linear RGBAf pictures.
#include "ReferenceDevelop.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/graphics/ColorConstants.h"
#include "platform/image/PlaneBlur.h"
#include "platform/image/WorkerPool.h"

namespace rawtest {

namespace {

using platform::graphics::luma;
using platform::graphics::Bitmap;
using platform::raw::RawSettings;
namespace image = platform::image;
float baseCurve(float v) { return platform::raw::baseToneCurve(v); }

// fn(begin, end) over [0, height) in one contiguous share per worker of the engine's pool.
template <class F>
void parallelRows(int height, F&& fn) {
    const int shares = std::clamp(static_cast<int>(image::workerCount()), 1, std::max(1, height));
    if (shares == 1) {
        fn(0, height);
        return;
    }
    const int step = (height + shares - 1) / shares;
    image::parallelFor(static_cast<std::size_t>(shares), [&](std::size_t i) {
        const int a = static_cast<int>(i) * step, b = std::min(height, a + step);
        if (a < b) fn(a, b);
    });
}

template <class F>
void forEachIndex(std::size_t n, F&& fn) {
    const int chunks = static_cast<int>(std::min<std::size_t>(64, std::max<std::size_t>(1, n / 65536)));
    parallelRows(chunks, [&](int c0, int c1) {
        for (std::size_t i = n * c0 / chunks; i < n * c1 / chunks; ++i) fn(i);
    });
}

float* px(Bitmap& b, int x, int y) { return b.rowAs<float>(y) + 4 * x; }

// A single-channel float plane.
struct Plane {
    int w = 0, h = 0;
    std::vector<float> v;
    Plane(int w_, int h_) : w(w_), h(h_), v(static_cast<std::size_t>(w_) * h_) {}
    float& at(int x, int y) { return v[static_cast<std::size_t>(y) * w + x]; }
};

// Three box passes per axis: close to a Gaussian, cheap at any radius.
void blurPlane(Plane& p, int r) { image::boxBlurPlane(p.v.data(), p.w, p.h, r, 3); }

Plane luminance(const Bitmap& b) {
    Plane p(b.width(), b.height());
    parallelRows(b.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* s = b.rowAs<float>(y);
            for (int x = 0; x < b.width(); ++x, s += 4) p.at(x, y) = luma(s[0], s[1], s[2]);
        }
    });
    return p;
}

// Moves every pixel's luminance from `from` to `to`, keeping its chromaticity.
void applyLuminance(Bitmap& b, const Plane& from, const Plane& to) {
    parallelRows(b.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* s = b.rowAs<float>(y);
            const std::size_t row = static_cast<std::size_t>(y) * b.width();
            for (int x = 0; x < b.width(); ++x, s += 4) {
                float y0v = from.v[row + x], y1v = to.v[row + x];
                if (y0v > 1e-6f) {
                    float k = y1v / y0v;
                    s[0] *= k, s[1] *= k, s[2] *= k;
                } else {
                    float d = y1v - y0v;
                    s[0] += d, s[1] += d, s[2] += d;
                }
            }
        }
    });
}

int scaledRadius(const Bitmap& b, float atReference) {
    // Radii are given for a 4032-pixel picture and follow its size.
    float longSide = static_cast<float>(std::max(b.width(), b.height()));
    return std::max(1, static_cast<int>(std::lround(atReference * longSide / 4032.0f)));
}

void noiseReduction(Bitmap& b, const RawSettings& s) {
    const float lum = std::min(s.luminanceNoiseReductionAmount, 1.0f);
    if (lum > 0) {
        Plane y = luminance(b), smooth = y;
        blurPlane(smooth, 1);
        for (std::size_t i = 0; i < smooth.v.size(); ++i) smooth.v[i] = y.v[i] + lum * (smooth.v[i] - y.v[i]);
        applyLuminance(b, y, smooth);
    }
    const float chroma = std::max(std::min(s.colorNoiseReductionAmount, 1.0f), 0.0f);
    const float moire = std::max(std::min(s.moireReductionAmount, 1.0f), 0.0f) * 0.5f;
    for (auto [amount, radius] : {std::pair{chroma, 2}, std::pair{moire, 4}}) {
        if (amount <= 0) continue;
        Plane y = luminance(b);
        Plane c[3] = {Plane(b.width(), b.height()), Plane(b.width(), b.height()), Plane(b.width(), b.height())};
        parallelRows(b.height(), [&](int y0, int y1) {
            for (int yy = y0; yy < y1; ++yy)
                for (int x = 0; x < b.width(); ++x)
                    for (int k = 0; k < 3; ++k) c[k].at(x, yy) = px(b, x, yy)[k] - y.at(x, yy);
        });
        for (auto& plane : c) blurPlane(plane, radius);
        parallelRows(b.height(), [&](int y0, int y1) {
            for (int yy = y0; yy < y1; ++yy)
                for (int x = 0; x < b.width(); ++x) {
                    float* p = px(b, x, yy);
                    for (int k = 0; k < 3; ++k) p[k] += amount * (y.at(x, yy) + c[k].at(x, yy) - p[k]);
                }
        });
    }
}

// Local tone mapping: compress the large-scale (base) luminance range in log space around
// middle grey and keep the local detail.
void localToneMap(Bitmap& b, float amount) {
    amount = std::min(amount, 1.0f);
    if (amount <= 0) return;
    Plane y = luminance(b), logY = y;
    constexpr float kEps = 1e-5f, kGrey = -2.4739312f;  // log2(0.18)
    forEachIndex(logY.v.size(), [&](std::size_t i) { logY.v[i] = std::log2(std::max(logY.v[i], 0.0f) + kEps); });
    Plane base = logY;
    blurPlane(base, scaledRadius(b, 48));
    const float compress = 1.0f - 0.4f * amount;
    Plane out = y;
    forEachIndex(out.v.size(), [&](std::size_t i) {
        float l = kGrey + (base.v[i] - kGrey) * compress + (logY.v[i] - base.v[i]);
        out.v[i] = std::max(std::exp2(l) - kEps, 0.0f);
    });
    applyLuminance(b, y, out);
}

void boost(Bitmap& b, float amount, float shadow) {
    amount = std::clamp(amount, 0.0f, 1.0f);
    if (amount <= 0) return;
    shadow = std::clamp(shadow, 0.0f, 2.0f);
    Plane y = luminance(b), out = y;
    forEachIndex(out.v.size(), [&](std::size_t i) {
        float v = out.v[i];
        float curved = v + amount * (baseCurve(v) - v);
        // Shadow boost: lifts (above 1) or deepens (below 1) values under mid-tones.
        float t = std::clamp(curved, 0.0f, 1.0f);
        curved += amount * (shadow - 1.0f) * 0.25f * t * (1 - t) * (1 - t) * (1 - t);
        out.v[i] = curved;
    });
    applyLuminance(b, y, out);
}

// Brings colours with a negative component into gamut by desaturating toward their luminance.
void gamutMap(Bitmap& b) {
    parallelRows(b.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* s = b.rowAs<float>(y);
            for (int x = 0; x < b.width(); ++x, s += 4) {
                float m = std::min({s[0], s[1], s[2]});
                if (m >= 0) continue;
                float l = std::max(luma(s[0], s[1], s[2]), 0.0f);
                float t = l / (l - m);
                for (int k = 0; k < 3; ++k) s[k] = std::max(l + (s[k] - l) * t, 0.0f);
            }
        }
    });
}

// Unsharp masks on luminance: sharpness (fine), detail (medium), contrast (coarse), all
// measured on the same luminance and applied together.
void edges(Bitmap& b, const RawSettings& s) {
    struct Stage {
        float amount;
        float radiusAtReference;
        float strength;
    };
    const Stage stages[] = {
        {s.sharpnessAmount, 1.5f, 0.6f}, {s.detailAmount, 4.0f, 0.12f}, {s.contrastAmount, 40.0f, 0.3f}};
    if (std::none_of(std::begin(stages), std::end(stages), [](const Stage& st) { return st.amount > 0; })) return;
    const Plane y = luminance(b);
    Plane out = y;
    for (const auto& st : stages) {
        if (!(st.amount > 0)) continue;
        Plane blurred = y;
        blurPlane(blurred, std::max(1, scaledRadius(b, st.radiusAtReference)));
        const float k = st.amount * st.strength;
        for (std::size_t i = 0; i < out.v.size(); ++i) out.v[i] += k * (y.v[i] - blurred.v[i]);
    }
    for (float& v : out.v) v = std::max(v, 0.0f);
    applyLuminance(b, y, out);
}

void clipRange(Bitmap& b, float edr) {
    // SDR clips to [0, 1]; each unit of extended range keeps two more stops of headroom.
    const float hi = edr > 0 ? std::exp2(2.0f * std::min(edr, 2.0f)) : 1.0f;
    const float lo = edr > 0 ? -hi : 0.0f;
    parallelRows(b.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* s = b.rowAs<float>(y);
            for (int x = 0; x < b.width(); ++x, s += 4)
                for (int k = 0; k < 3; ++k) s[k] = std::isfinite(s[k]) ? std::clamp(s[k], lo, hi) : 0.0f;
        }
    });
}

}  // namespace

void referenceDevelop(Bitmap& b, const RawSettings& s, bool rawSource) {
    if (s.exposure != 0 && std::isfinite(s.exposure)) {
        const float k = std::exp2(std::clamp(s.exposure, -10.0f, 10.0f));
        parallelRows(b.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* p = b.rowAs<float>(y);
                for (int x = 0; x < b.width(); ++x, p += 4) p[0] *= k, p[1] *= k, p[2] *= k;
            }
        });
    }
    if (rawSource) {
        noiseReduction(b, s);
        localToneMap(b, s.localToneMapAmount);
        boost(b, s.boostAmount, s.boostShadowAmount);
        if (s.gamutMappingEnabled) gamutMap(b);
    }
    edges(b, s);
    clipRange(b, s.extendedDynamicRangeAmount);
}

}  // namespace rawtest
