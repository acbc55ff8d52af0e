// The colour cube: trilinear lookup in a float table, optionally in the cube's own colour
// space, with an AVX2 path for opaque cubes.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "Avx2Planes.h"
#include "FilterRegistry.h"
#include "PointStage.h"
#include "platform/foundation/CpuFeatures.h"
#include "platform/foundation/Log.h"

namespace platform::image::detail {

namespace {

struct Cube {
    int n = 0;
    std::vector<float> data;  // premultiplied RGBA, red fastest
    bool opaque = true;
    // An opaque cube whose entries are all 8-bit levels (every stock cube) again as levels,
    // one 32-bit entry each (red in the low byte), and each entry together with its neighbour
    // along red as one 64-bit word: half the float table, so it stays in cache, and one
    // gather element for two corners. Empty for other cubes.
    std::vector<std::uint64_t> levelPairs;
};

#ifdef ORVO_X86_AVX2_KERNELS
// Opaque cube, pixels already in the cube's space: eight pixels per step with gathers.
// Colour is unpremultiplied on the way in and premultiplied on the way out; clipOut limits
// the looked-up colour to 0…1. A short tail goes through the same code via a padded copy,
// so every pixel takes one path whatever the tile size.
__attribute__((target("avx2,fma"))) void cubeOpaqueAvx2(const Cube& cube, float* px, std::size_t n, bool clipOut) {
    const int N = cube.n;
    const __m256 scale = _mm256_set1_ps(float(N - 1)), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256i maxIndex = _mm256_set1_epi32(N - 2);
    const __m256i sx = _mm256_set1_epi32(4), sy = _mm256_set1_epi32(N * 4), sz = _mm256_set1_epi32(N * N * 4);
    const __m256i lanes = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const float* d = cube.data.data();
    const int oy = N * 4, oz = N * N * 4;
    alignas(32) float pad[32];
    for (std::size_t i0 = 0; i0 < n; i0 += 8) {
        const std::size_t m = std::min<std::size_t>(8, n - i0);
        float* p = px + i0 * 4;
        if (m < 8) {
            std::memcpy(pad, p, m * 16);
            for (std::size_t j = m; j < 8; ++j) pad[j * 4] = pad[j * 4 + 1] = pad[j * 4 + 2] = 0, pad[j * 4 + 3] = 1;
            p = pad;
        }
        const __m256 a = _mm256_i32gather_ps(p + 3, lanes, 4);
        // 1/a where 0 < a ≠ 1 (0 and 1 keep the colour as stored).
        const __m256 useInv = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_NEQ_OQ), _mm256_cmp_ps(a, one, _CMP_NEQ_OQ));
        const __m256 inv = _mm256_blendv_ps(one, _mm256_div_ps(one, a), useInv);
        __m256 f[3];
        __m256i off = _mm256_setzero_si256();
        const __m256i strides[3] = {sx, sy, sz};
        for (int k = 0; k < 3; ++k) {
            __m256 c = _mm256_mul_ps(_mm256_i32gather_ps(p + k, lanes, 4), inv);
            c = _mm256_min_ps(_mm256_max_ps(c, zero), one);  // max first: NaN → 0
            const __m256 x = _mm256_mul_ps(c, scale);
            __m256i ix = _mm256_min_epi32(_mm256_cvttps_epi32(x), maxIndex);
            f[k] = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix));
            off = _mm256_add_epi32(off, _mm256_mullo_epi32(ix, strides[k]));
        }
        __m256 o[3];
        for (int c = 0; c < 3; ++c) {
            const float* b = d + c;
            const __m256 c000 = _mm256_i32gather_ps(b, off, 4), c100 = _mm256_i32gather_ps(b + 4, off, 4);
            const __m256 c010 = _mm256_i32gather_ps(b + oy, off, 4), c110 = _mm256_i32gather_ps(b + oy + 4, off, 4);
            const __m256 c001 = _mm256_i32gather_ps(b + oz, off, 4), c101 = _mm256_i32gather_ps(b + oz + 4, off, 4);
            const __m256 c011 = _mm256_i32gather_ps(b + oz + oy, off, 4),
                         c111 = _mm256_i32gather_ps(b + oz + oy + 4, off, 4);
            const __m256 c00 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c100, c000), c000);
            const __m256 c10 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c110, c010), c010);
            const __m256 c01 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c101, c001), c001);
            const __m256 c11 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c111, c011), c011);
            const __m256 c0 = _mm256_fmadd_ps(f[1], _mm256_sub_ps(c10, c00), c00);
            const __m256 c1 = _mm256_fmadd_ps(f[1], _mm256_sub_ps(c11, c01), c01);
            o[c] = _mm256_fmadd_ps(f[2], _mm256_sub_ps(c1, c0), c0);
            if (clipOut) o[c] = _mm256_min_ps(_mm256_max_ps(o[c], zero), one);
            o[c] = _mm256_mul_ps(o[c], a);
        }
        alignas(32) float r[8], gg[8], bb[8];
        _mm256_store_ps(r, o[0]);
        _mm256_store_ps(gg, o[1]);
        _mm256_store_ps(bb, o[2]);
        for (std::size_t j = 0; j < m; ++j) {
            float* q = px + (i0 + j) * 4;
            q[0] = r[j], q[1] = gg[j], q[2] = bb[j];
        }
    }
}

// Channel C's level of eight packed entries, as floats (the top byte of an entry is zero).
template <int C>
__attribute__((target("avx2"))) inline __m256 levelOf(__m256i entries) {
    const __m256i byteMask = _mm256_set1_epi32(0xff);
    if constexpr (C == 0) return _mm256_cvtepi32_ps(_mm256_and_si256(entries, byteMask));
    if constexpr (C == 1) return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(entries, 8), byteMask));
    return _mm256_cvtepi32_ps(_mm256_srli_epi32(entries, 16));
}

// One channel of the lookup from the eight corners' entries, scaled to 0…1 (and clipped).
template <int C>
__attribute__((target("avx2,fma"))) inline __m256 levelLerp(const __m256i (&e)[8], const __m256 (&f)[3], __m256 toUnit,
                                                            bool clipOut) {
    const __m256 c000 = levelOf<C>(e[0]), c100 = levelOf<C>(e[1]), c010 = levelOf<C>(e[2]), c110 = levelOf<C>(e[3]);
    const __m256 c001 = levelOf<C>(e[4]), c101 = levelOf<C>(e[5]), c011 = levelOf<C>(e[6]), c111 = levelOf<C>(e[7]);
    const __m256 c00 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c100, c000), c000);
    const __m256 c10 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c110, c010), c010);
    const __m256 c01 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c101, c001), c001);
    const __m256 c11 = _mm256_fmadd_ps(f[0], _mm256_sub_ps(c111, c011), c011);
    const __m256 c0 = _mm256_fmadd_ps(f[1], _mm256_sub_ps(c10, c00), c00);
    const __m256 c1 = _mm256_fmadd_ps(f[1], _mm256_sub_ps(c11, c01), c01);
    __m256 o = _mm256_mul_ps(_mm256_fmadd_ps(f[2], _mm256_sub_ps(c1, c0), c0), toUnit);
    if (clipOut) o = _mm256_min_ps(_mm256_max_ps(o, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return o;
}

// The (x, x+1) corner pairs of eight pixels from their offsets, pixels 0 1 4 5 in offA and
// 2 3 6 7 in offB: the low words (x corners) and the high words, each in pixel order.
__attribute__((target("avx2"))) inline void cornerPairs(const long long* d, __m128i offA, __m128i offB, __m256i& atX,
                                                        __m256i& nextX) {
    const __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(d, offA, 8));
    const __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(d, offB, 8));
    atX = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
    nextX = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
}

// The same lookup on the table of levels: corners interpolated in level units, then scaled
// to 0…1 once (within a few float steps of the float table's result). Pixels come in and go
// out eight at a time through a 4×4 transpose per half register instead of gathers.
__attribute__((target("avx2,fma"))) void cubeLevelsEightAvx2(const Cube& cube, float* px, std::size_t n,
                                                             bool clipOut) {
    const int N = cube.n;
    const __m256 scale = _mm256_set1_ps(float(N - 1)), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 toUnit = _mm256_set1_ps(1.0f / 255.0f);
    const __m256i maxIndex = _mm256_set1_epi32(N - 2);
    const __m256i sy = _mm256_set1_epi32(N), sz = _mm256_set1_epi32(N * N);
    const auto* d = reinterpret_cast<const long long*>(cube.levelPairs.data());
    const int oy = N, oz = N * N;
    // Pixels 0 1 4 5 and 2 3 6 7 gathered apart come out of the even/odd split in order.
    const __m256i firstHalf = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    alignas(32) float pad[32];
    for (std::size_t i0 = 0; i0 < n; i0 += 8) {
        const std::size_t m = std::min<std::size_t>(8, n - i0);
        float* p = px + i0 * 4;
        if (m < 8) {
            std::memcpy(pad, p, m * 16);
            for (std::size_t j = m; j < 8; ++j) pad[j * 4] = pad[j * 4 + 1] = pad[j * 4 + 2] = 0, pad[j * 4 + 3] = 1;
            p = pad;
        }
        // Channel planes (pixel order 0 2 4 6 | 1 3 5 7; the store restores it).
        const Planes8 planes = loadPlanes8(p);
        const auto& ch = planes.ch;
        const __m256 a = planes.a;
        // 1/a where 0 < a ≠ 1 (0 and 1 keep the colour as stored).
        const __m256 useInv = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_NEQ_OQ), _mm256_cmp_ps(a, one, _CMP_NEQ_OQ));
        const __m256 inv = _mm256_blendv_ps(one, _mm256_div_ps(one, a), useInv);
        __m256 f[3];
        __m256i ix[3];
        for (int k = 0; k < 3; ++k) {
            __m256 c = _mm256_mul_ps(ch[k], inv);
            c = _mm256_min_ps(_mm256_max_ps(c, zero), one);  // max first: NaN → 0
            const __m256 x = _mm256_mul_ps(c, scale);
            ix[k] = _mm256_min_epi32(_mm256_cvttps_epi32(x), maxIndex);
            f[k] = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix[k]));
        }
        const __m256i off =
            _mm256_add_epi32(ix[0], _mm256_add_epi32(_mm256_mullo_epi32(ix[1], sy), _mm256_mullo_epi32(ix[2], sz)));
        const __m256i split = _mm256_permutevar8x32_epi32(off, firstHalf);
        const __m128i offA = _mm256_castsi256_si128(split), offB = _mm256_extracti128_si256(split, 1);
        __m256i e[8];  // corners 000 100 010 110 001 101 011 111 (red fastest)
        cornerPairs(d, offA, offB, e[0], e[1]);
        cornerPairs(d + oy, offA, offB, e[2], e[3]);
        cornerPairs(d + oz, offA, offB, e[4], e[5]);
        cornerPairs(d + oz + oy, offA, offB, e[6], e[7]);
        const __m256 o[3] = {_mm256_mul_ps(levelLerp<0>(e, f, toUnit, clipOut), a),
                             _mm256_mul_ps(levelLerp<1>(e, f, toUnit, clipOut), a),
                             _mm256_mul_ps(levelLerp<2>(e, f, toUnit, clipOut), a)};
        storePlanes8(m < 8 ? pad : px + i0 * 4, o, a);
        if (m < 8) std::memcpy(px + i0 * 4, pad, m * 16);
    }
}

// cubeLevelsEightAvx2 in blocks of 64 pixels: every pixel's cell and fractions first, then
// the corners of each eight, so that the lookups of several eights are in flight at once (the
// table is larger than a core's cache). The same operations, so the same bits.
__attribute__((target("avx2,fma"))) void cubeLevelsAvx2(const Cube& cube, float* px, std::size_t n, bool clipOut) {
    const int N = cube.n;
    const __m256 scale = _mm256_set1_ps(float(N - 1)), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 toUnit = _mm256_set1_ps(1.0f / 255.0f);
    const __m256i maxIndex = _mm256_set1_epi32(N - 2);
    const __m256i sy = _mm256_set1_epi32(N), sz = _mm256_set1_epi32(N * N);
    const auto* d = reinterpret_cast<const long long*>(cube.levelPairs.data());
    const int oy = N, oz = N * N;
    const __m256i firstHalf = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    constexpr std::size_t kBlock = 64;
    alignas(32) float fractions[3][kBlock], alphas[kBlock];
    alignas(32) std::int32_t offsets[kBlock];  // each eight's pixels 0 1 4 5, then 2 3 6 7
    std::size_t i0 = 0;
    for (; i0 + kBlock <= n; i0 += kBlock) {
        float* p = px + i0 * 4;
        for (std::size_t j = 0; j < kBlock; j += 8) {
            const Planes8 planes = loadPlanes8(p + j * 4);
            const __m256 a = planes.a;
            const __m256 useInv =
                _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_NEQ_OQ), _mm256_cmp_ps(a, one, _CMP_NEQ_OQ));
            const __m256 inv = _mm256_blendv_ps(one, _mm256_div_ps(one, a), useInv);
            __m256i ix[3];
            for (int k = 0; k < 3; ++k) {
                __m256 c = _mm256_mul_ps(planes.ch[k], inv);
                c = _mm256_min_ps(_mm256_max_ps(c, zero), one);  // max first: NaN → 0
                const __m256 x = _mm256_mul_ps(c, scale);
                ix[k] = _mm256_min_epi32(_mm256_cvttps_epi32(x), maxIndex);
                _mm256_store_ps(fractions[k] + j, _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix[k])));
            }
            const __m256i off = _mm256_add_epi32(
                ix[0], _mm256_add_epi32(_mm256_mullo_epi32(ix[1], sy), _mm256_mullo_epi32(ix[2], sz)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + j), _mm256_permutevar8x32_epi32(off, firstHalf));
            _mm256_store_ps(alphas + j, a);
        }
        for (std::size_t j = 0; j < kBlock; j += 8) {
            const __m128i offA = _mm_load_si128(reinterpret_cast<const __m128i*>(offsets + j)),
                          offB = _mm_load_si128(reinterpret_cast<const __m128i*>(offsets + j + 4));
            __m256i e[8];  // corners 000 100 010 110 001 101 011 111 (red fastest)
            cornerPairs(d, offA, offB, e[0], e[1]);
            cornerPairs(d + oy, offA, offB, e[2], e[3]);
            cornerPairs(d + oz, offA, offB, e[4], e[5]);
            cornerPairs(d + oz + oy, offA, offB, e[6], e[7]);
            const __m256 f[3] = {_mm256_load_ps(fractions[0] + j), _mm256_load_ps(fractions[1] + j),
                                 _mm256_load_ps(fractions[2] + j)};
            const __m256 a = _mm256_load_ps(alphas + j);
            const __m256 o[3] = {_mm256_mul_ps(levelLerp<0>(e, f, toUnit, clipOut), a),
                                 _mm256_mul_ps(levelLerp<1>(e, f, toUnit, clipOut), a),
                                 _mm256_mul_ps(levelLerp<2>(e, f, toUnit, clipOut), a)};
            storePlanes8(p + j * 4, o, a);
        }
    }
    if (i0 < n) cubeLevelsEightAvx2(cube, px + i0 * 4, n - i0, clipOut);
}

#endif

struct ColorCubeParams {
    Image image;
    double dimension;
    std::shared_ptr<const Bytes> data;
    std::optional<graphics::ColorSpace> space;
};

// The table read from the bytes: non-finite entries as 0, whether every alpha is 1.
std::shared_ptr<const Cube> prepareCube(const Bytes& data, int n) {
    auto cube = std::make_shared<Cube>();
    cube->n = n;
    cube->data.resize(data.size() / 4);
    std::memcpy(cube->data.data(), data.data(), data.size());
    bool levels = true;
    for (std::size_t i = 0; i < cube->data.size(); ++i) {
        float& v = cube->data[i];
        if (!std::isfinite(v)) v = 0;
        if (i % 4 == 3 && v != 1.0f) cube->opaque = false;
        levels = levels && v >= 0.0f && v <= 1.0f && static_cast<float>(std::lround(v * 255.0f)) / 255.0f == v;
    }
    if (cube->opaque && levels) {
        const std::size_t entries = cube->data.size() / 4;
        auto packed = [&](std::size_t i) {
            std::uint64_t word = 0;
            // Past the last entry (never read as a corner) a zero.
            if (i < entries)
                for (int c = 0; c < 3; ++c)
                    word |= static_cast<std::uint64_t>(std::lround(cube->data[i * 4 + std::size_t(c)] * 255.0f))
                            << (8 * c);
            return word;
        };
        cube->levelPairs.resize(entries);
        for (std::size_t i = 0; i < entries; ++i) cube->levelPairs[i] = packed(i) | packed(i + 1) << 32;
    }
    return cube;
}

// Tables prepared lately, by the shared bytes they came from: a look re-rendered while a
// slider moves (every render clones its cube filter) prepares its table once. Bytes are
// never changed once shared, so their identity is enough while they live.
class PreparedCubes {
public:
    static PreparedCubes& shared() {
        static PreparedCubes* cache = new PreparedCubes();
        return *cache;
    }
    std::shared_ptr<const Cube> get(const std::shared_ptr<const Bytes>& data, int n) {
        {
            std::lock_guard lock(mutex_);
            std::erase_if(entries_, [](const Entry& e) { return e.source.expired(); });
            for (const Entry& e : entries_)
                if (e.key == data.get() && e.cube->n == n) return e.cube;
        }
        auto cube = prepareCube(*data, n);
        std::lock_guard lock(mutex_);
        entries_.push_back({data.get(), data, cube});
        if (entries_.size() > kCapacity) entries_.erase(entries_.begin());
        return cube;
    }

private:
    static constexpr std::size_t kCapacity = 4;
    struct Entry {
        const Bytes* key;
        std::weak_ptr<const Bytes> source;
        std::shared_ptr<const Cube> cube;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
};

// Looks n pixels up in place: converted into the cube's space first where it has one.
void cubeRun(const Cube& cube, const std::optional<SpaceInfo>& space, const Eval& ev, float* px, std::size_t n) {
    // The cube's space differs from the working space only by a curve or an lcms link;
    // when it is the same curve there is nothing to convert (coordinates clamp anyway).
    const bool convert = space && (space->lcms || space->linear != ev.working.linear);
    const bool clipOut = space && space->clip;
#ifdef ORVO_X86_AVX2_KERNELS
    if (!convert && cube.opaque && foundation::cpu::hasAvx2Fma()) {
        if (!cube.levelPairs.empty())
            cubeLevelsAvx2(cube, px, n, clipOut);
        else
            cubeOpaqueAvx2(cube, px, n, clipOut);
        return;
    }
#endif
    if (convert) {
        for (std::size_t i = 0; i < n; ++i) unpremultiply(px + i * 4);
        workingToSpace(*space, ev.working, px, n);
    }
    const int N = cube.n;
    const float scale = float(N - 1);
    const float* d = cube.data.data();
    const std::size_t sy = std::size_t(N) * 4, sz = std::size_t(N) * N * 4;
    const bool opaque = cube.opaque;
    for (std::size_t i = 0; i < n; ++i) {
        float* p = px + i * 4;
        const float a = p[3];
        const float inv = convert || a == 1.0f || a == 0.0f ? 1.0f : 1.0f / a;
        float f[3];
        std::size_t off = 0;
        for (int k = 0; k < 3; ++k) {
            float c = p[k] * inv;
            c = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;  // also NaN → 0
            const float x = c * scale;
            int ix = static_cast<int>(x);
            if (ix > N - 2) ix = N - 2;
            f[k] = x - float(ix);
            off += static_cast<std::size_t>(ix) * (k == 0 ? 4 : (k == 1 ? sy : sz));
        }
        const float* b = d + off;
        float o[4];
        // All four channels at once: the compiler turns this into vector lerps.
        for (int c = 0; c < 4; ++c) {
            const float c00 = b[c] + f[0] * (b[4 + c] - b[c]);
            const float c10 = b[sy + c] + f[0] * (b[sy + 4 + c] - b[sy + c]);
            const float c01 = b[sz + c] + f[0] * (b[sz + 4 + c] - b[sz + c]);
            const float c11 = b[sz + sy + c] + f[0] * (b[sz + sy + 4 + c] - b[sz + sy + c]);
            const float c0 = c00 + f[1] * (c10 - c00);
            const float c1 = c01 + f[1] * (c11 - c01);
            o[c] = c0 + f[2] * (c1 - c0);
        }
        float outA = a;
        if (!opaque) {
            // Table entries are premultiplied by their own alpha.
            if (o[3] != 0 && o[3] != 1) o[0] /= o[3], o[1] /= o[3], o[2] /= o[3];
            outA = o[3] * a;
        }
        if (clipOut && !convert)
            for (int c = 0; c < 3; ++c) o[c] = o[c] > 0.0f ? (o[c] < 1.0f ? o[c] : 1.0f) : 0.0f;
        // Premultiply here unless the colour still has to go back through the conversion.
        const float k = convert ? 1.0f : outA;
        p[0] = o[0] * k, p[1] = o[1] * k, p[2] = o[2] * k, p[3] = outA;
    }
    if (convert) {
        spaceToWorking(*space, ev.working, px, n);
        for (std::size_t i = 0; i < n; ++i) premultiply(px + i * 4);
    }
}

std::optional<Image> colorCube(const ColorCubeParams& p) {
    const double dim = p.dimension;
    const Bytes* data = p.data.get();
    const int n = static_cast<int>(dim);
    if (!data || dim != n || n < 2 || n > 128 || data->size() != static_cast<std::size_t>(n) * n * n * 16) {
        foundation::dlog("image: colour cube of dimension ", dim, " with ", data ? data->size() : 0,
                         " bytes is unusable; passing the image through");
        return p.image;
    }
    const auto cube = PreparedCubes::shared().get(p.data, n);
    std::optional<SpaceInfo> space;
    if (p.space) space = describe(*p.space);
    return pointImage(p.image,
                      [cube, space](const Eval& ev, float* px, std::size_t n) { cubeRun(*cube, space, ev, px, n); });
}

}  // namespace

void registerColorCubeFilters(FilterTable& table) {
    using P = ColorCubeParams;
    // The dimension's range is advisory: a dimension that does not match the data passes the
    // image through rather than reading the data at another size.
    define<P>(table, "CIColorCubeWithColorSpace",
              {image(&P::image), number(&P::dimension, "inputCubeDimension", 2, "Cube Dimension", advisory(2, 128)),
               sharedBytes(&P::data, "inputCubeData", "Cube Data"), colorSpace(&P::space, "inputColorSpace", "Color Space"),
               unused<P>("inputExtrapolate", FilterValue::Kind::Number, 0.0, "Extrapolate", {0, 1})},
              colorCube);
    define<P>(table, "CIColorCube",
              {image(&P::image), number(&P::dimension, "inputCubeDimension", 2, "Cube Dimension", advisory(2, 128)),
               sharedBytes(&P::data, "inputCubeData", "Cube Data"),
               unused<P>("inputExtrapolate", FilterValue::Kind::Number, 0.0, "Extrapolate", {0, 1})},
              colorCube);
}

}  // namespace platform::image::detail
