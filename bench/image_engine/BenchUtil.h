#pragma once
// Helpers shared by the image benchmarks: decoding the test photo, reading a .cube file,
// timing a peer command and reading the process's memory high-water mark.
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"

namespace bench {

inline std::string sharedBench(const char* name) { return std::string(ORVO_SHARED_DIR) + "/bench/" + name; }

inline platform::graphics::Bitmap decodeJpeg(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(f)), {});
    if (data.empty()) return {};
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(h, data.data(), data.size(), &w, &hgt, &sub, &cs) != 0) {
        tjDestroy(h);
        return {};
    }
    auto bmp = platform::graphics::Bitmap::allocate(w, hgt, platform::graphics::PixelFormat::RGBA8,
                                                    platform::graphics::ColorSpace::sRGB(),
                                                    platform::graphics::AlphaMode::Opaque);
    const int rc = tjDecompress2(h, data.data(), data.size(), bmp.data(), w, static_cast<int>(bmp.bytesPerRow()), hgt,
                                 TJPF_RGBA, 0);
    tjDestroy(h);
    return rc == 0 ? bmp : platform::graphics::Bitmap{};
}

// .cube text (LUT_3D_SIZE N, red fastest) as float RGBA bytes.
inline std::vector<std::uint8_t> readCube(const std::string& path, int& size) {
    std::ifstream f(path);
    std::string line;
    std::vector<float> v;
    size = 0;
    while (std::getline(f, line)) {
        if (line.rfind("LUT_3D_SIZE", 0) == 0) {
            size = std::atoi(line.c_str() + 11);
            continue;
        }
        if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-' || line[0] == '.'))
            continue;
        std::istringstream s(line);
        float r, g, b;
        if (s >> r >> g >> b) v.insert(v.end(), {r, g, b, 1.0f});
    }
    std::vector<std::uint8_t> bytes(v.size() * 4);
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// --smoke: a tiny synthetic input and one run, so the benchmark keeps working between
// real measurements; it asserts no time.
inline bool smokeRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--smoke") == 0) return true;
    return false;
}

// An opaque sRGB picture with smooth gradients and some detail.
inline platform::graphics::Bitmap syntheticPhoto(int w, int h) {
    auto bmp = platform::graphics::Bitmap::allocate(w, h, platform::graphics::PixelFormat::RGBA8,
                                                    platform::graphics::ColorSpace::sRGB(),
                                                    platform::graphics::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bmp.row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = static_cast<std::uint8_t>(((x / 3) ^ (y / 3)) & 0xff);
            p[3] = 255;
        }
    return bmp;
}

// A cube of dimension n that slightly warms the picture, as float RGBA bytes (red fastest).
inline std::vector<std::uint8_t> syntheticCube(int n) {
    std::vector<float> v;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float k = 1.0f / static_cast<float>(n - 1);
                v.insert(v.end(), {std::min(1.0f, r * k * 1.05f), g * k, b * k * 0.95f, 1.0f});
            }
    std::vector<std::uint8_t> bytes(v.size() * 4);
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Mean wall time of a shell command over n runs; negative when it fails.
inline double timeCommand(const std::string& cmd, int n) {
    double total = 0;
    for (int i = 0; i < n; ++i) {
        const double t0 = now();
        if (std::system(cmd.c_str()) != 0) return -1;
        total += now() - t0;
    }
    return total / n;
}

// CPU seconds used by this process so far (all threads): steadier than wall time on a busy machine.
inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline long statusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.rfind(k, 0) == 0) return std::atol(line.c_str() + k.size());
    return -1;
}
// Resets the high-water mark to the current resident size (Linux ≥ 4.0).
inline void resetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

inline std::string tempDir() {
    char tmpl[] = "/tmp/orvo-bench-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

}  // namespace bench
