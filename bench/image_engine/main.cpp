// Four-stage look chain on a 12 MP photo against ffmpeg applying only the cube.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "BenchUtil.h"
#include "LookChain.h"
#include "platform/foundation/BufferPool.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"

using namespace platform;
using image::Context;
using image::ContextOptions;
using image::FilterValue;
using image::Image;

int main(int argc, char** argv) {
    const bool smoke = bench::smokeRun(argc, argv);
    // A smoke run forces one run; otherwise argv[1] is clamped to at least 1, so a non-numeric
    // argument, which atoi reads as 0, still gives one run.
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Taken before the photo is decoded, so the peaks below include the input bitmap as well as
    // the render's output.
    const long baseKb = bench::statusKb("VmRSS");
    const graphics::Bitmap photo =
        smoke ? bench::syntheticPhoto(64, 48) : bench::decodeJpeg(bench::sharedBench("photo-12mp.jpg"));
    // For a real run n is set by readCube from the LUT_3D_SIZE line; the smoke run needs 5 up
    // front to size the synthetic cube (125 entries).
    int n = smoke ? 5 : 0;
    const image::Bytes cube = smoke ? bench::syntheticCube(n) : bench::readCube(bench::sharedBench("look.cube"), n);
    // n below 2 catches a missing cube file or one without a size line; missing inputs end with
    // status 0, so the benchmark skips rather than fails.
    if (!photo.valid() || n < 2) {
        std::printf("image_engine: benchmark inputs missing under %s/bench\n", ORVO_SHARED_DIR);
        return 0;
    }
    const double mp = photo.width() * double(photo.height()) / 1e6;
    // For a 4000 x 3000 RGBA8 photo with unpadded rows, byteCount is 48,000,000 bytes, about 45.8
    // MB, so ioMB is about 91.6 MB.
    const double ioMB = 2.0 * double(photo.byteCount()) / (1 << 20);  // input + output bitmaps
    std::printf("image_engine: %dx%d (%.1f MP), cube %d^3, %d runs each\n", photo.width(), photo.height(), mp, n, runs);

    struct Variant {
        const char* name;
        graphics::ColorSpace working;
    };
    // Holds the mean of the first variant only (extended sRGB), which the ffmpeg ratio at the end
    // uses.
    double oursEngine = 0;
    for (const Variant& v : {Variant{"extended sRGB working space", graphics::ColorSpace::extendedSRGB()},
                             Variant{"extended linear working space", graphics::ColorSpace::extendedLinearSRGB()}}) {
        ContextOptions o;
        o.workingColorSpace = v.working;
        const Context ctx(o);
        const Image chain = bench::lookChain(Image::fromBitmap(photo), cube, n);
        double best = 1e9, total = 0, cpu = 0;
        long peakKb = 0;
        // One extra pass: iteration 0 is the warm-up and is left out of the times.
        for (int i = 0; i < runs + 1; ++i) {
            // Resetting the high-water mark before each render makes VmHWM report that render's
            // peak rather than an earlier one's.
            bench::resetPeak();
            const double t0 = bench::now(), c0 = bench::cpuSeconds();
            auto out = ctx.render(chain, chain.extent(), graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB());
            const double t = bench::now() - t0;
            // CPU is summed only for timed runs, but the warm-up's peak still counts in peakKb.
            if (i > 0) cpu += bench::cpuSeconds() - c0;
            peakKb = std::max(peakKb, bench::statusKb("VmHWM"));
            if (!out) {
                std::printf("render failed: %s\n", out.error().message().c_str());
                return 1;
            }
            if (i == 0) continue;  // warm-up (tables, thread pool)
            best = std::min(best, t);
            total += t;
        }
        const double mean = total / runs;
        if (oursEngine == 0) oursEngine = mean;
        const double peakMB = double(peakKb - baseKb) / 1024.0;
        std::printf(
            "  ours, %-30s mean %.3f s  best %.3f s  %.1f MP/s  cpu %.3f s  peak %.0f MB = %.2fx input+output (%.0f "
            "MB)\n",
            v.name, mean, best, mp / mean, cpu / runs, peakMB, peakMB / ioMB, ioMB);
    }

    // The RAW decoder's step: 8-bit sRGB to floats in extended linear sRGB, at full and quarter
    // size, into a fresh destination (pool emptied first: every page faulted in anew), a pooled
    // one (the previous render's block comes back) and the caller's reused bitmap. Peer: one
    // thread reading the same pixels through a 256-entry table into a reused buffer (the
    // memory-speed floor).
    {
        const Context linear{ContextOptions{}};
        // Not a scaled image: it copies the leftmost quarter-width pixels of every fourth row, so
        // 4000 x 3000 becomes 1000 x 750 taken from the first 1000 columns.
        graphics::Bitmap quarter =
            graphics::Bitmap::allocate(photo.width() / 4, photo.height() / 4, graphics::PixelFormat::RGBA8);
        for (int y = 0; y < quarter.height(); ++y)
            std::memcpy(quarter.row(y), photo.row(y * 4), static_cast<std::size_t>(quarter.width()) * 4);
        float lut[256];
        // The sRGB decoding curve: for example i = 10 gives v = 0.0392, below 0.04045, so the
        // linear branch yields about 0.00304.
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            lut[i] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        auto& pool = foundation::BufferPool::shared();
        const auto space = graphics::ColorSpace::extendedLinearSRGB();
        for (const graphics::Bitmap* b : {&photo, static_cast<const graphics::Bitmap*>(&quarter)}) {
            const Image img = Image::fromBitmap(*b);
            // The quarter picture has one sixteenth of the pixels, so eight times the repetitions
            // keep its mean from resting on a few very short timings.
            const int reps = b == &photo ? runs : runs * 8;
            graphics::Bitmap reusedOut =
                graphics::Bitmap::allocate(b->width(), b->height(), graphics::PixelFormat::RGBAf, space);
            graphics::Bitmap ref = graphics::Bitmap::allocate(b->width(), b->height(), graphics::PixelFormat::RGBAf);
            double fresh = 0, pooled = 0, reused = 0, floor = 0;
            // reps + 1 passes, the first being a warm-up.
            for (int i = 0; i <= reps; ++i) {
                // Emptying the pool makes the first render below take a newly allocated
                // destination.
                pool.releaseAll();
                double t0 = bench::now();
                auto out = linear.render(img, img.extent(), graphics::PixelFormat::RGBAf, space);
                const double tFresh = bench::now() - t0;
                if (!out) {
                    std::printf("render failed: %s\n", out.error().message().c_str());
                    return 1;
                }
                *out = graphics::Bitmap();  // its block goes back to the pool for the next render
                t0 = bench::now();
                // The same render again, now able to take back the block released by the
                // assignment above.
                out = linear.render(img, img.extent(), graphics::PixelFormat::RGBAf, space);
                const double tPooled = bench::now() - t0;
                t0 = bench::now();
                // Renders into the caller's bitmap, so no destination is allocated.
                const auto st = linear.render(img, img.extent(), reusedOut);
                const double tReused = bench::now() - t0;
                if (!out || !st) {
                    std::printf("render failed\n");
                    return 1;
                }
                t0 = bench::now();
                // Alpha is scaled linearly rather than looked up, since only colour channels carry
                // the sRGB curve.
                for (int y = 0; y < b->height(); ++y) {
                    const std::uint8_t* s = b->row(y);
                    float* d = ref.rowAs<float>(y);
                    for (int x = 0; x < b->width() * 4; x += 4)
                        d[x] = lut[s[x]], d[x + 1] = lut[s[x + 1]], d[x + 2] = lut[s[x + 2]],
                        d[x + 3] = s[x + 3] * (1.0f / 255.0f);
                }
                const double tFloor = bench::now() - t0;
                if (i == 0) continue;
                fresh += tFresh, pooled += tPooled, reused += tReused, floor += tFloor;
            }
            const double mp = b->width() * double(b->height()) / 1e6;
            std::printf(
                "  8-bit sRGB -> RGBAf linear, %dx%d: fresh destination %.2f ms (%.1f MP/s); pooled %.2f ms; "
                "reused destination %.2f ms (%.1f MP/s); one-thread table loop %.2f ms; ratio reused / loop %.2f\n",
                b->width(), b->height(), fresh / reps * 1e3, mp / (fresh / reps), pooled / reps * 1e3,
                reused / reps * 1e3, mp / (reused / reps), floor / reps * 1e3, reused / floor);
        }
    }

    // Peer: ffmpeg applying only the cube to the same pixels, raw RGB in and out.
    if (smoke || std::getenv("ORVO_BENCH_NO_PEER")) return 0;
    const std::string dir = bench::tempDir();
    {
        // Writes three bytes of each four, dropping alpha, to match ffmpeg's rgb24 input.
        std::ofstream raw(dir + "/in.rgb", std::ios::binary);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x) raw.write(reinterpret_cast<const char*>(photo.row(y) + x * 4), 3);
    }
    const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s " + std::to_string(photo.width()) + "x" +
                            std::to_string(photo.height()) + " -i " + dir +
                            "/in.rgb -vf lut3d=file=" + bench::sharedBench("look.cube") +
                            " -f rawvideo -pix_fmt rgb24 " + dir + "/out.rgb";
    // bench::timeCommand returns -1 on the first nonzero exit, which is also what a missing ffmpeg
    // produces.
    const double peer = bench::timeCommand(cmd, runs);
    std::remove((dir + "/in.rgb").c_str());
    std::remove((dir + "/out.rgb").c_str());
    std::remove(dir.c_str());
    if (peer <= 0) {
        std::printf("  ffmpeg lut3d: not available (scripts/setup --bench installs it)\n");
        return 0;
    }
    std::printf("  ffmpeg lut3d only (raw RGB in/out): mean %.3f s\n", peer);
    // Compares the extended sRGB variant's full four-stage render with ffmpeg applying the cube
    // alone.
    std::printf("  ratio ours (4 stages, engine working space) / ffmpeg (1 stage): %.2f (target <= 0.30)\n",
                oursEngine / peer);
    return 0;
}
