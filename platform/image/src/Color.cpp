// Colour conversion: the sRGB curve (exact, tabled, and the 8-bit thresholds), lcms2 links for P3 and ICC profiles.
#include "Color.h"

#include <lcms2.h>

#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "Avx2Planes.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/foundation/Log.h"

namespace platform::image::detail {

using graphics::ColorSpace;

Working workingFor(const ColorSpace& space) {
    switch (space.name()) {
        case ColorSpace::Name::SRGB:
        case ColorSpace::Name::ExtendedSRGB:
            return Working{false};
        case ColorSpace::Name::LinearSRGB:
        case ColorSpace::Name::ExtendedLinearSRGB:
            return Working{true};
        default:
            foundation::dlog("image: working colour space ", space.description(),
                             " unsupported; using extended linear sRGB");
            return Working{true};
    }
}

static double decodeD(double v) {
    const double a = std::fabs(v);
    const double r = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return v < 0 ? -r : r;
}
static double encodeD(double v) {
    const double a = std::fabs(v);
    const double r = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055;
    return v < 0 ? -r : r;
}
float srgbDecode(float v) { return static_cast<float>(decodeD(v)); }
float srgbEncode(float v) { return static_cast<float>(encodeD(v)); }

// Entry i of dec holds the decoded value at i/kSize, while entry i of enc holds the encoded value
// at (i/kSize)², so encode lookups index by the square root of the input and get more entries near
// zero. The loop runs to kSize + 1 so that index kSize (input 1) still has an upper neighbour to
// interpolate towards.
CurveTables::CurveTables() {
    for (int i = 0; i <= kSize + 1; ++i) {
        const double x = static_cast<double>(i) / kSize;
        dec[static_cast<std::size_t>(i)] = static_cast<float>(decodeD(x));
        enc[static_cast<std::size_t>(i)] = static_cast<float>(encodeD(x * x));
    }
    // Packs two adjacent floats into one 64-bit word, low half first, so a single 64-bit gather
    // fetches both ends of a table step.
    auto pair = [](float lo, float hi) {
        return std::bit_cast<std::uint32_t>(lo) | std::uint64_t(std::bit_cast<std::uint32_t>(hi)) << 32;
    };
    for (std::size_t i = 0; i <= kSize; ++i) {
        decPairs[i] = pair(dec[i], dec[i + 1]);
        encPairs[i] = pair(enc[i], enc[i + 1]);
    }
}
// Built once on first use; the static's initialisation is thread-safe, so any worker may call this
// first.
const CurveTables& curves() {
    static const CurveTables t;
    return t;
}

namespace {
// Tables for rounding a linear value to the nearest 8-bit sRGB level without calling pow.
struct Thresholds {
    // t[k] = linear value at the midpoint between level k and k+1.
    std::array<float, 256> t{};
    // start[i] is the level whose range holds i/1024, the low edge of bucket i; 1025 entries cover
    // v = 1 as well.
    std::array<std::uint8_t, 1025> start{};
    Thresholds() {
        for (int k = 0; k < 255; ++k) t[static_cast<std::size_t>(k)] = static_cast<float>(decodeD((k + 0.5) / 255.0));
        // The infinite last threshold stops both stepping loops at level 255 without a bounds
        // test.
        t[255] = INFINITY;
        for (int i = 0; i <= 1024; ++i) {
            const float v = static_cast<float>(i) / 1024.0f;
            int k = 0;
            while (k < 255 && t[static_cast<std::size_t>(k)] <= v) ++k;
            start[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(k);
        }
    }
};
const Thresholds& thresholds() {
    static const Thresholds t;
    return t;
}
}  // namespace

// Returns how many thresholds lie at or below v, which is the nearest 8-bit sRGB level. For
// example, 0.5 is about 0.214 in linear terms, so a linear input of 0.214 comes out as level 127
// or 128, depending on which side of their midpoint it falls.
std::uint8_t linearToSrgb8(float v) {
    // The negated comparison sends negatives, zeros and NaN to 0, because every comparison with
    // NaN is false.
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    const auto& th = thresholds();
    // Here v is below 1, so the index is at most 1023.
    int k = th.start[static_cast<std::size_t>(v * 1024.0f)];
    // start[] is exact at the bucket's low edge; step up past thresholds within the bucket.
    while (th.t[static_cast<std::size_t>(k)] <= v) ++k;
    return static_cast<std::uint8_t>(k);
}

// ---- lcms2 links ----

class LcmsLink {
public:
    cmsHTRANSFORM toLinear = nullptr;    // space (RGBA float, straight) → linear sRGB
    cmsHTRANSFORM fromLinear = nullptr;  // linear sRGB → space
    // Set when the profile is grey; its side of both transforms then has one channel instead of
    // three.
    bool gray = false;
    ~LcmsLink() {
        if (toLinear) cmsDeleteTransform(toLinear);
        if (fromLinear) cmsDeleteTransform(fromLinear);
    }
};

// sRGB primaries and the D65 white point, with identity curves, give the linear sRGB space that
// all lcms links pass through.
static cmsHPROFILE linearSRGBProfile() {
    cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* lin = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves3[3] = {lin, lin, lin};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &prim, curves3);
    // The profile has been built from the curve, so the local handle can be freed.
    cmsFreeToneCurve(lin);
    return p;
}

// Display P3 is built as P3 primaries under D65 with the sRGB transfer curve on each channel.
static cmsHPROFILE displayP3Profile() {
    cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE prim{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // The sRGB curve as an IEC 61966-2.1 parametric curve (type 4).
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* c = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsToneCurve* curves3[3] = {c, c, c};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &prim, curves3);
    cmsFreeToneCurve(c);
    return p;
}

// Returns null whenever the profile cannot be opened, is neither RGB nor grey, or cannot be
// linked; callers then take the plain sRGB path.
static std::shared_ptr<const LcmsLink> makeLink(const ColorSpace& space) {
    cmsHPROFILE prof = nullptr;
    if (space.name() == ColorSpace::Name::DisplayP3) {
        prof = displayP3Profile();
    } else if (auto* bytes = space.iccProfile()) {
        prof = cmsOpenProfileFromMem(bytes->data(), static_cast<cmsUInt32Number>(bytes->size()));
    }
    if (!prof) {
        foundation::dlog("image: unreadable ICC profile; treating it as sRGB");
        return nullptr;
    }
    const cmsColorSpaceSignature sig = cmsGetColorSpace(prof);
    if (sig != cmsSigRgbData && sig != cmsSigGrayData) {
        foundation::dlog("image: ICC profile is neither RGB nor grey; treating it as sRGB");
        cmsCloseProfile(prof);
        return nullptr;
    }
    auto link = std::make_shared<LcmsLink>();
    link->gray = sig == cmsSigGrayData;
    cmsHPROFILE lin = linearSRGBProfile();
    const cmsUInt32Number fmt = link->gray ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
    // NOCACHE: a transform shared by worker threads must not keep a last-pixel cache.
    link->toLinear = cmsCreateTransform(prof, fmt, lin, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    link->fromLinear = cmsCreateTransform(lin, TYPE_RGB_FLT, prof, fmt, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    // Transforms keep what they need, so both profiles are closed on every path after linking.
    cmsCloseProfile(lin);
    cmsCloseProfile(prof);
    if (!link->toLinear || !link->fromLinear) {
        foundation::dlog("image: lcms2 could not link the profile; treating it as sRGB");
        return nullptr;
    }
    return link;
}

// Built-in spaces are answered from the switch alone. Only Display P3 and ICC spaces reach the
// lcms cache.
SpaceInfo describe(const ColorSpace& space) {
    SpaceInfo s;
    switch (space.name()) {
        case ColorSpace::Name::SRGB:
        case ColorSpace::Name::DeviceRGB:
            return s;
        case ColorSpace::Name::Gray:
            s.gray = true;
            return s;
        case ColorSpace::Name::ExtendedGray:
            s.gray = true;
            s.clip = false;
            return s;
        case ColorSpace::Name::ExtendedSRGB:
            s.clip = false;
            return s;
        case ColorSpace::Name::LinearSRGB:
            s.linear = true;
            return s;
        case ColorSpace::Name::ExtendedLinearSRGB:
            s.linear = true;
            s.clip = false;
            return s;
        case ColorSpace::Name::DisplayP3:
        case ColorSpace::Name::ICC:
            break;
    }
    static std::mutex m;
    // A failed link is stored as null too, so a bad profile is parsed and logged only once.
    // Entries are never removed, and lookup is a linear scan using ColorSpace equality.
    static std::vector<std::pair<ColorSpace, std::shared_ptr<const LcmsLink>>> cache;
    std::lock_guard lock(m);
    for (auto& [cs, link] : cache)
        if (cs == space) {
            s.lcms = link;
            // With a null link, gray stays false and the other fields keep their defaults.
            s.gray = link && link->gray;
            return s;
        }
    auto link = makeLink(space);
    cache.emplace_back(space, link);
    s.lcms = link;
    s.gray = link && link->gray;
    return s;
}

// Copies at most 256 pixels at a time into packed stack buffers, because lcms is given
// three-channel or one-channel float input, not RGBA. Alpha is never touched.
static void applyChunked(cmsHTRANSFORM t, bool grayIn, bool grayOut, float* rgba, std::size_t n) {
    constexpr std::size_t kChunk = 256;
    float in[kChunk * 3], out[kChunk * 3];
    for (std::size_t i0 = 0; i0 < n; i0 += kChunk) {
        const std::size_t m = std::min(kChunk, n - i0);
        float* p = rgba + i0 * 4;
        for (std::size_t i = 0; i < m; ++i) {
            if (grayIn) {
                // Grey input takes the green channel as its one value.
                in[i] = p[i * 4 + 1];
            } else {
                in[i * 3] = p[i * 4];
                in[i * 3 + 1] = p[i * 4 + 1];
                in[i * 3 + 2] = p[i * 4 + 2];
            }
        }
        cmsDoTransform(t, in, out, static_cast<cmsUInt32Number>(m));
        for (std::size_t i = 0; i < m; ++i) {
            if (grayOut) {
                // Grey output is spread across all three colour channels.
                p[i * 4] = p[i * 4 + 1] = p[i * 4 + 2] = out[i];
            } else {
                p[i * 4] = out[i * 3];
                p[i * 4 + 1] = out[i * 3 + 1];
                p[i * 4 + 2] = out[i * 3 + 2];
            }
        }
    }
}

namespace {

#ifdef ORVO_X86_AVX2_KERNELS
// srgbDecodeFast / srgbEncodeFast on two pixels (p[0…7]): the same table, the same products
// and sums (no fused multiply-add), so the same bits. Colour outside 0…1 (and NaN) goes
// through the scalar form; alpha is left as it is.
template <bool Encode>
__attribute__((target("avx2"))) inline void curvePairAvx2(const float* table, float* p) {
    // Lanes 3 and 7 are the two alpha values; they never count as looked up.
    const __m256 colourLanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f),
                 size = _mm256_set1_ps(static_cast<float>(CurveTables::kSize));
    const __m256 v = _mm256_loadu_ps(p);
    const __m256 inRange = _mm256_and_ps(
        colourLanes, _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, one, _CMP_LE_OQ)));
    // Lanes that are out of range, NaN or alpha are zeroed here, so their gather reads index 0,
    // which is within the table.
    const __m256 safe = _mm256_and_ps(v, inRange);  // lanes not looked up read entry 0
    const __m256 f = _mm256_mul_ps(Encode ? _mm256_sqrt_ps(safe) : safe, size);
    const __m256i index = _mm256_cvttps_epi32(f);
    const __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(index));
    const __m256 g0 = _mm256_i32gather_ps(table, index, 4), g1 = _mm256_i32gather_ps(table + 1, index, 4);
    const __m256 looked = _mm256_add_ps(g0, _mm256_mul_ps(w, _mm256_sub_ps(g1, g0)));
    _mm256_storeu_ps(p, _mm256_blendv_ps(v, looked, inRange));
    const int done = _mm256_movemask_ps(inRange);
    // The mask 0x77 means all six colour lanes were looked up; the others are redone with the
    // scalar form.
    if (done != 0x77)
        for (int lane = 0; lane < 8; ++lane)
            if (lane % 4 != 3 && !(done & (1 << lane)))
                p[lane] = Encode ? srgbEncodeVector(p[lane]) : srgbDecodeVector(p[lane]);
}

// The same on eight pixels per step as three channel planes (no alpha lanes to look up), both
// ends of a table step in one gather element; eight with any colour outside 0…1 go two by two
// as above. Answers how many pixels it did.
template <bool Encode>
__attribute__((target("avx2"))) std::size_t curveAvx2(const CurveTables& t, float* rgba, std::size_t n) {
    const float* table = Encode ? t.enc.data() : t.dec.data();
    const auto* pairs = reinterpret_cast<const long long*>(Encode ? t.encPairs.data() : t.decPairs.data());
    const __m256 size = _mm256_set1_ps(static_cast<float>(CurveTables::kSize));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        float* p = rgba + i * 4;
        Planes8 q = loadPlanes8(p);
        // If any colour value among the eight pixels is outside 0 to 1 or is NaN, the whole group
        // goes through the pair path.
        if (_mm256_movemask_ps(inUnitRange(q.ch, _mm256_castsi256_ps(_mm256_set1_epi32(-1)))) != 0xff) {
            for (std::size_t j = 0; j < 8; j += 2) curvePairAvx2<Encode>(table, p + j * 4);
            continue;
        }
        for (__m256& c : q.ch) {
            const __m256 f = _mm256_mul_ps(Encode ? _mm256_sqrt_ps(c) : c, size);
            const __m256i index = _mm256_cvttps_epi32(f);
            const __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(index));
            const StepEnds g = gatherStepEnds(pairs, index);
            c = _mm256_add_ps(g.lo, _mm256_mul_ps(w, _mm256_sub_ps(g.hi, g.lo)));
        }
        storePlanes8(p, q.ch, q.a);
    }
    for (; i + 2 <= n; i += 2) curvePairAvx2<Encode>(table, rgba + i * 4);
    // The count is always even, so an odd last pixel is left for the caller's scalar loop.
    return i;
}
#endif

}  // namespace

// A linear working space already holds linear data, so there is nothing to do. Otherwise the sRGB
// curve is decoded, using AVX2 for as many pixels as it takes, then scalar code for the rest.
void workingToLinear(const Working& w, float* rgba, std::size_t n) {
    if (w.linear) return;
    const CurveTables& t = curves();
    std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
    // The AVX2 path is chosen at run time, so a build that contains the kernels still works on
    // CPUs without them.
    if (foundation::cpu::hasAvx2Fma()) i = curveAvx2<false>(t, rgba, n);
#endif
    for (; i < n; ++i)
        for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = srgbDecodeFast(t, rgba[i * 4 + c]);
}
void linearToWorking(const Working& w, float* rgba, std::size_t n) {
    if (w.linear) return;
    const CurveTables& t = curves();
    std::size_t i = 0;
#ifdef ORVO_X86_AVX2_KERNELS
    if (foundation::cpu::hasAvx2Fma()) i = curveAvx2<true>(t, rgba, n);
#endif
    for (; i < n; ++i)
        for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = srgbEncodeFast(t, rgba[i * 4 + c]);
}

// ICC and P3 data are first converted to linear sRGB, which is always RGB, so grayOut is false.
// They are then encoded if the working space is sRGB.
void spaceToWorking(const SpaceInfo& s, const Working& w, float* rgba, std::size_t n) {
    if (s.lcms) {
        applyChunked(s.lcms->toLinear, s.lcms->gray, false, rgba, n);
        linearToWorking(w, rgba, n);
        return;
    }
    // Clipping happens before the curve, so the curve only ever sees values from 0 to 1.
    if (s.clip)
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = std::clamp(rgba[i * 4 + c], 0.0f, 1.0f);
    if (s.linear == w.linear) return;
    if (s.linear)
        linearToWorking(w, rgba, n);
    else
        workingToLinear(Working{false}, rgba, n);
}

// The reverse of spaceToWorking. Here clipping comes after the curve, so the stored values end up
// between 0 and 1.
void workingToSpace(const SpaceInfo& s, const Working& w, float* rgba, std::size_t n) {
    if (s.lcms) {
        workingToLinear(w, rgba, n);
        applyChunked(s.lcms->fromLinear, false, s.lcms->gray, rgba, n);
        return;
    }
    if (s.linear != w.linear) {
        if (s.linear)
            workingToLinear(w, rgba, n);
        else
            linearToWorking(Working{false}, rgba, n);
    }
    if (s.clip)
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = std::clamp(rgba[i * 4 + c], 0.0f, 1.0f);
}

// Maps each 8-bit code straight into the working space. For example, sRGB data read into a linear
// working space uses t[0][1], where code 128 is decodeD(128/255). When both sides use the same
// encoding, the table simply scales the code by 1/255.
const float* decodeTable8(const SpaceInfo& s, const Working& w) {
    // [space linear][working linear]
    static const auto tables = [] {
        std::array<std::array<std::array<float, 256>, 2>, 2> t{};
        for (int v = 0; v < 256; ++v) {
            const double x = v / 255.0;
            t[0][0][static_cast<std::size_t>(v)] = static_cast<float>(x);
            t[0][1][static_cast<std::size_t>(v)] = static_cast<float>(decodeD(x));
            t[1][0][static_cast<std::size_t>(v)] = static_cast<float>(encodeD(x));
            t[1][1][static_cast<std::size_t>(v)] = static_cast<float>(x);
        }
        return t;
    }();
    return tables[s.linear ? 1 : 0][w.linear ? 1 : 0].data();
}

}  // namespace platform::image::detail
