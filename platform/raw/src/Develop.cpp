#include "Develop.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace platform::raw::detail {

namespace {

constexpr float kLumR = 0.2126f, kLumG = 0.7152f, kLumB = 0.0722f;

template <class F>
void parallelRows(int height, F&& fn) {
    const int n = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    if (n == 1 || height < 2) {
        fn(0, height);
        return;
    }
    std::vector<std::thread> ts;
    const int step = (height + n - 1) / n;
    for (int i = 1; i < n; ++i) {
        int a = i * step, b = std::min(height, a + step);
        if (a < b) ts.emplace_back([&fn, a, b] { fn(a, b); });
    }
    fn(0, std::min(height, step));
    for (auto& t : ts) t.join();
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

// Horizontal mean over [x-r, x+r] with edge samples repeated; cost independent of r.
void boxRows(const Plane& in, Plane& out, int r) {
    const int w = in.w;
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    parallelRows(in.h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* s = &in.v[static_cast<std::size_t>(y) * w];
            float* o = &out.v[static_cast<std::size_t>(y) * w];
            auto at = [&](int i) { return s[std::clamp(i, 0, w - 1)]; };
            double sum = 0;
            for (int i = -r; i <= r; ++i) sum += at(i);
            int x = 0;
            for (; x < std::min(w, r + 1); ++x) {
                o[x] = static_cast<float>(sum) * inv;
                sum += at(x + r + 1) - at(x - r);
            }
            for (; x < w - r - 1; ++x) {  // interior: no clamping
                o[x] = static_cast<float>(sum) * inv;
                sum += s[x + r + 1] - s[x - r];
            }
            for (; x < w; ++x) {
                o[x] = static_cast<float>(sum) * inv;
                sum += at(x + r + 1) - at(x - r);
            }
        }
    });
}

// Vertical mean with a running sum of whole rows: reads memory in order.
void boxColumns(const Plane& in, Plane& out, int r) {
    const int w = in.w, h = in.h;
    const float inv = 1.0f / static_cast<float>(2 * r + 1);
    parallelRows(w, [&](int x0, int x1) {  // each thread owns a band of columns
        const int n = x1 - x0;
        std::vector<double> sum(static_cast<std::size_t>(n), 0.0);
        auto row = [&](int y) { return &in.v[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + x0]; };
        for (int y = -r; y <= r; ++y) {
            const float* s = row(y);
            for (int i = 0; i < n; ++i) sum[i] += s[i];
        }
        for (int y = 0; y < h; ++y) {
            float* o = &out.v[static_cast<std::size_t>(y) * w + x0];
            const float *add = row(y + r + 1), *sub = row(y - r);
            for (int i = 0; i < n; ++i) {
                o[i] = static_cast<float>(sum[i]) * inv;
                sum[i] += add[i] - sub[i];
            }
        }
    });
}

// Three box passes per axis: close to a Gaussian, cheap at any radius.
void blurPlane(Plane& p, int r) {
    if (r <= 0) return;
    r = std::min(r, std::max(p.w, p.h));
    Plane tmp(p.w, p.h);
    for (int pass = 0; pass < 3; ++pass) {
        boxRows(p, tmp, r);
        boxColumns(tmp, p, r);
    }
}

Plane luminance(const Bitmap& b) {
    Plane p(b.width(), b.height());
    parallelRows(b.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* s = b.rowAs<float>(y);
            for (int x = 0; x < b.width(); ++x, s += 4) p.at(x, y) = kLumR * s[0] + kLumG * s[1] + kLumB * s[2];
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
                float l = std::max(kLumR * s[0] + kLumG * s[1] + kLumB * s[2], 0.0f);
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
    const Stage stages[] = {{s.sharpnessAmount, 1.5f, 0.6f}, {s.detailAmount, 4.0f, 0.12f}, {s.contrastAmount, 40.0f, 0.3f}};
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

float baseCurve(float x) {
    if (!(x > 0)) return 0;
    // A rational filmic curve scaled so that 1 stays 1 and middle grey is lifted a little.
    auto f = [](float v) {
        constexpr float a = 0.22f, bb = 0.30f, c = 0.10f, d = 0.20f, e = 0.01f, ff = 0.30f;
        return ((v * (a * v + c * bb) + d * e) / (v * (a * v + bb) + d * ff)) - e / ff;
    };
    constexpr float kIn = 4.0f;  // linear 1 maps to f(kIn)
    const float white = f(kIn);
    return f(x * kIn) / white;
}

Bitmap makeLinear(int width, int height) {
    Bitmap b = Bitmap::allocateUninitialized(width, height, graphics::PixelFormat::RGBAf, graphics::ColorSpace::extendedLinearSRGB());
    return b;
}

void develop(Bitmap& b, const RawSettings& s, bool rawSource) {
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

}  // namespace platform::raw::detail
